// The keyed-archive form of a segment, as the session cache stores it.
#include <cmath>

#include "src/core/VTHelper.h"
#include "src/session/VTArchive.h"
#include "src/session/VTRecordingSegment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTRecordingSegment";

phone::Array archivedEvents(const VTEventList& events) {
  phone::Array out;
  for (const auto& e : events) {
    if (e) out.push_back(e->archivedValue());
  }
  return out;
}

VTEventList eventsFromArchive(const phone::Value& value) {
  VTEventList out;
  for (const auto& item : value.array()) {
    if (auto e = VTModelEvent::eventWithArchivedValue(item)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

void VTRecordingSegment::encodeWithCoder(phone::Dictionary& coder) const {
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    auto settings = sessionSettings();
    if (settings) coder.set("sessionSettings", settings->archivedValue());
    coder.set("index", index());
    coder.set("segmentID", segmentID());
    coder.set("recordingSent", recordingSent());
    coder.set("initialInterfaceOrientation", initialInterfaceOrientation());
    coder.set("videoRecordingPath", videoRecordingPath());
    coder.set("videoScaleRatio", videoScaleRatio());
    phone::Size size = videoSize();
    coder.set("videoSize", phone::Dictionary{{"width", size.width}, {"height", size.height}});
    coder.set("videoDuration", videoDuration());
    coder.set("events", archivedEvents(events()));
    coder.set("analyticsEvents", archivedEvents(analyticsEvents()));
    if (auto v = userIdentifier()) coder.set("userIdentifier", *v);
    if (auto v = startDate()) coder.set("startDate", *v);
    if (auto v = endDate()) coder.set("endDate", *v);
    phone::MediaTime offset = offsetTime();
    coder.set("offsetTime", phone::Dictionary{{"value", offset.value}, {"timescale", offset.timescale}});
    phone::Array durations;
    for (double d : snapshotDurations()) durations.push_back(d);
    coder.set("snapshotDurations", durations);
    if (auto v = videoRenderStart()) coder.set("videoRenderStart", *v);
    if (auto v = videoRenderEnd()) coder.set("videoRenderEnd", *v);
    if (auto v = webUserAgent()) coder.set("webUserAgent", *v);
    coder.set("watchArrayModifications", watchArrayModifications());
    coder.set("renderingMethod", renderingMethod());
    phone::Value masked = maskedAreas_.dictionaryValue(std::llround(videoDuration()));
    if (!masked.isNull()) coder.set("maskedAreas", masked);
  });
}

phone::Value VTRecordingSegment::archivedValue() const {
  phone::Dictionary coder;
  coder.set("$class", "VTRecordingSegment");
  encodeWithCoder(coder);
  return coder;
}

std::shared_ptr<VTRecordingSegment> VTRecordingSegment::initWithCoder(const phone::Value& value) {
  if (!VTArchive::isArchiveOfClass(value, "VTRecordingSegment")) return nullptr;
  const phone::Dictionary& c = value.dictionary();
  auto settings = VTModelSessionSettings::initWithCoder(c.get("sessionSettings"));
  if (!settings) return nullptr;
  auto s = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    s->setSessionSettings(settings);
    s->setIndex(VTArchive::integerForKey(c, "index"));
    s->setSegmentID(VTArchive::stringForKey(c, "segmentID").value_or(std::string()));
    s->setRecordingSent(VTArchive::boolForKey(c, "recordingSent"));
    s->setInitialInterfaceOrientation(VTArchive::integerForKey(c, "initialInterfaceOrientation"));
    s->setVideoScaleRatio(VTArchive::doubleForKey(c, "videoScaleRatio"));
    if (const phone::Dictionary* size = c.get("videoSize").dictionaryIf()) {
      s->setVideoSize(
          phone::Size{VTArchive::doubleForKey(*size, "width"), VTArchive::doubleForKey(*size, "height")});
    }
    s->setVideoDuration(VTArchive::doubleForKey(c, "videoDuration"));
    s->setEvents(eventsFromArchive(c.get("events")));
    s->setAnalyticsEvents(eventsFromArchive(c.get("analyticsEvents")));
    s->setUserIdentifier(VTArchive::stringForKey(c, "userIdentifier"));
    s->setStartDate(VTArchive::dateForKey(c, "startDate"));
    s->setEndDate(VTArchive::dateForKey(c, "endDate"));
    if (const phone::Dictionary* offset = c.get("offsetTime").dictionaryIf()) {
      auto timescale = static_cast<std::int32_t>(VTArchive::integerForKey(*offset, "timescale"));
      s->setOffsetTime(timescale > 0
                           ? phone::MediaTime::make(VTArchive::integerForKey(*offset, "value"), timescale)
                           : phone::MediaTime::make(0, 1000));
    }
    std::vector<double> durations;
    for (const auto& d : c.get("snapshotDurations").array()) {
      if (d.isNumber()) durations.push_back(d.doubleValue());
    }
    s->setSnapshotDurations(std::move(durations));
    s->setVideoRenderStart(VTArchive::dateForKey(c, "videoRenderStart"));
    s->setVideoRenderEnd(VTArchive::dateForKey(c, "videoRenderEnd"));
    s->setWebUserAgent(VTArchive::stringForKey(c, "webUserAgent"));
    s->setWatchArrayModifications(VTArchive::boolForKey(c, "watchArrayModifications"));
    s->setRenderingMethod(static_cast<std::uint64_t>(VTArchive::integerForKey(c, "renderingMethod")));
    s->maskedAreas().restore(c.get("maskedAreas"));
  });
  return s;
}

}  // namespace vistrel
