// The three documents a segment uploads ("event_data", "session_data", "record_data") and the upload
// payload that carries them.
#include <cmath>
#include <cstdio>

#include "src/core/VTHelper.h"
#include "src/core/VTSnapshotRenderingMethod.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSessionEnvironment.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTRecordingSegment";

}  // namespace

// Keeps the order of events() and matches on the class name, skipping null entries. When nothing
// matches, the result is nullopt and not an empty array, which is how eventDataDictionary knows to
// leave the key out. The one-line methods below differ in the class they ask for; touches have
// their own method because their entries have another shape.
std::optional<phone::Array> VTRecordingSegment::eventsDictionariesWithEventClass(
    std::string_view className) const {
  return VTHelper::guarded(
      kClass, "eventsDictionariesWithEventClass:",
      [&]() -> std::optional<phone::Array> {
        phone::Array out;
        for (const auto& e : events()) {
          if (e && e->isKindOfClassNamed(className)) out.push_back(e->eventRecordingDictionary());
        }
        // Callers can take a present array to hold at least one event.
        if (out.empty()) return std::nullopt;
        return out;
      },
      std::optional<phone::Array>());
}

std::optional<phone::Array> VTRecordingSegment::selectorEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelSelectorEvent");
}
std::optional<phone::Array> VTRecordingSegment::vcAppearEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelVCEvent");
}
std::optional<phone::Array> VTRecordingSegment::orientationEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelOrientationEvent");
}
std::optional<phone::Array> VTRecordingSegment::customEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelCustomEvent");
}
std::optional<phone::Array> VTRecordingSegment::keyboardEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelKeyboardEvent");
}
std::optional<phone::Array> VTRecordingSegment::gestureEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelGestureEvent");
}
std::optional<phone::Array> VTRecordingSegment::networkEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelNetworkRequestEvent");
}
std::optional<phone::Array> VTRecordingSegment::renderingEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelRenderingModeEvent");
}
std::optional<phone::Array> VTRecordingSegment::eventTrackingEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelEventTrackingModeEvent");
}
// Returns an array with one dictionary per rage click, like its neighbours, although the name is
// singular.
std::optional<phone::Array> VTRecordingSegment::rageClickEventsDictionary() const {
  return eventsDictionariesWithEventClass("VTModelRageClickEvent");
}
std::optional<phone::Array> VTRecordingSegment::privacyEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelPrivacyEvent");
}

// Wraps each touch event instead of listing its dictionary directly: an entry holds "touches", an
// array with that one event, and "time", its timestamp. Two touch events give two entries with one
// touch each, even at the same timestamp, since nothing is grouped here.
std::optional<phone::Array> VTRecordingSegment::touchEventsDictionaries() const {
  return VTHelper::guarded(
      kClass, "touchEventsDictionaries",
      [&]() -> std::optional<phone::Array> {
        phone::Array out;
        for (const auto& e : events()) {
          // The null test has to come first, as the class test calls through the pointer.
          if (!e || !e->isKindOfClassNamed("VTModelTouchEvent")) continue;
          phone::Dictionary d;
          d.set("touches", phone::Array{e->eventRecordingDictionary()});
          d.set("time", e->timestamp());
          out.push_back(std::move(d));
        }
        if (out.empty()) return std::nullopt;
        return out;
      },
      std::optional<phone::Array>());
}

// The dictionary is declared outside the guarded body, so if the body stops early and guardedVoid
// returns normally, the keys set up to that point are still handed back. Optional values that are
// absent leave their key out instead of writing a null.
phone::Dictionary VTRecordingSegment::eventDataDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "eventDataDictionary", [&] {
    auto env = VTSessionEnvironment::shared();
    // Each entry makes its own pass over events(), so building this table walks the events eleven
    // times. A new event list needs its method and its upload key added here.
    std::pair<const char*, std::optional<phone::Array>> lists[] = {
        {"selector_events", selectorEventsDictionaries()},
        {"vc_appear_events", vcAppearEventsDictionaries()},
        {"orientation_events", orientationEventsDictionaries()},
        {"custom_events", customEventsDictionaries()},
        {"keyboard_events", keyboardEventsDictionaries()},
        {"multi_touches", touchEventsDictionaries()},
        {"gestures", gestureEventsDictionaries()},
        {"requests", networkEventsDictionaries()},
        {"rendering_mode_events", renderingEventsDictionaries()},
        {"event_tracking_mode_events", eventTrackingEventsDictionaries()},
        {"rage_click_events", rageClickEventsDictionary()},
    };
    // Bound by non-const reference so that the arrays can be moved into the dictionary; the table
    // is spent afterwards.
    for (auto& [key, list] : lists) {
      if (list && !list->empty()) d.set(key, std::move(*list));
    }
    if (auto ua = webUserAgent()) d.set("user_agent", *ua);
    // An empty user identifier counts as none here, whereas the "uid" of sessionDataDictionary is
    // written whenever the optional has a value, even an empty one.
    if (auto uid = userIdentifier(); uid && !uid->empty()) d.set("userid", *uid);
    d.set("platform", env->devicePlatform());
    d.set("os", env->deviceOsName());
    d.set("os_version", env->deviceOsVersion());
    d.set("device", env->deviceType());
    if (auto start = startDate()) d.set("session_start", env->timeStringISO8601FromDate(*start));
    d.set("initial_orientation",
          env->interfaceOrientationNumberFromInterfaceOrientation(initialInterfaceOrientation()));
    d.set("sdk_version", VISTREL_VERSION);
    d.set("sdk_build", VISTREL_BUILD_ID);
    phone::Value stats = videoStatsDictionary();
    if (!stats.isNull()) d.set("video_stats", stats);
    // The encoded size in video pixels, which the constructor of VTRecordingSegmentVideo stores on
    // the segment, not the window or device size.
    phone::Size size = videoSize();
    d.set("videoWidth", size.width);
    d.set("videoHeight", size.height);
    // Not read by servers that do not know it; the dashboard draws it over the video.
    phone::Value masked = maskedAreas_.dictionaryValue(std::llround(videoDuration()));
    if (!masked.isNull()) d.set("masked_areas", masked);
  });
  return d;
}

// Settings may be missing, so every value taken from them has a fallback: the key comes from the
// environment, the others are left out.
phone::Dictionary VTRecordingSegment::sessionDataDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "sessionDataDictionary", [&] {
    auto env = VTSessionEnvironment::shared();
    auto settings = sessionSettings();
    // Tests presence and not content: nullopt leaves the key out, an empty string is still
    // written.
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v) d.set(key, *v);
    };
    // The segment's own key wins as soon as it is present; the environment's is used when there
    // are no settings or they carry no key.
    put("key", settings && settings->apiKey() ? settings->apiKey() : env->apiKey());
    put("vid", settings ? settings->vid() : std::nullopt);
    put("sid", settings ? settings->sid() : std::nullopt);
    put("uid", userIdentifier());
    d.set("props", nullptr);
    put("writerHost", settings ? settings->recordingWriterHost() : std::nullopt);
    if (auto start = startDate()) d.set("timeStart", env->timeStringISO8601FromDate(*start));
    // A segment that is still open has no end date and so no "timeClose".
    if (auto end = endDate()) d.set("timeClose", env->timeStringISO8601FromDate(*end));
    phone::Size device = env->deviceSizeNormalized();
    d.set("deviceWidth", device.width);
    d.set("deviceHeight", device.height);
    put("userAgent", env->customUserAgent());
    d.set("referer", "");
  });
  return d;
}

// Describes the segment itself and not the session: its index, its own start and end, and how it
// was recorded. The times are formatted by the same environment call as in the other two
// documents, so equal dates give equal strings.
phone::Dictionary VTRecordingSegment::recordDataDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "recordDataDictionary", [&] {
    auto env = VTSessionEnvironment::shared();
    d.set("index", index());
    if (auto start = startDate()) d.set("timeStart", env->timeStringISO8601FromDate(*start));
    if (auto end = endDate()) d.set("timeClose", env->timeStringISO8601FromDate(*end));
    d.set("sourceType", isOfflineSegment() ? "offline" : "online");
    d.set("analyticsOnly", env->isAnalyticsOnlyMode());
    d.set("renderingMethod", stringFromSnapshotRenderingMethod(renderingMethod()));
  });
  return d;
}

// Reads the segment's state at the moment of the call, one document after another. Changes made to
// the segment between two of those calls show up in the later document but not in the earlier one.
VTSegmentUpload VTRecordingSegment::uploadPayload() const {
  VTSegmentUpload upload;
  upload.segmentID = segmentID();
  // Without settings the target keeps its default value.
  if (auto settings = sessionSettings()) upload.target = settings->apiTarget();
  upload.videoRecordingPath = videoRecordingPath();
  // The finish step in VTRecordingSegmentVideo stores this in milliseconds on the writer queue, so
  // a payload built before that step has run does not carry the final duration.
  upload.videoDuration = videoDuration();
  upload.eventData = eventDataDictionary();
  upload.sessionData = sessionDataDictionary();
  upload.recordData = recordDataDictionary();
  return upload;
}

}  // namespace vistrel
