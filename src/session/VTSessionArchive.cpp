// The keyed-archive form of a session, as the session cache stores it.
#include "src/core/VTHelper.h"
#include "src/session/VTArchive.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTSession";

}  // namespace

// Adds its entries to the caller's dictionary, leaving out the keys of unset optional fields. The
// active segment, last snapshot and pending crash report are not written, so a restored session
// has no active segment.
void VTSession::encodeWithCoder(phone::Dictionary& coder, bool deferEvents) const {
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    auto settings = sessionSettings();
    if (settings) coder.set("sessionSettings", settings->archivedValue());
    if (auto v = key()) coder.set("key", *v);
    // Stored as a number, so renumbering VTSessionState would change the meaning of archives
    // already on disk.
    coder.set("state", static_cast<std::int32_t>(state()));
    if (auto v = userIdentifier()) coder.set("userIdentifier", *v);
    if (auto v = webUserAgent()) coder.set("webUserAgent", *v);
    // Segments already on the server are left out: an offline send skips them anyway, and a session
    // saved after every segment would otherwise write all of its history again each time.
    phone::Array segments;
    for (const auto& s : recordingSegments()) {
      // Both parts must be sent before a segment is left out. With one segment fully sent, one
      // with only its video sent and one unsent, the last two are written.
      if (s && !(s->videoRecordingSent() && s->allAnalyticsEventsSent()))
        segments.push_back(s->archivedValue(deferEvents));
    }
    coder.set("recordingSegments", segments);
    if (auto v = startDate()) coder.set("startDate", *v);
    if (auto v = endDate()) coder.set("endDate", *v);
    coder.set("sessionDuration", sessionDuration());
    coder.set("hasPrivacyFlagBeenRaised", hasPrivacyFlagBeenRaised());
  });
}

phone::Value VTSession::archivedValue(bool deferEvents) const {
  phone::Dictionary coder;
  // initWithCoder checks this name before it reads anything else.
  coder.set("$class", "VTSession");
  encodeWithCoder(coder, deferEvents);
  return coder;
}

std::shared_ptr<VTSession> VTSession::initWithCoder(const phone::Value& value) {
  if (!VTArchive::isArchiveOfClass(value, "VTSession")) return nullptr;
  const phone::Dictionary& c = value.dictionary();
  auto settings = VTModelSessionSettings::initWithCoder(c.get("sessionSettings"));
  // Settings are required: without them there is no session id, so the whole archive is refused.
  if (!settings) return nullptr;
  // The default constructor does not push the key into the settings, so these keep what their own
  // archive restored.
  auto s = std::make_shared<VTSession>();
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    s->setSessionSettings(settings);
    s->setKey(VTArchive::stringForKey(c, "key"));
    s->setState(static_cast<VTSessionState>(VTArchive::integerForKey(c, "state")));
    s->setUserIdentifier(VTArchive::stringForKey(c, "userIdentifier"));
    s->setWebUserAgent(VTArchive::stringForKey(c, "webUserAgent"));
    std::vector<VTRecordingSegmentRef> segments;
    for (const auto& item : c.get("recordingSegments").array()) {
      // An entry that cannot be restored is skipped and the others keep their order.
      if (auto segment = VTRecordingSegment::initWithCoder(item)) segments.push_back(std::move(segment));
    }
    s->setRecordingSegments(std::move(segments));
    s->setStartDate(VTArchive::dateForKey(c, "startDate"));
    s->setEndDate(VTArchive::dateForKey(c, "endDate"));
    s->setSessionDuration(VTArchive::integerForKey(c, "sessionDuration"));
    s->setHasPrivacyFlagBeenRaised(VTArchive::boolForKey(c, "hasPrivacyFlagBeenRaised"));
  });
  return s;
}

}  // namespace vistrel
