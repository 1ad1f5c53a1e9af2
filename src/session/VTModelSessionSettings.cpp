/*
 * Holds the settings of one session and moves them between a server dictionary, a copy, an archive
 * and the target handed to the API layer. Objects start from a parsed dictionary, from built-in
 * defaults or from an archive, and later receive the rid and sid that sending requires. Setters
 * store values as given, while some getters apply fallbacks and limits, so whatever reads through
 * the getters gets the effective value. One mutex guards the fields and is taken per accessor, so
 * methods that combine several accessors call them without holding it.
 */
#include "src/session/VTModelSessionSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "src/core/VTAdditions.h"
#include "src/core/VTHelper.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTArchive.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTModelSessionSettings";
// Applied when the rate is read, so it limits the override as well as the regular value.
constexpr double kMaxFramerate = 30;
constexpr double kMaxBitrate = 20000000;  // 20 Mbit/s

// Used by description(); an empty string stays empty and so can be told apart from an absent one.
std::string textOrNull(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}

// Host and path are joined as they stand, so the path must bring its own leading slash. An absent
// or empty host gives no URL at all instead of one without a host.
std::optional<std::string> urlWithHost(const std::optional<std::string>& host, const char* path) {
  if (!host || host->empty()) return std::nullopt;
  return std::string("https://") + *host + path;
}

// Formats in two passes: the first call has no buffer and only measures, the second writes. The
// length excludes the terminator, hence the extra byte: "abc" measures 3 and needs 4. Arguments go
// through C varargs, so strings must be passed as c_str() and types must match the format. A
// failed or empty result gives an empty string.
std::string formatted(const char* format, auto... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::snprintf(buf.data(), buf.size(), format, args...);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

// A new object starts with a fresh session ID; copy() and initWithCoder() then overwrite it with
// the one they carry over.
VTModelSessionSettings::VTModelSessionSettings() : sessionID_(VTHelper::uniqueIdentifier()) {}

// Returns an object even when the input is not a dictionary; such an object has only its endpoint
// type set here. The object is created outside the guarded block, so the return does not depend on
// how far parsing got.
std::shared_ptr<VTModelSessionSettings> VTModelSessionSettings::initWithCheckDictionary(
    const phone::Value& dictionary) {
  auto s = std::make_shared<VTModelSessionSettings>();
  VTHelper::guardedVoid(kClass, "initWithCheckDictionary:", [&] {
    if (dictionary.isDictionary()) {
      // These defaults come first because the options below overwrite them; with no options
      // dictionary they are what remains.
      s->setTargetHeight(480);
      s->setBitrate(80000);
      s->setMaxSegmentDuration(0);
      s->setUseMobileData(true);
      s->setRecordNetwork(false);
      s->setOk(vtBoolFromNumberOrStringWithKey(dictionary, "ok"));
      s->setVid(vtNotEmptyStringOrNilWithKey(dictionary, "vid"));
      const phone::Value& options = dictionary["options"];
      if (options.isDictionary()) {
        s->setFramerate(vtDoubleOrZeroFromObjectWithKey(options, "mobileFramerate"));
        s->setBitrate(vtDoubleOrZeroFromObjectWithKey(options, "mobileBitrate"));
        // The presence check separates "absent" from "false": without the key, mobile data stays
        // allowed as set above. recordNetwork works the same way with false as its default.
        if (options.dictionary().contains("mobileData")) {
          s->setUseMobileData(vtBoolFromNumberOrStringWithKey(options, "mobileData"));
        }
        if (options.dictionary().contains("recordNetwork")) {
          s->setRecordNetwork(vtBoolFromNumberOrStringWithKey(options, "recordNetwork"));
        }
        double maxDuration = vtDoubleOrZeroFromObjectWithKey(options, "maxRecordDuration");
        // Zero, a negative number or NaN fails this test and leaves the 0 set above.
        if (maxDuration > 0) s->setMaxSegmentDuration(maxDuration);
        // Stored without a check, because targetHeight() turns anything not above zero into 480.
        s->setTargetHeight(vtDoubleOrZeroFromObjectWithKey(options, "mobileTargetHeight"));
        s->setStoreGroup(vtNotEmptyStringOrNilWithKey(options, "storeGroup"));
      }
      // The recording and analytics sections are independent, and either may be missing. Each
      // brings a switch and a writer host, and shouldRecordVideo() and shouldSendAnalyticsEvents()
      // need both parts of their own section.
      const phone::Value& recording = dictionary["recording"];
      if (recording.isDictionary()) {
        s->setRecordingOk(vtBoolFromNumberOrStringWithKey(recording, "ok"));
        s->setRecordingWriterHost(vtNotEmptyStringOrNilWithKey(recording, "writerHost"));
      }
      const phone::Value& analytics = dictionary["analytics"];
      if (analytics.isDictionary()) {
        s->setAnalyticsOk(vtBoolFromNumberOrStringWithKey(analytics, "ok"));
        s->setAnalyticsWriterHost(vtNotEmptyStringOrNilWithKey(analytics, "writerHost"));
      }
    }
    // Outside the dictionary check on purpose of order: the endpoint comes from the API manager's
    // current selection and not from the reply, so it is set for any input.
    s->setApiEndpointType(VTApiManager::sharedInstance()->selectedApiManagerEndpointType());
  });
  return s;
}

// Settings that need no server reply. Recording is switched on, but no writer host is set here,
// and shouldRecordVideo() also asks for one.
std::shared_ptr<VTModelSessionSettings> VTModelSessionSettings::initWithDefaultSettings() {
  auto s = std::make_shared<VTModelSessionSettings>();
  s->setOk(true);
  s->setRecordingOk(true);
  s->setFramerate(1);
  s->setBitrate(80000);
  s->setMaxSegmentDuration(15000);
  s->setTargetHeight(480);
  return s;
}

// Replaces the three fields unconditionally, so a rid or sid from an earlier call does not outlive
// this one. The other settings are left alone.
void VTModelSessionSettings::updateWithRecordingInitDict(const phone::Value& dictionary) {
  VTHelper::guardedVoid(kClass, "updateWithRecordingInitDict:", [&] {
    setRecordingOk(vtBoolFromNumberOrStringWithKey(dictionary, "ok"));
    setRid(vtNotEmptyStringOrNilWithKey(dictionary, "rid"));
    setSid(vtNotEmptyStringOrNilWithKey(dictionary, "sid"));
  });
}

// A null value keeps the overrides already in place. Otherwise all three are replaced together,
// read as integers and widened to double.
void VTModelSessionSettings::setOverrideVideoSettingsDict(const phone::Value& dictionary) {
  if (dictionary.isNull()) return;
  setOverrideTargetHeight(
      static_cast<double>(vtIntegerFromNumberOrStringWithKey(dictionary, "targetHeight")));
  setOverrideFramerate(static_cast<double>(vtIntegerFromNumberOrStringWithKey(dictionary, "framerate")));
  setOverrideBitrate(static_cast<double>(vtIntegerFromNumberOrStringWithKey(dictionary, "bitrate")));
}

// Clears the fields directly under one lock, so another thread cannot see the sid gone and the vid
// still waiting to be cleared. The local session ID is not touched; generateNewSessionID() does
// that.
void VTModelSessionSettings::resetSession(bool resetUser) {
  std::lock_guard lock(mutex_);
  sid_.reset();
  if (resetUser) vid_.reset();
}

// Drops the rid from the copy only. The copy keeps its sid and vid but is not valid for sending
// until a new rid is set.
std::shared_ptr<VTModelSessionSettings> VTModelSessionSettings::initialSettingsCopy() const {
  auto c = copy();
  c->clearRid();
  return c;
}

void VTModelSessionSettings::addSid(std::optional<std::string> sid) {
  setSid(std::move(sid));
}

void VTModelSessionSettings::addRid(std::optional<std::string> rid) {
  setRid(std::move(rid));
}

void VTModelSessionSettings::clearRid() {
  setRid(std::nullopt);
}

// Changes only the local ID; vid, sid and rid stay as they are.
void VTModelSessionSettings::generateNewSessionID() {
  setSessionID(VTHelper::uniqueIdentifier());
}

// Gives no value while the writer host is absent or empty. The URL is rebuilt on each call, so a
// changed host takes effect at once.
std::optional<std::string> VTModelSessionSettings::recordingWriteApiUrl() const {
  return urlWithHost(recordingWriterHost(), "/write");
}

std::optional<std::string> VTModelSessionSettings::analyticsWriteApiUrl() const {
  return urlWithHost(analyticsWriterHost(), "/write");
}

std::optional<std::string> VTModelSessionSettings::analyticsEventsApiUrl() const {
  return urlWithHost(analyticsWriterHost(), "/rec/events/ios");
}

// A positive override wins over the regular rate, and the limit comes last: override 60 with a
// regular rate of 5 gives 30, while override 0 gives 5. An infinite override yields 0 and does not
// fall back to the regular rate.
double VTModelSessionSettings::framerate() const {
  std::lock_guard lock(mutex_);
  double rate = overrideFramerate_ > 0 ? overrideFramerate_ : framerate_;
  // A server value beyond any screen's refresh (or not a number) must not drive the ticker.
  if (!std::isfinite(rate)) return 0;
  return std::min(rate, kMaxFramerate);
}

// NaN also fails the comparison and gives 480. There is no upper limit here.
double VTModelSessionSettings::targetHeight() const {
  std::lock_guard lock(mutex_);
  return targetHeight_ > 0 ? targetHeight_ : 480;
}

// A stored 25000000 reads as 20000000, and -1 or NaN reads as 0. The field itself keeps the raw
// number.
double VTModelSessionSettings::bitrate() const {
  std::lock_guard lock(mutex_);
  // Segment lengths and encoder buffers follow the bit rate: keep it within what a phone can upload.
  if (!std::isfinite(bitrate_) || bitrate_ < 0) return 0;
  return std::min(bitrate_, kMaxBitrate);
}

double VTModelSessionSettings::maxSegmentDuration() const {
  std::lock_guard lock(mutex_);
  return maxSegmentDuration_;
}

// Both fields are read under one lock, so the answer never mixes the switch of one moment with the
// host of another. Only presence is tested: an empty host would pass here, though urlWithHost()
// gives no URL for it.
bool VTModelSessionSettings::shouldRecordVideo() const {
  std::lock_guard lock(mutex_);
  return recordingOk_ && recordingWriterHost_.has_value();
}

bool VTModelSessionSettings::shouldSendAnalyticsEvents() const {
  std::lock_guard lock(mutex_);
  return analyticsOk_ && analyticsWriterHost_.has_value();
}

// Needs both IDs, so resetSession() and clearRid() each make the settings invalid for sending
// until the missing one is set again.
bool VTModelSessionSettings::isValidForSending() const {
  std::lock_guard lock(mutex_);
  return rid_.has_value() && sid_.has_value();
}

// Collects the values the API layer needs, so that it does not depend on this object. Each
// accessor locks for itself, which is why no lock is taken here.
VTApiSessionTarget VTModelSessionSettings::apiTarget() const {
  VTApiSessionTarget t;
  t.vid = vid();
  t.sid = sid();
  t.rid = rid();
  t.storeGroup = storeGroup();
  t.recordingWriterHost = recordingWriterHost();
  t.recordingWriteApiUrl = recordingWriteApiUrl();
  t.analyticsEventsApiUrl = analyticsEventsApiUrl();
  t.apiEndpointType = apiEndpointType();
  t.validForSending = isValidForSending();
  t.apiKey = apiKey();
  return t;
}

// Generates a getter and setter pair for fields that need no rule on reading; those with a
// fallback or limit have handwritten getters. Getters return by value, so no reference to a field
// leaves the lock. `name` must match the field without its trailing underscore, and a type with a
// comma outside parentheses would be split into two macro arguments.
#define VT_ACCESSORS(Type, name, Name)                 \
  Type VTModelSessionSettings::name() const {          \
    std::lock_guard lock(mutex_);                      \
    return name##_;                                    \
  }                                                    \
  void VTModelSessionSettings::set##Name(Type value) { \
    std::lock_guard lock(mutex_);                      \
    name##_ = std::move(value);                        \
  }

VT_ACCESSORS(bool, ok, Ok)
VT_ACCESSORS(bool, useMobileData, UseMobileData)
VT_ACCESSORS(bool, recordNetwork, RecordNetwork)
VT_ACCESSORS(bool, analyticsOk, AnalyticsOk)
VT_ACCESSORS(bool, recordingOk, RecordingOk)
VT_ACCESSORS(std::int32_t, apiEndpointType, ApiEndpointType)
VT_ACCESSORS(std::string, sessionID, SessionID)
VT_ACCESSORS(std::optional<std::string>, vid, Vid)
VT_ACCESSORS(std::optional<std::string>, storeGroup, StoreGroup)
VT_ACCESSORS(std::optional<std::string>, analyticsWriterHost, AnalyticsWriterHost)
VT_ACCESSORS(std::optional<std::string>, recordingWriterHost, RecordingWriterHost)
VT_ACCESSORS(std::optional<std::string>, rid, Rid)
VT_ACCESSORS(std::optional<std::string>, sid, Sid)
VT_ACCESSORS(std::optional<std::string>, apiKey, ApiKey)
VT_ACCESSORS(double, overrideTargetHeight, OverrideTargetHeight)
VT_ACCESSORS(double, overrideFramerate, OverrideFramerate)
VT_ACCESSORS(double, overrideBitrate, OverrideBitrate)
#undef VT_ACCESSORS

void VTModelSessionSettings::setFramerate(double value) {
  // Stored as given, even if out of range; framerate() applies the limits on reading. The bit rate
  // and target height setters below rely on their getters in the same way.
  std::lock_guard lock(mutex_);
  framerate_ = value;
}

void VTModelSessionSettings::setBitrate(double value) {
  std::lock_guard lock(mutex_);
  bitrate_ = value;
}

void VTModelSessionSettings::setMaxSegmentDuration(double value) {
  std::lock_guard lock(mutex_);
  maxSegmentDuration_ = value;
}

void VTModelSessionSettings::setTargetHeight(double value) {
  std::lock_guard lock(mutex_);
  targetHeight_ = value;
}

// Copies through the accessors, so the copy receives effective values, not the raw fields.
std::shared_ptr<VTModelSessionSettings> VTModelSessionSettings::copy() const {
  auto c = std::make_shared<VTModelSessionSettings>();
  VTHelper::guardedVoid(kClass, "copyWithZone:", [&] {
    // Replaces the fresh ID from the constructor, so the copy stands for the same session.
    c->setSessionID(sessionID());
    c->setOk(ok());
    c->setVid(vid());
    // An active override is folded in here: with override 10 over a regular rate of 1, the copy's
    // regular rate is 10 and its own override is not set.
    c->setFramerate(framerate());
    c->setBitrate(bitrate());
    c->setMaxSegmentDuration(maxSegmentDuration());
    c->setTargetHeight(targetHeight());
    c->setStoreGroup(storeGroup());
    c->setUseMobileData(useMobileData());
    c->setRecordNetwork(recordNetwork());
    c->setAnalyticsOk(analyticsOk());
    c->setAnalyticsWriterHost(analyticsWriterHost());
    c->setRecordingOk(recordingOk());
    c->setRecordingWriterHost(recordingWriterHost());
    c->setRid(rid());
    c->setSid(sid());
    c->setApiEndpointType(apiEndpointType());
    c->setApiKey(apiKey());
  });
  return c;
}

std::string VTModelSessionSettings::description() const {
  // Computed before the guarded call because it doubles as the fallback result.
  std::string base = phone::Object::description();
  return VTHelper::guarded(
      kClass, "description",
      [&] {
        // Arguments must follow the order and types of the format. Flags are cast to long to match
        // %ld, and the temporary strings behind c_str() live until the whole expression ends,
        // after formatting is done.
        return base + formatted(
                          "\nVTModelSessionSettings:\n session ID: %s\n ok: %ld\n vid: %s\n framerate: %lf\n "
                          "bitrate: "
                          "%lf\n max segment duration: %lf\n target height: %lf\n store group: %s\n use "
                          "mobile data: "
                          "%ld\n record network: %ld\n analytics ok: %ld\n analytics writer host: %s\n "
                          "recording ok: "
                          "%ld\n recording writer host: %s\n rid: %s\n sid: %s\napi endpoint type: %ld",
                          sessionID().c_str(), static_cast<long>(ok()), textOrNull(vid()).c_str(),
                          framerate(), bitrate(), maxSegmentDuration(), targetHeight(),
                          textOrNull(storeGroup()).c_str(), static_cast<long>(useMobileData()),
                          static_cast<long>(recordNetwork()), static_cast<long>(analyticsOk()),
                          textOrNull(analyticsWriterHost()).c_str(), static_cast<long>(recordingOk()),
                          textOrNull(recordingWriterHost()).c_str(), textOrNull(rid()).c_str(),
                          textOrNull(sid()).c_str(), static_cast<long>(apiEndpointType()));
      },
      base);
}

}  // namespace vistrel

namespace vistrel {

// Writes effective values through the accessors, so an active framerate override is archived as
// the plain framerate. The overrides themselves and the apiKey are not written. Key names must
// stay in step with initWithCoder().
void VTModelSessionSettings::encodeWithCoder(phone::Dictionary& coder) const {
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    // Absent strings leave no key behind, so the archive keeps the difference between absent and
    // empty.
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v) coder.set(key, *v);
    };
    coder.set("sessionID", sessionID());
    coder.set("ok", ok());
    put("vid", vid());
    coder.set("framerate", framerate());
    coder.set("bitrate", bitrate());
    coder.set("maxSegmentDuration", maxSegmentDuration());
    coder.set("targetHeight", targetHeight());
    put("storeGroup", storeGroup());
    coder.set("useMobileData", useMobileData());
    coder.set("recordNetwork", recordNetwork());
    coder.set("analyticsOk", analyticsOk());
    put("analyticsWriterHost", analyticsWriterHost());
    coder.set("recordingOk", recordingOk());
    put("recordingWriterHost", recordingWriterHost());
    put("rid", rid());
    put("sid", sid());
    coder.set("apiEndpointType", apiEndpointType());
  });
}

phone::Value VTModelSessionSettings::archivedValue() const {
  phone::Dictionary coder;
  // This tag is what initWithCoder() checks before reading, so the two class names must stay equal
  // or archives would be refused.
  coder.set("$class", "VTModelSessionSettings");
  encodeWithCoder(coder);
  return coder;
}

// Returns null for a value that is not an archive of this class, so callers must check the result
// before using it.
std::shared_ptr<VTModelSessionSettings> VTModelSessionSettings::initWithCoder(const phone::Value& value) {
  if (!VTArchive::isArchiveOfClass(value, "VTModelSessionSettings")) return nullptr;
  auto s = std::make_shared<VTModelSessionSettings>();
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    const phone::Dictionary& c = value.dictionary();
    // A missing ID becomes an empty string; the random one from the constructor must not pass for
    // an archived session's ID.
    s->setSessionID(VTArchive::stringForKey(c, "sessionID").value_or(std::string()));
    s->setOk(VTArchive::boolForKey(c, "ok"));
    s->setVid(VTArchive::stringForKey(c, "vid"));
    // Numbers go in unchecked because the getters limit them again: an archived framerate of 90
    // still reads as 30.
    s->setFramerate(VTArchive::doubleForKey(c, "framerate"));
    s->setBitrate(VTArchive::doubleForKey(c, "bitrate"));
    s->setMaxSegmentDuration(VTArchive::doubleForKey(c, "maxSegmentDuration"));
    s->setTargetHeight(VTArchive::doubleForKey(c, "targetHeight"));
    s->setStoreGroup(VTArchive::stringForKey(c, "storeGroup"));
    s->setUseMobileData(VTArchive::boolForKey(c, "useMobileData"));
    s->setRecordNetwork(VTArchive::boolForKey(c, "recordNetwork"));
    s->setAnalyticsOk(VTArchive::boolForKey(c, "analyticsOk"));
    s->setAnalyticsWriterHost(VTArchive::stringForKey(c, "analyticsWriterHost"));
    s->setRecordingOk(VTArchive::boolForKey(c, "recordingOk"));
    s->setRecordingWriterHost(VTArchive::stringForKey(c, "recordingWriterHost"));
    s->setRid(VTArchive::stringForKey(c, "rid"));
    s->setSid(VTArchive::stringForKey(c, "sid"));
    s->setApiEndpointType(static_cast<std::int32_t>(VTArchive::integerForKey(c, "apiEndpointType")));
  });
  return s;
}

}  // namespace vistrel
