#include "src/session/VTRecordingSegment.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "src/core/VTHelper.h"
#include "src/core/VTSnapshotRenderingMethod.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTArchive.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTSessionEnvironment.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTRecordingSegment";

std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}

VTRecordingSegment::VideoWriterFactory& factorySlot() {
  static VTRecordingSegment::VideoWriterFactory f;
  return f;
}

std::string textOrNull(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}

std::string dateText(const std::optional<phone::Date>& d) {
  return d ? phone::Value(*d).description() : "(null)";
}

void onMain(std::function<void(bool)> completion, bool result) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion = std::move(completion), result] { completion(result); });
}

}  // namespace

VTRecordingSegment::VTRecordingSegment() = default;
VTRecordingSegment::~VTRecordingSegment() = default;

void VTRecordingSegment::setVideoWriterFactory(VideoWriterFactory factory) {
  std::lock_guard lock(factoryMutex());
  factorySlot() = std::move(factory);
}

VTRecordingSegment::VideoWriterFactory VTRecordingSegment::videoWriterFactory() {
  std::lock_guard lock(factoryMutex());
  return factorySlot();
}

std::shared_ptr<VTRecordingSegment> VTRecordingSegment::initWithSessionSettings(
    std::shared_ptr<VTModelSessionSettings> sessionSettings, phone::MediaTime offsetTime,
    phone::Date startTimestamp, std::int64_t index) {
  auto s = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "initWithSessionSettings:offsetTime:startTimestamp:index:", [&] {
    auto env = VTSessionEnvironment::shared();
    s->eventsQueue_ =
        phone::DispatchQueue::create("com.Vistel.Vistrel.SnapshotQueue", phone::QualityOfService::Default);
    s->setSessionSettings(std::move(sessionSettings));
    s->setIndex(index);
    s->setSegmentID(VTHelper::uniqueIdentifier());
    s->setWebUserAgent(env->customUserAgent());
    s->setStartDate(startTimestamp);
    s->setStartTime(phone::Clock::shared().mediaTime());
    s->setRenderingMethod(env->effectiveSnapshotRenderingMethod());
    s->setOffsetTime(offsetTime);
    s->setInitialInterfaceOrientation(env->statusBarOrientation());
    // The video writer sets the geometry; the window size is known here already, so that a segment
    // without a writer does not look resized.
    if (auto size = env->mainWindowOrientedSize()) s->setInitialWindowSize(*size);
    VideoWriterFactory factory;
    {
      std::lock_guard lock(factoryMutex());
      factory = factorySlot();
    }
    if (factory) {
      auto writer = factory(*s);
      std::lock_guard lock(s->mutex_);
      s->videoWriter_ = std::move(writer);
    }
  });
  return s;
}

void VTRecordingSegment::onEventsQueue(std::function<void()> work) {
  if (eventsQueue_) {
    eventsQueue_->async(std::move(work));
  } else {
    work();
  }
}

void VTRecordingSegment::addEvent(VTModelEventRef event) {
  if (event) enqueueEvent(std::move(event), true);
}

void VTRecordingSegment::addAnalyticsEvent(VTModelEventRef event) {
  if (event) enqueueEvent(std::move(event), false);
}

void VTRecordingSegment::enqueueEvent(VTModelEventRef event, bool recording) {
  bool first;
  {
    std::lock_guard lock(pendingMutex_);
    first = pending_.empty();
    pending_.push_back(PendingEvent{std::move(event), recording});
  }
  // Whatever the queue runs after this hand-off sees the event, as if it had been handed off alone.
  if (!first) return;
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  onEventsQueue([self] { self->appendPendingEvents(); });
}

void VTRecordingSegment::appendPendingEvents() {
  std::vector<PendingEvent> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
  }
  const phone::MediaTime offset = offsetTime();
  for (PendingEvent& p : batch) {
    VTHelper::guardedVoid(kClass, p.recording ? "addEvent:" : "addAnalyticsEvent:", [&] {
      // What the caller left to build (property dictionaries) is built here, off its thread.
      p.event->completeOffCallerThread();
      if (p.recording) p.event->normalizeTimestampWithOffsetTime(offset);
      std::lock_guard lock(mutex_);
      (p.recording ? events_ : analyticsEvents_).push_back(p.event);
    });
  }
}

void VTRecordingSegment::addCrashReport(VTModelEventRef crashReport) {
  addEvent(crashReport);
  addAnalyticsEvent(crashReport);
}

bool VTRecordingSegment::isSegmentValidForSending() const {
  return VTHelper::guarded(
      kClass, "isSegmentValidForSending",
      [&] {
        if (!startDate() || !endDate()) return false;
        std::string path = videoRecordingPath();
        if (path.empty()) return false;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return false;
        auto size = std::filesystem::file_size(path, ec);
        return !ec && size > 0;
      },
      false);
}

bool VTRecordingSegment::allAnalyticsEventsSent() const {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldSendAnalyticsEvents()) return true;
  std::lock_guard lock(mutex_);
  return analyticsEvents_.empty();
}

bool VTRecordingSegment::videoRecordingSent() const {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldRecordVideo()) return true;
  return recordingSent();
}

bool VTRecordingSegment::canSendSegment() const {
  auto env = VTSessionEnvironment::shared();
  if (!env->isInternetConnectionAvailable()) return false;
  if (!env->availableInternetConnectionIsCellular()) return true;
  auto settings = sessionSettings();
  return settings && settings->useMobileData();
}

std::optional<phone::Array> VTRecordingSegment::eventsDictionariesWithEventClass(
    std::string_view className) const {
  return VTHelper::guarded(
      kClass, "eventsDictionariesWithEventClass:",
      [&]() -> std::optional<phone::Array> {
        phone::Array out;
        for (const auto& e : events()) {
          if (e && e->isKindOfClassNamed(className)) out.push_back(e->eventRecordingDictionary());
        }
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
std::optional<phone::Array> VTRecordingSegment::rageClickEventsDictionary() const {
  return eventsDictionariesWithEventClass("VTModelRageClickEvent");
}
std::optional<phone::Array> VTRecordingSegment::privacyEventsDictionaries() const {
  return eventsDictionariesWithEventClass("VTModelPrivacyEvent");
}

std::optional<phone::Array> VTRecordingSegment::touchEventsDictionaries() const {
  return VTHelper::guarded(
      kClass, "touchEventsDictionaries",
      [&]() -> std::optional<phone::Array> {
        phone::Array out;
        for (const auto& e : events()) {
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

phone::Dictionary VTRecordingSegment::eventDataDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "eventDataDictionary", [&] {
    auto env = VTSessionEnvironment::shared();
    const std::pair<const char*, std::optional<phone::Array>> lists[] = {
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
    for (const auto& [key, list] : lists) {
      if (list && !list->empty()) d.set(key, *list);
    }
    if (auto ua = webUserAgent()) d.set("user_agent", *ua);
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
    phone::Size size = videoSize();
    d.set("videoWidth", size.width);
    d.set("videoHeight", size.height);
  });
  return d;
}

phone::Dictionary VTRecordingSegment::sessionDataDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "sessionDataDictionary", [&] {
    auto env = VTSessionEnvironment::shared();
    auto settings = sessionSettings();
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v) d.set(key, *v);
    };
    put("key", env->apiKey());
    put("vid", settings ? settings->vid() : std::nullopt);
    put("sid", settings ? settings->sid() : std::nullopt);
    put("uid", userIdentifier());
    d.set("props", nullptr);
    put("writerHost", settings ? settings->recordingWriterHost() : std::nullopt);
    if (auto start = startDate()) d.set("timeStart", env->timeStringISO8601FromDate(*start));
    if (auto end = endDate()) d.set("timeClose", env->timeStringISO8601FromDate(*end));
    phone::Size device = env->deviceSizeNormalized();
    d.set("deviceWidth", device.width);
    d.set("deviceHeight", device.height);
    put("userAgent", env->customUserAgent());
    d.set("referer", "");
  });
  return d;
}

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

void VTRecordingSegment::fetchRecordingInitWithCompletionBlock(std::function<void(bool)> completion) {
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  bool started = VTHelper::guarded(
      kClass, "fetchRecordingInitWithCompletionBlock:",
      [&] {
        auto env = VTSessionEnvironment::shared();
        phone::Size device = env->deviceSizeNormalized();
        VTApiManager::sharedInstance()->sessionInitWithWithSessionSettings(
            sessionSettings(), device.width, device.height, env->customUserAgent(),
            [self, completion](bool, const phone::Value& response, const phone::Value& error) {
              bool ok = response.isDictionary() && error.isNull();
              if (ok) {
                if (auto settings = self->sessionSettings()) settings->updateWithRecordingInitDict(response);
              }
              if (completion) completion(ok);
            });
        return true;
      },
      false);
  if (!started) onMain(completion, false);
}

void VTRecordingSegment::flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completion) {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldSendAnalyticsEvents()) return onMain(completion, true);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  // Decided on the events queue, behind every append asked for before the flush; the lock keeps an
  // append from ever writing back a list read before the batch was taken.
  onEventsQueue([self, completion] {
    VTEventList batch;
    {
      std::lock_guard lock(self->mutex_);
      if (self->analyticsEvents_.empty()) return onMain(completion, true);
    }
    if (!self->canSendSegment()) return onMain(completion, false);
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->analyticsEvents_);
    }
    VTApiManager::sharedInstance()->sendAnalyticsEvents(
        batch, self, [self, batch, completion](bool success, const phone::Value&, const phone::Value&) {
          if (!success) {
            std::lock_guard lock(self->mutex_);
            self->analyticsEvents_.insert(self->analyticsEvents_.end(), batch.begin(), batch.end());
          }
          if (completion) completion(success);
        });
  });
}

void VTRecordingSegment::uploadSegmentWithCompletionBlock(std::function<void(bool)> completion) {
  if (!canSendSegment()) return onMain(completion, false);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  VTApiManager::sharedInstance()->sendSessionRecordingSegment(
      self, [self, completion](bool success, const phone::Value&, const phone::Value&) {
        if (success) {
          self->setRecordingSent(true);
          // The server has the segment's documents: its recording events are not needed any more, and a
          // long session keeps every segment.
          self->setEvents({});
        }
        if (completion) completion(success);
      });
}

void VTRecordingSegment::sendOfflineWithCompletionBlock(std::function<void(bool)> completion) {
  setSendingOffline(true);
  setIsOfflineSegment(true);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  auto fail = [self, completion] {
    self->setSendingOffline(false);
    if (completion) completion(false);
  };
  fetchRecordingInitWithCompletionBlock([self, completion, fail](bool initOk) {
    if (!initOk) return fail();
    self->flushAnalyticsEventsWithCompletionBlock([self, completion, fail](bool flushOk) {
      if (!flushOk) return fail();
      self->uploadSegmentWithCompletionBlock([self, completion](bool uploadOk) {
        self->setSendingOffline(false);
        if (completion) completion(uploadOk);
      });
    });
  });
}

void VTRecordingSegment::addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime) {
  if (auto writer = videoWriter()) {
    writer->addSnapshot(snapshot, atTime);
  } else {
    std::lock_guard lock(mutex_);
    ++numberOfSnapshots_;
  }
}

void VTRecordingSegment::finishWritingVideoWithEndTimestamp(phone::Date endTimestamp,
                                                            std::function<void(bool)> completion) {
  setEndDate(endTimestamp);
  auto writer = videoWriter();
  if (!writer) return onMain(completion, false);
  writer->finishWritingVideoWithEndTimestamp(endTimestamp, std::move(completion));
}

phone::Value VTRecordingSegment::videoStatsDictionary() const {
  auto writer = videoWriter();
  return writer ? writer->videoStatsDictionary() : phone::Value();
}

void VTRecordingSegment::addSnapshotDuration(double seconds) {
  std::lock_guard lock(mutex_);
  snapshotDurations_.push_back(seconds);
}

std::shared_ptr<VTSegmentVideoWriter> VTRecordingSegment::videoWriter() const {
  std::lock_guard lock(mutex_);
  return videoWriter_;
}

std::string VTRecordingSegment::videoRecordingPath() const {
  return VTCacheManager::videoRecordingPathForSessionSegment(*this);
}

std::shared_ptr<VTRecordingSegment> VTRecordingSegment::copy() const {
  auto c = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "copyWithZone:", [&] {
    auto settings = sessionSettings();
    c->setSessionSettings(settings ? settings->copy() : nullptr);
    std::lock_guard lock(mutex_);
    c->index_ = index_;
    c->segmentID_ = segmentID_;
    c->recordingSent_ = recordingSent_;
    c->initialInterfaceOrientation_ = initialInterfaceOrientation_;
    c->videoScaleRatio_ = videoScaleRatio_;
    c->videoSize_ = videoSize_;
    c->videoDuration_ = videoDuration_;
    c->events_ = events_;
    c->analyticsEvents_ = analyticsEvents_;
    c->userIdentifier_ = userIdentifier_;
    c->startDate_ = startDate_;
    c->endDate_ = endDate_;
    c->offsetTime_ = offsetTime_;
    c->snapshotDurations_ = snapshotDurations_;
    c->videoRenderStart_ = videoRenderStart_;
    c->videoRenderEnd_ = videoRenderEnd_;
    c->webUserAgent_ = webUserAgent_;
    c->watchArrayModifications_ = true;
    c->renderingMethod_ = renderingMethod_;
  });
  return c;
}

std::string VTRecordingSegment::description() const {
  std::string base = phone::Object::description();
  return VTHelper::guarded(
      kClass, "description",
      [&] {
        auto settings = sessionSettings();
        auto list = [](const VTEventList& events) {
          phone::Array a;
          for (const auto& e : events) a.push_back(phone::Value(std::static_pointer_cast<phone::Object>(e)));
          return phone::Value(a).description();
        };
        phone::Array durations;
        for (double v : snapshotDurations()) durations.push_back(v);
        phone::Size size = videoSize();
        char num[512];
        std::string out = base + "\nVTRecordingSegment:\n session settings: " +
                          (settings ? settings->description() : "(null)");
        std::snprintf(num, sizeof num, "\n index: %ld\n segment id: ", static_cast<long>(index()));
        out += num + segmentID();
        std::snprintf(num, sizeof num, "\n recordingSent: %ld\n initial interface orientation: %ld",
                      static_cast<long>(recordingSent()), static_cast<long>(initialInterfaceOrientation()));
        out += num;
        out += "\n video recording path: " + videoRecordingPath();
        std::snprintf(num, sizeof num,
                      "\n video scale ratio: %lf\n video size: {%g, %g}\n video duration: %lf",
                      videoScaleRatio(), size.width, size.height, videoDuration());
        out += num;
        out += "\n events: " + list(events());
        out += "\n user identifier: " + textOrNull(userIdentifier());
        out += "\n start date: " + dateText(startDate());
        out += "\n end date: " + dateText(endDate());
        std::snprintf(num, sizeof num, "\n offset time: %lf", offsetTime().seconds());
        out += num;
        out += "\n snapshot durations: " + phone::Value(durations).description();
        out += "\n video render start: " + dateText(videoRenderStart());
        out += "\n video render end: " + dateText(videoRenderEnd());
        out += "\n web user agent: " + textOrNull(webUserAgent());
        out += "\n analytics events: " + list(analyticsEvents());
        return out;
      },
      base);
}

#define VT_ACCESSORS(Type, name, Name)             \
  Type VTRecordingSegment::name() const {          \
    std::lock_guard lock(mutex_);                  \
    return name##_;                                \
  }                                                \
  void VTRecordingSegment::set##Name(Type value) { \
    std::lock_guard lock(mutex_);                  \
    name##_ = std::move(value);                    \
  }

VT_ACCESSORS(bool, watchArrayModifications, WatchArrayModifications)
VT_ACCESSORS(bool, sendingOffline, SendingOffline)
VT_ACCESSORS(bool, recordingSent, RecordingSent)
VT_ACCESSORS(bool, isOfflineSegment, IsOfflineSegment)
VT_ACCESSORS(std::int64_t, index, Index)
VT_ACCESSORS(std::string, segmentID, SegmentID)
VT_ACCESSORS(std::shared_ptr<VTModelSessionSettings>, sessionSettings, SessionSettings)
VT_ACCESSORS(std::int64_t, initialInterfaceOrientation, InitialInterfaceOrientation)
VT_ACCESSORS(std::optional<phone::Date>, startDate, StartDate)
VT_ACCESSORS(std::optional<phone::Date>, endDate, EndDate)
VT_ACCESSORS(double, startTime, StartTime)
VT_ACCESSORS(std::int64_t, numberOfSnapshots, NumberOfSnapshots)
VT_ACCESSORS(double, videoScaleRatio, VideoScaleRatio)
VT_ACCESSORS(double, videoDuration, VideoDuration)
VT_ACCESSORS(std::uint64_t, renderingMethod, RenderingMethod)
VT_ACCESSORS(std::optional<std::string>, userIdentifier, UserIdentifier)
VT_ACCESSORS(std::vector<double>, snapshotDurations, SnapshotDurations)
VT_ACCESSORS(std::optional<phone::Date>, videoRenderStart, VideoRenderStart)
VT_ACCESSORS(std::optional<phone::Date>, videoRenderEnd, VideoRenderEnd)
VT_ACCESSORS(VTEventList, events, Events)
VT_ACCESSORS(VTEventList, analyticsEvents, AnalyticsEvents)
VT_ACCESSORS(std::optional<std::string>, webUserAgent, WebUserAgent)
VT_ACCESSORS(phone::Size, initialWindowSize, InitialWindowSize)
VT_ACCESSORS(phone::Size, videoSize, VideoSize)
VT_ACCESSORS(phone::MediaTime, offsetTime, OffsetTime)
#undef VT_ACCESSORS

}  // namespace vistrel

namespace vistrel {

namespace {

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
  });
  return s;
}

}  // namespace vistrel
