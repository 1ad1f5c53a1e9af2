#include "src/session/VTSession.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "src/core/VTHelper.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTArchive.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTSessionEnvironment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTSession";

phone::Rect integral(phone::Rect r) {
  if (r.isNull()) return r;
  r = r.standardized();
  double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
  return phone::Rect(x0, y0, x1 - x0, y1 - y0);
}

phone::Rect scaled(phone::Rect r, double ratio) {
  return phone::Rect(r.origin.x * ratio, r.origin.y * ratio, r.size.width * ratio, r.size.height * ratio);
}

std::string textOrNull(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}

std::string dateText(const std::optional<phone::Date>& d) {
  return d ? phone::Value(*d).description() : "(null)";
}

void callOnMain(std::function<void(bool)> completion, bool result) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion = std::move(completion), result] { completion(result); });
}

}  // namespace

VTSession::VTSession() = default;

VTSession::VTSession(std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key)
    : sessionSettings_(std::move(sessionSettings)), key_(std::move(key)) {}

VTSession::~VTSession() = default;

std::shared_ptr<VTSession> VTSession::initWithSessionSettings(
    std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key) {
  return std::make_shared<VTSession>(std::move(sessionSettings), std::move(key));
}

void VTSession::markSessionStart() {
  setState(1);
  setStartDate(phone::Clock::shared().now());
  auto settings = sessionSettings();
  if (settings && settings->shouldRecordVideo() && !activeRecordingSegment()) startNewRecordingSegment();
}

void VTSession::markSessionFinished() {
  setState(2);
  setSessionDuration(currentSessionTimeMiliseconds());
  setEndDate(phone::Clock::shared().now());
}

std::int64_t VTSession::currentSessionTimeMiliseconds() {
  phone::Date now = phone::Clock::shared().now();
  std::lock_guard lock(mutex_);
  if (!startDate_) {
    startDate_ = now;
    return 0;
  }
  return static_cast<std::int64_t>(now.timeIntervalSince(*startDate_) * 1000);
}

phone::MediaTime VTSession::currentSessionTime() {
  return phone::MediaTime::make(currentSessionTimeMiliseconds(), 1000);
}

std::string VTSession::sessionID() const {
  auto settings = sessionSettings();
  return settings ? settings->sessionID() : std::string();
}

std::optional<std::string> VTSession::activeRecordingSegmentID() const {
  auto segment = activeRecordingSegment();
  if (!segment) return std::nullopt;
  return segment->segmentID();
}

bool VTSession::isRecordingVideo() const {
  auto settings = sessionSettings();
  return settings && settings->shouldRecordVideo();
}

bool VTSession::shouldSendAnalyticsEvents() const {
  auto settings = sessionSettings();
  return settings && settings->shouldSendAnalyticsEvents();
}

void VTSession::addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime) {
  setLastRenderedSnapshot(snapshot);
  if (auto segment = activeRecordingSegment()) segment->addSnapshot(snapshot, atTime);
}

void VTSession::replicateLastRenderedSnapshot() {
  auto snapshot = lastRenderedSnapshot();
  auto segment = activeRecordingSegment();
  if (snapshot && segment) segment->addSnapshot(snapshot, currentSessionTime());
}

void VTSession::addSnapshotDuration(double seconds) {
  if (auto segment = activeRecordingSegment()) segment->addSnapshotDuration(seconds);
}

void VTSession::trackEvent(VTModelEventRef event) {
  if (auto segment = activeRecordingSegment()) segment->addEvent(std::move(event));
}

void VTSession::trackAnalyticsEvent(VTModelEventRef event) {
  if (auto segment = activeRecordingSegment()) segment->addAnalyticsEvent(std::move(event));
}

void VTSession::addCrashReport(VTModelEventRef crashReport) {
  if (!crashReport) return;
  if (auto segment = activeRecordingSegment()) {
    segment->addCrashReport(std::move(crashReport));
  } else {
    setCrashReport(std::move(crashReport));
  }
}

void VTSession::recordDeviceOrientationEvent() {
  recordDeviceOrientationEventAtZeroTime(false);
}

void VTSession::recordDeviceOrientationEventAtZeroTime(bool) {
  VTHelper::guardedVoid(kClass, "recordDeviceOrientationEventAtZeroTime:", [&] {
    auto env = VTSessionEnvironment::shared();
    std::int64_t t = currentSessionTimeMiliseconds();
    phone::Date now = phone::Clock::shared().now();
    if (auto orientation = env->makeOrientationEvent(t, env->statusBarOrientation(), now))
      orientation->trackEvent();
    if (env->isKeyboardShown()) {
      phone::Rect frame = integral(scaled(env->currentKeyboardFrame(), videoScaleRatio()));
      if (auto keyboard = env->makeKeyboardEvent(t, now, "change", frame)) keyboard->trackEvent();
    }
  });
}

phone::Size VTSession::videoSize() const {
  auto segment = activeRecordingSegment();
  return segment ? segment->videoSize() : phone::Size{};
}

double VTSession::videoScaleRatio() const {
  auto segment = activeRecordingSegment();
  return segment ? segment->videoScaleRatio() : 0;
}

double VTSession::scaledScalar(double value) const {
  return value * videoScaleRatio();
}

phone::Point VTSession::scaledVector(phone::Point vector) const {
  double r = videoScaleRatio();
  return phone::Point{vector.x * r, vector.y * r};
}

phone::Rect VTSession::scaledViewFrame(const phone::ObjectRef& view) const {
  return VTHelper::guarded(
      kClass, "scaledViewFrame:",
      [&] {
        auto frame = VTSessionEnvironment::shared()->frameInMainWindow(view);
        if (!frame) return phone::Rect::zero();
        return integral(scaled(*frame, videoScaleRatio()));
      },
      phone::Rect::zero());
}

bool VTSession::checkWindowDidNotResize() const {
  auto segment = activeRecordingSegment();
  // Without a segment there is no video whose geometry could be stale.
  if (!segment) return true;
  auto size = VTSessionEnvironment::shared()->mainWindowOrientedSize();
  if (!size) return true;
  phone::Size initial = segment->initialWindowSize();
  return initial.width == size->width && initial.height == size->height;
}

void VTSession::startNewRecordingSegment() {
  setIsManipulatingSegments(true);
  VTHelper::guardedVoid(kClass, "startNewRecordingSegment", [&] {
    auto self = std::static_pointer_cast<VTSession>(shared_from_this());
    std::weak_ptr<VTSession> weakSelf = self;
    if (auto previous = activeRecordingSegment()) {
      finishRecordingSegment(previous, [weakSelf](bool) {
        if (auto s = weakSelf.lock()) s->saveSession();
      });
    }
    phone::Date start = phone::Clock::shared().now();
    phone::MediaTime offset = currentSessionTime();
    auto index = static_cast<std::int64_t>(recordingSegments().size());
    auto settings = sessionSettings();
    auto segment = VTRecordingSegment::initWithSessionSettings(
        settings ? settings->initialSettingsCopy() : nullptr, offset, start, index);
    VTSessionEnvironment::shared()->resetSnapshotTicker();
    segment->fetchRecordingInitWithCompletionBlock([weakSelf, segment](bool ok) {
      auto s = weakSelf.lock();
      if (!ok || !s) return;
      auto sessionSettings = s->sessionSettings();
      auto segmentSettings = segment->sessionSettings();
      if (!sessionSettings || !segmentSettings) return;
      sessionSettings->addRid(segmentSettings->rid());
      sessionSettings->addSid(segmentSettings->sid());
      s->broadcastSid();
      VTCacheManager::cacheInitialSessionSettings(sessionSettings);
    });
    if (auto uid = userIdentifier()) segment->setUserIdentifier(uid);
    {
      std::lock_guard lock(mutex_);
      auto list = recordingSegments_;
      list.push_back(segment);
      recordingSegments_ = std::move(list);
      activeRecordingSegment_ = segment;
    }
    recordDeviceOrientationEventAtZeroTime(true);
    if (auto crash = crashReport()) {
      segment->addCrashReport(crash);
      setCrashReport(nullptr);
    }
  });
  setIsManipulatingSegments(false);
}

void VTSession::forceStartNewRecordingSegment() {
  startNewRecordingSegment();
}

void VTSession::endActiveRecordingSegment() {
  setIsManipulatingSegments(true);
  VTHelper::guardedVoid(kClass, "endActiveRecordingSegment", [&] {
    std::weak_ptr<VTSession> weakSelf = std::static_pointer_cast<VTSession>(shared_from_this());
    if (auto segment = activeRecordingSegment()) {
      finishRecordingSegment(segment, [weakSelf](bool) {
        if (auto s = weakSelf.lock()) s->saveSession();
      });
    }
  });
  setActiveRecordingSegment(nullptr);
  setIsManipulatingSegments(false);
}

void VTSession::rotateRecordingSegment() {
  rotateRecordingSegmentWithResetingLastSnapshot(false);
}

void VTSession::rotateRecordingSegmentWithResetingLastSnapshot(bool resetLastSnapshot) {
  setIsManipulatingSegments(true);
  VTHelper::guardedVoid(kClass, "rotateRecordingSegmentWithResetingLastSnapshot:", [&] {
    auto segment = activeRecordingSegment();
    auto snapshot = lastRenderedSnapshot();
    if (segment && snapshot) segment->addSnapshot(snapshot, currentSessionTime());
    if (resetLastSnapshot) setLastRenderedSnapshot(nullptr);
    startNewRecordingSegment();
  });
  setIsManipulatingSegments(false);
}

void VTSession::finishRecordingSegment(VTRecordingSegmentRef segment,
                                       std::function<void(bool)> completionBlock) {
  bool started = VTHelper::guarded(
      kClass, "finishRecordingSegment:completionBlock:",
      [&] {
        if (!segment) return false;
        phone::Date end = phone::Clock::shared().now();
        auto snapshot = lastRenderedSnapshot();
        auto active = activeRecordingSegment();
        if (snapshot && active) active->addSnapshot(snapshot, currentSessionTime());
        segment->finishWritingVideoWithEndTimestamp(end, [segment, completionBlock](bool ok) {
          segment->flushAnalyticsEventsWithCompletionBlock([segment, completionBlock, ok](bool) {
            if (!ok) {
              if (completionBlock) completionBlock(false);
              return;
            }
            segment->uploadSegmentWithCompletionBlock([completionBlock](bool uploaded) {
              if (completionBlock) completionBlock(uploaded);
            });
          });
        });
        return true;
      },
      false);
  if (!started) callOnMain(std::move(completionBlock), false);
}

void VTSession::broadcastSid() {
  auto settings = sessionSettings();
  if (!settings) return;
  auto sid = settings->sid();
  if (!sid) return;
  for (const auto& segment : recordingSegments()) {
    if (auto s = segment->sessionSettings()) s->addSid(sid);
  }
}

void VTSession::filterInvalidSegments() {
  std::vector<VTRecordingSegmentRef> kept;
  for (const auto& segment : recordingSegments()) {
    if (segment && segment->isSegmentValidForSending()) kept.push_back(segment);
  }
  setRecordingSegments(std::move(kept));
}

bool VTSession::allUploaded() const {
  for (const auto& segment : recordingSegments()) {
    if (!segment->videoRecordingSent() || !segment->allAnalyticsEventsSent()) return false;
  }
  return true;
}

void VTSession::sendSessionWithCompletionBlock(std::function<void(bool)> completionBlock) {
  setState(3);
  auto segment = activeRecordingSegment();
  if (!isRecordingVideo() || !segment) {
    if (completionBlock) completionBlock(true);
    return;
  }
  auto self = std::static_pointer_cast<VTSession>(shared_from_this());
  finishRecordingSegment(segment, [self, completionBlock](bool ok) {
    if (self->allUploaded()) {
      self->removeSessionCache();
    } else {
      self->saveSession();
    }
    if (ok) self->setState(4);
    if (completionBlock) completionBlock(ok);
  });
}

void VTSession::sendOfflineSessionWithCompletionBlock(std::function<void(bool)> completionBlock) {
  auto self = std::static_pointer_cast<VTSession>(shared_from_this());
  auto finish = [self](std::function<void(bool)> completion, bool result) {
    self->setSendingOffline(false);
    if (completion) completion(result);
  };
  if (recordingSegments().empty()) {
    removeSessionCache();
    return finish(completionBlock, false);
  }
  auto settings = sessionSettings();
  auto k = key();
  auto vid = settings ? settings->vid() : std::nullopt;
  auto sid = settings ? settings->sid() : std::nullopt;
  if (!k || k->empty() || !vid || vid->empty()) {
    removeSessionCache();
    return finish(completionBlock, false);
  }
  if (!canSendSession()) return finish(completionBlock, false);
  setSendingOffline(true);
  setSendOfflineCompletionBlock(completionBlock);
  VTApiManager::sharedInstance()->sessionCheckWithWithKey(
      k, vid, sid, std::nullopt, phone::Value(),
      VTSessionEnvironment::shared()->internalPropertiesDictionary(),
      [self, finish](bool, const phone::Value& response, const phone::Value& error) {
        if (response.isDictionary() && error.isNull()) {
          auto check = VTModelSessionSettings::initWithCheckDictionary(response);
          if (check->shouldRecordVideo()) {
            self->sendNextOfflineRecordingSegment();
          } else {
            self->removeSessionCache();
            auto completion = self->sendOfflineCompletionBlock();
            self->setSendOfflineCompletionBlock(nullptr);
            finish(completion, false);
          }
          return;
        }
        auto completion = self->sendOfflineCompletionBlock();
        self->setSendOfflineCompletionBlock(nullptr);
        finish(completion, false);
        self->saveSession();
      });
}

void VTSession::sendNextOfflineRecordingSegment() {
  VTHelper::guardedVoid(kClass, "sendNextOfflineRecordingSegment", [&] {
    auto self = std::static_pointer_cast<VTSession>(shared_from_this());
    bool passedOver = false;
    for (const auto& segment : recordingSegments()) {
      if (segment->videoRecordingSent() && segment->allAnalyticsEventsSent()) continue;
      if (segment->sendingOffline()) {
        passedOver = true;
        continue;
      }
      segment->sendOfflineWithCompletionBlock([self, segment](bool ok) {
        // A send that reports success but leaves the segment unsent would repeat forever: count it failed.
        if (ok && !(segment->videoRecordingSent() && segment->allAnalyticsEventsSent())) ok = false;
        if (!ok) {
          self->saveSession();
          auto completion = self->sendOfflineCompletionBlock();
          self->setSendOfflineCompletionBlock(nullptr);
          self->setSendingOffline(false);
          if (completion) completion(false);
          return;
        }
        auto sessionSettings = self->sessionSettings();
        auto segmentSettings = segment->sessionSettings();
        if (sessionSettings && segmentSettings) {
          auto segmentSid = segmentSettings->sid();
          if (segmentSid && segmentSid != sessionSettings->sid()) {
            sessionSettings->addSid(segmentSid);
            self->broadcastSid();
          }
        }
        self->sendNextOfflineRecordingSegment();
      });
      return;
    }
    if (passedOver || !allUploaded()) return;
    setSendingOffline(false);
    auto completion = sendOfflineCompletionBlock();
    setSendOfflineCompletionBlock(nullptr);
    if (completion) completion(true);
    removeSessionCache();
  });
}

void VTSession::flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completionBlock) {
  if (auto segment = activeRecordingSegment()) {
    segment->flushAnalyticsEventsWithCompletionBlock(std::move(completionBlock));
  } else if (completionBlock) {
    completionBlock(true);
  }
}

bool VTSession::canSendSession() const {
  auto env = VTSessionEnvironment::shared();
  if (!env->isInternetConnectionAvailable()) return false;
  if (!env->availableInternetConnectionIsCellular()) return true;
  auto settings = sessionSettings();
  return settings && settings->useMobileData();
}

void VTSession::saveSession() {
  VTCacheManager::sharedInstance()->saveSession(std::static_pointer_cast<VTSession>(shared_from_this()));
}

void VTSession::removeSessionCache() {
  VTCacheManager::sharedInstance()->removeSavedSession(
      std::static_pointer_cast<VTSession>(shared_from_this()));
}

std::shared_ptr<VTSession> VTSession::copy() const {
  auto c = std::make_shared<VTSession>();
  VTHelper::guardedVoid(kClass, "copyWithZone:", [&] {
    std::lock_guard lock(mutex_);
    c->sessionSettings_ = sessionSettings_ ? sessionSettings_->copy() : nullptr;
    c->key_ = key_;
    c->userIdentifier_ = userIdentifier_;
    c->webUserAgent_ = webUserAgent_;
    c->recordingSegments_ = recordingSegments_;
    c->state_ = state_;
    c->startDate_ = startDate_;
    c->endDate_ = endDate_;
    c->sessionDuration_ = sessionDuration_;
    c->hasPrivacyFlagBeenRaised_ = hasPrivacyFlagBeenRaised_;
  });
  return c;
}

std::string VTSession::description() const {
  std::string base = phone::Object::description();
  return VTHelper::guarded(
      kClass, "description",
      [&] {
        auto settings = sessionSettings();
        phone::Array segments;
        for (const auto& s : recordingSegments())
          segments.push_back(phone::Value(std::static_pointer_cast<phone::Object>(s)));
        char buf[64];
        std::string out =
            base + "\nVTSession:\n session settings: " + (settings ? settings->description() : "(null)");
        out += "\n key: " + textOrNull(key());
        std::snprintf(buf, sizeof buf, "\n state: %ld", static_cast<long>(state()));
        out += buf;
        out += "\n user identifier: " + textOrNull(userIdentifier());
        out += "\n user agent: " + textOrNull(webUserAgent());
        out += "\n recording segments: " + phone::Value(segments).description();
        out += "\n start date: " + dateText(startDate());
        out += "\n end date: " + dateText(endDate());
        std::snprintf(buf, sizeof buf, "\n session duration: %ld", static_cast<long>(sessionDuration()));
        out += buf;
        return out;
      },
      base);
}

void VTSession::setUserIdentifier(std::optional<std::string> value) {
  VTRecordingSegmentRef segment;
  {
    std::lock_guard lock(mutex_);
    userIdentifier_ = value;
    segment = activeRecordingSegment_;
  }
  if (segment) segment->setUserIdentifier(std::move(value));
}

#define VT_ACCESSORS(Type, name, Name)    \
  Type VTSession::name() const {          \
    std::lock_guard lock(mutex_);         \
    return name##_;                       \
  }                                       \
  void VTSession::set##Name(Type value) { \
    std::lock_guard lock(mutex_);         \
    name##_ = std::move(value);           \
  }

VT_ACCESSORS(bool, sendingOffline, SendingOffline)
VT_ACCESSORS(bool, isManipulatingSegments, IsManipulatingSegments)
VT_ACCESSORS(bool, hasPrivacyFlagBeenRaised, HasPrivacyFlagBeenRaised)
VT_ACCESSORS(std::int32_t, state, State)
VT_ACCESSORS(std::shared_ptr<VTModelSessionSettings>, sessionSettings, SessionSettings)
VT_ACCESSORS(std::optional<std::string>, key, Key)
VT_ACCESSORS(std::vector<VTRecordingSegmentRef>, recordingSegments, RecordingSegments)
VT_ACCESSORS(VTRecordingSegmentRef, activeRecordingSegment, ActiveRecordingSegment)
VT_ACCESSORS(std::optional<std::string>, webUserAgent, WebUserAgent)
VT_ACCESSORS(std::optional<phone::Date>, startDate, StartDate)
VT_ACCESSORS(std::optional<phone::Date>, endDate, EndDate)
VT_ACCESSORS(std::int64_t, sessionDuration, SessionDuration)
VT_ACCESSORS(std::shared_ptr<VTSnapshot>, lastRenderedSnapshot, LastRenderedSnapshot)
VT_ACCESSORS(VTModelEventRef, crashReport, CrashReport)
VT_ACCESSORS(std::function<void(bool)>, sendOfflineCompletionBlock, SendOfflineCompletionBlock)
#undef VT_ACCESSORS

std::optional<std::string> VTSession::userIdentifier() const {
  std::lock_guard lock(mutex_);
  return userIdentifier_;
}

}  // namespace vistrel

namespace vistrel {

void VTSession::encodeWithCoder(phone::Dictionary& coder) const {
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    auto settings = sessionSettings();
    if (settings) coder.set("sessionSettings", settings->archivedValue());
    if (auto v = key()) coder.set("key", *v);
    coder.set("state", state());
    if (auto v = userIdentifier()) coder.set("userIdentifier", *v);
    if (auto v = webUserAgent()) coder.set("webUserAgent", *v);
    // Segments already on the server are left out: an offline send skips them anyway, and a session
    // saved after every segment would otherwise write all of its history again each time.
    phone::Array segments;
    for (const auto& s : recordingSegments()) {
      if (s && !(s->videoRecordingSent() && s->allAnalyticsEventsSent())) segments.push_back(s->archivedValue());
    }
    coder.set("recordingSegments", segments);
    if (auto v = startDate()) coder.set("startDate", *v);
    if (auto v = endDate()) coder.set("endDate", *v);
    coder.set("sessionDuration", sessionDuration());
    coder.set("hasPrivacyFlagBeenRaised", hasPrivacyFlagBeenRaised());
  });
}

phone::Value VTSession::archivedValue() const {
  phone::Dictionary coder;
  coder.set("$class", "VTSession");
  encodeWithCoder(coder);
  return coder;
}

std::shared_ptr<VTSession> VTSession::initWithCoder(const phone::Value& value) {
  if (!VTArchive::isArchiveOfClass(value, "VTSession")) return nullptr;
  const phone::Dictionary& c = value.dictionary();
  auto settings = VTModelSessionSettings::initWithCoder(c.get("sessionSettings"));
  if (!settings) return nullptr;
  auto s = std::make_shared<VTSession>();
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    s->setSessionSettings(settings);
    s->setKey(VTArchive::stringForKey(c, "key"));
    s->setState(static_cast<std::int32_t>(VTArchive::integerForKey(c, "state")));
    s->setUserIdentifier(VTArchive::stringForKey(c, "userIdentifier"));
    s->setWebUserAgent(VTArchive::stringForKey(c, "webUserAgent"));
    std::vector<VTRecordingSegmentRef> segments;
    for (const auto& item : c.get("recordingSegments").array()) {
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
