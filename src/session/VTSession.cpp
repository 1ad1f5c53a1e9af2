/*
 * Runs a session as a chain of video segments, each closed, archived and uploaded while the next
 * may already be recording. Snapshots and events go to the active segment, and the scaling helpers
 * read its ratio, so they yield zero without one. Starting, rotating, ending and sending all close
 * a segment through finishRecordingSegment, which links the video writer, the archive, the
 * analytics flush and the upload by completions. The fields sit behind one recursive mutex. The
 * asynchronous steps use shared_from_this, so a session must be owned by a shared_ptr.
 */
#include "src/session/VTSession.h"

#include <cmath>
#include <cstdio>
#include <set>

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

// Grows the rectangle outward to whole pixels by flooring the near edges and ceiling the far ones.
// Origin (10.4, 20.6) with size 30.2 by 5 has edges 10, 20, 41 and 26 afterwards, so the size
// becomes 31 by 6. Rounding origin and size separately would stop at 20 + 5 = 25, short of the
// real edge at 25.6.
phone::Rect integral(phone::Rect r) {
  if (r.isNull()) return r;
  r = r.standardized();
  double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
  return phone::Rect(x0, y0, x1 - x0, y1 - y0);
}

// The origin is scaled along with the size, which moves the whole rectangle into the other
// coordinate space: at ratio 0.5, (20, 40, 100, 60) becomes (10, 20, 50, 30).
phone::Rect scaled(phone::Rect r, double ratio) {
  return phone::Rect(r.origin.x * ratio, r.origin.y * ratio, r.size.width * ratio, r.size.height * ratio);
}

std::string textOrNull(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}

std::string dateText(const std::optional<phone::Date>& d) {
  return d ? phone::Value(*d).description() : "(null)";
}

// The completion is queued even when the caller is already on the main thread, so it does not run
// inside the call that reports the result.
void callOnMain(std::function<void(bool)> completion, bool result) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion = std::move(completion), result] { completion(result); });
}

}  // namespace

VTSession::VTSession() = default;

// The settings object stays shared with the caller, who therefore sees the key set on it here. An
// absent key is passed on as well.
VTSession::VTSession(std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key)
    : sessionSettings_(std::move(sessionSettings)), key_(std::move(key)) {
  // Every request about this session, its segments' included, goes out under the key it started with.
  if (sessionSettings_) sessionSettings_->setApiKey(key_);
}

VTSession::~VTSession() = default;

std::shared_ptr<VTSession> VTSession::initWithSessionSettings(
    std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key) {
  return std::make_shared<VTSession>(std::move(sessionSettings), std::move(key));
}

// The start date is set before the first segment is made, because that segment takes its offset
// from the session clock. A date that an earlier clock query had set is replaced. A segment that
// is already active is kept.
void VTSession::markSessionStart() {
  VTCacheManager::setSessionLive(sessionID(), true);
  setState(VTSessionState::Started);
  setStartDate(phone::Clock::shared().now());
  auto settings = sessionSettings();
  if (settings && settings->shouldRecordVideo() && !activeRecordingSegment()) startNewRecordingSegment();
}

// The duration comes from its own clock reading, so it can differ slightly from end date minus
// start date. Without a start date the clock query sets one and the duration is 0.
void VTSession::markSessionFinished() {
  setState(VTSessionState::Finished);
  setSessionDuration(currentSessionTimeMiliseconds());
  setEndDate(phone::Clock::shared().now());
}

std::int64_t VTSession::currentSessionTimeMiliseconds() {
  phone::Date now = phone::Clock::shared().now();
  // The check and the assignment share one lock, so two threads asking first cannot each install a
  // start date.
  std::lock_guard lock(mutex_);
  if (!startDate_) {
    startDate_ = now;
    return 0;
  }
  // The cast drops the fraction: 1.2349 seconds after the start gives 1234.
  return static_cast<std::int64_t>(now.timeIntervalSince(*startDate_) * 1000);
}

phone::MediaTime VTSession::currentSessionTime() {
  return phone::MediaTime::make(currentSessionTimeMiliseconds(), 1000);
}

// Empty when the session has no settings.
std::string VTSession::sessionID() const {
  auto settings = sessionSettings();
  return settings ? settings->sessionID() : std::string();
}

std::optional<std::string> VTSession::activeRecordingSegmentID() const {
  auto segment = activeRecordingSegment();
  if (!segment) return std::nullopt;
  return segment->segmentID();
}

// Answers from the settings alone, so it can be true while no segment is active.
bool VTSession::isRecordingVideo() const {
  auto settings = sessionSettings();
  return settings && settings->shouldRecordVideo();
}

bool VTSession::shouldSendAnalyticsEvents() const {
  auto settings = sessionSettings();
  return settings && settings->shouldSendAnalyticsEvents();
}

// The snapshot is remembered even without an active segment, because replicateLastRenderedSnapshot
// and the closing frame of a segment reuse it later.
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

// Without an active segment the event is dropped; only crash reports are held back for a later
// segment.
void VTSession::trackEvent(VTModelEventRef event) {
  if (auto segment = activeRecordingSegment()) segment->addEvent(std::move(event));
}

void VTSession::trackAnalyticsEvent(VTModelEventRef event) {
  if (auto segment = activeRecordingSegment()) segment->addAnalyticsEvent(std::move(event));
}

void VTSession::trackEventInBothLists(VTModelEventRef event) {
  if (auto segment = activeRecordingSegment()) segment->addEventToBothLists(std::move(event));
}

// A report that arrives between segments is parked in a single slot, where a later one replaces
// it. startNewRecordingSegment moves it into the next segment.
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
    // Both events below share this one reading of the session clock, so they carry the same time.
    std::int64_t t = currentSessionTimeMiliseconds();
    phone::Date now = phone::Clock::shared().now();
    if (auto orientation = env->makeOrientationEvent(t, env->statusBarOrientation(), now))
      orientation->trackEvent();
    if (env->isKeyboardShown()) {
      // Scaling comes before rounding, so that the result is whole in video pixels. The ratio is
      // read from the active segment, which must be in place by now or the frame collapses to
      // zero.
      phone::Rect frame = integral(scaled(env->currentKeyboardFrame(), videoScaleRatio()));
      if (auto keyboard = env->makeKeyboardEvent(t, now, "change", frame)) keyboard->trackEvent();
    }
  });
}

phone::Size VTSession::videoSize() const {
  auto segment = activeRecordingSegment();
  return segment ? segment->videoSize() : phone::Size{};
}

// Zero means that there is no active segment, so a caller that divides by the ratio has to check
// it first.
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
        // The view may have no frame in the main window, and then the result is the zero
        // rectangle, the same value that is given to the guard as its fallback.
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
  // An unknown window size counts as unchanged, so a missing window does not look like a resize.
  if (!size) return true;
  phone::Size initial = segment->initialWindowSize();
  // The comparison is exact. A rotation that swaps width and height, say 390 by 844 to 844 by 390,
  // counts as a resize.
  return initial.width == size->width && initial.height == size->height;
}

// Closes the active segment, if there is one, and puts a new one in its place. The new segment
// records at once; its server settings arrive later through the fetch completion.
void VTSession::startNewRecordingSegment() {
  // A session whose recording the server refused records no video, whatever asks for a segment.
  if (!isRecordingVideo()) return;
  setIsManipulatingSegments(true);
  VTHelper::guardedVoid(kClass, "startNewRecordingSegment", [&] {
    auto self = std::static_pointer_cast<VTSession>(shared_from_this());
    std::weak_ptr<VTSession> weakSelf = self;
    // This has to come before the active segment is replaced, because finishRecordingSegment
    // appends the closing frame to whichever segment is active.
    if (auto previous = activeRecordingSegment()) {
      finishRecordingSegment(previous, [weakSelf](bool) {
        if (auto s = weakSelf.lock()) s->saveSession();
      });
    }
    phone::Date start = phone::Clock::shared().now();
    phone::MediaTime offset = currentSessionTime();
    // The index is the length of the list before the new segment joins it: 0 for the first, 2 when
    // two are already listed.
    auto index = static_cast<std::int64_t>(recordingSegments().size());
    auto settings = sessionSettings();
    auto segment = VTRecordingSegment::initWithSessionSettings(
        settings ? settings->initialSettingsCopy() : nullptr, offset, start, index);
    VTSessionEnvironment::shared()->resetSnapshotTicker();
    // The session is held weakly, so a slow answer does not keep it alive, while the segment is
    // held strongly because its settings are read here. The ids move from the segment's own
    // settings copy into the session's settings, and broadcastSid then hands the session id on to
    // the other segments.
    segment->fetchRecordingInitWithCompletionBlock([weakSelf, segment](bool ok) {
      auto s = weakSelf.lock();
      if (!ok || !s) return;
      auto sessionSettings = s->sessionSettings();
      auto segmentSettings = segment->sessionSettings();
      if (!sessionSettings || !segmentSettings) return;
      sessionSettings->addRid(segmentSettings->rid());
      sessionSettings->addSid(segmentSettings->sid());
      s->broadcastSid();
      // Only a session of the key now in use is one the next check may continue.
      if (s->key() == VTSessionEnvironment::shared()->apiKey())
        VTCacheManager::cacheInitialSessionSettings(sessionSettings);
    });
    // A user identifier set before this segment existed is passed on here; setUserIdentifier
    // reaches only the segment that is active at the time.
    if (auto uid = userIdentifier()) segment->setUserIdentifier(uid);
    {
      // The list and the active segment change under one lock, so no other thread can take the
      // lock between the two and find an active segment that is not listed.
      std::lock_guard lock(mutex_);
      auto list = recordingSegments_;
      list.push_back(segment);
      recordingSegments_ = std::move(list);
      activeRecordingSegment_ = segment;
    }
    // Runs after the new segment has become active, since the keyboard frame is scaled with that
    // segment's ratio.
    recordDeviceOrientationEventAtZeroTime(true);
    // The slot is cleared after the handover, so the next segment does not receive the same report
    // again.
    if (auto crash = crashReport()) {
      segment->addCrashReport(crash);
      setCrashReport(nullptr);
    }
    // Listed in the archive from its first frame on, so that a kill mid-segment leaves a video the next
    // launch can still send.
    saveSession();
  });
  setIsManipulatingSegments(false);
}

void VTSession::forceStartNewRecordingSegment() {
  startNewRecordingSegment();
}

// Closes the active segment without starting another. The closed one stays in the list, so
// allUploaded and the archive still take it into account.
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
  // Cleared only after finishRecordingSegment has used the active segment for the closing frame.
  // It stands outside the guarded block, so it does not depend on that block reaching its end.
  setActiveRecordingSegment(nullptr);
  setIsManipulatingSegments(false);
}

void VTSession::rotateRecordingSegment() {
  rotateRecordingSegmentWithResetingLastSnapshot(false);
}

// Appends the last picture to the outgoing segment, then lets startNewRecordingSegment close it
// and open the next.
void VTSession::rotateRecordingSegmentWithResetingLastSnapshot(bool resetLastSnapshot) {
  setIsManipulatingSegments(true);
  VTHelper::guardedVoid(kClass, "rotateRecordingSegmentWithResetingLastSnapshot:", [&] {
    auto segment = activeRecordingSegment();
    auto snapshot = lastRenderedSnapshot();
    if (segment && snapshot) segment->addSnapshot(snapshot, currentSessionTime());
    // Must follow the append above, which still needs the snapshot. Once it is cleared,
    // finishRecordingSegment finds none and adds no further closing frame.
    if (resetLastSnapshot) setLastRenderedSnapshot(nullptr);
    startNewRecordingSegment();
  });
  // startNewRecordingSegment returns before touching the flag when the session records no video,
  // so it is cleared here too.
  setIsManipulatingSegments(false);
}

// Closes the video, then flushes analytics events and uploads, each step started by the completion
// of the one before. The completion block gets true only if the upload succeeded; a failed video
// still has its events flushed but reports false.
void VTSession::finishRecordingSegment(VTRecordingSegmentRef segment,
                                       std::function<void(bool)> completionBlock) {
  bool started = VTHelper::guarded(
      kClass, "finishRecordingSegment:completionBlock:",
      [&] {
        if (!segment) return false;
        phone::Date end = phone::Clock::shared().now();
        auto snapshot = lastRenderedSnapshot();
        auto active = activeRecordingSegment();
        // The last picture is repeated at the current time, so the video runs up to the moment of
        // closing. It goes to the active segment, so callers pass that segment and replace it only
        // afterwards.
        if (snapshot && active) active->addSnapshot(snapshot, currentSessionTime());
        auto self = std::static_pointer_cast<VTSession>(shared_from_this());
        // Until its send is over the segment keeps its events in memory; the saves after a failed send
        // move them to disk.
        segment->setSpillable(false);
        // The strong references keep the session and the segment alive until the chain ends, even
        // if the owner has let go of the session.
        segment->finishWritingVideoWithEndTimestamp(end, [self, segment, completionBlock](bool ok) {
          auto flushAndUpload = [segment, completionBlock, ok] {
            // The result of the flush is ignored: events that could not be sent do not hold back
            // the video. allUploaded still sees them as unsent.
            segment->flushAnalyticsEventsWithCompletionBlock([segment, completionBlock, ok](bool) {
              if (!ok) {
                segment->setSpillable(true);
                if (completionBlock) completionBlock(false);
                return;
              }
              segment->uploadSegmentWithCompletionBlock([segment, completionBlock](bool uploaded) {
                segment->setSpillable(true);
                if (completionBlock) completionBlock(uploaded);
              });
            });
          };
          // Without a finished video there is nothing new to archive first, so the save is
          // skipped.
          if (!ok) return flushAndUpload();
          // The finished segment (end date, complete video) is on disk before anything is sent: a kill
          // before the server's answer must find it whole at the next launch.
          self->saveSessionWithCompletionBlock(flushAndUpload);
        });
        return true;
      },
      false);
  // Covers a null segment and a guarded block that did not reach its end. The completion still
  // arrives, so a caller waiting on it is not left hanging.
  if (!started) {
    if (segment) segment->setSpillable(true);
    callOnMain(std::move(completionBlock), false);
  }
}

// Gives the session's server id to the segments that do not yet have both ids. A segment with only
// one of the two still receives it.
void VTSession::broadcastSid() {
  auto settings = sessionSettings();
  if (!settings) return;
  auto sid = settings->sid();
  if (!sid) return;
  for (const auto& segment : recordingSegments()) {
    auto s = segment->sessionSettings();
    // A segment that got a recording may already be stored in that server session; moving it to another
    // one would store it twice (the server finds repeats only within a session).
    if (s && !(s->rid() && s->sid())) s->addSid(sid);
  }
}

void VTSession::filterInvalidSegments() {
  std::vector<VTRecordingSegmentRef> kept;
  std::set<std::string> seen;
  for (const auto& segment : recordingSegments()) {
    // Validity is tested before the id is recorded, so an invalid copy does not shut out a valid
    // one with the same id later in the list. Valid entries A, B, A become A, B, in their old
    // order.
    if (!segment || !segment->isSegmentValidForSending()) continue;
    // A segment listed twice (a damaged or hand-merged archive) is sent once.
    if (!seen.insert(segment->segmentID()).second) continue;
    kept.push_back(segment);
  }
  setRecordingSegments(std::move(kept));
}

// A segment counts only when both its video and its analytics events are sent. An empty list gives
// true.
bool VTSession::allUploaded() const {
  for (const auto& segment : recordingSegments()) {
    if (!segment->videoRecordingSent() || !segment->allAnalyticsEventsSent()) return false;
  }
  return true;
}

// Closes and uploads the last segment, then decides what stays in the cache. When there is nothing
// to record or close, the completion runs with true before this call returns.
void VTSession::sendSessionWithCompletionBlock(std::function<void(bool)> completionBlock) {
  setState(VTSessionState::Sending);
  auto segment = activeRecordingSegment();
  if (!isRecordingVideo() || !segment) {
    VTCacheManager::setSessionLive(sessionID(), false);
    if (completionBlock) completionBlock(true);
    return;
  }
  auto self = std::static_pointer_cast<VTSession>(shared_from_this());
  finishRecordingSegment(segment, [self, completionBlock](bool ok) {
    // The result covers only the last segment, while the cache may go only when the whole list is
    // sent. If segment 0 failed earlier and segment 1 succeeds now, the session is saved again and
    // still becomes Sent.
    if (self->allUploaded()) {
      self->removeSessionCache();
    } else {
      self->saveSession();
    }
    // From now on what is left on disk is the cache's to send.
    VTCacheManager::setSessionLive(self->sessionID(), false);
    if (ok) self->setState(VTSessionState::Sent);
    if (completionBlock) completionBlock(ok);
  });
}

void VTSession::flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completionBlock) {
  if (auto segment = activeRecordingSegment()) {
    segment->flushAnalyticsEventsWithCompletionBlock(std::move(completionBlock));
  } else if (completionBlock) {
    completionBlock(true);
  }
}

// A connection that is not cellular is enough by itself. A cellular one also needs the settings to
// allow mobile data, and without settings the answer is no.
bool VTSession::canSendSession() const {
  auto env = VTSessionEnvironment::shared();
  if (!env->isInternetConnectionAvailable()) return false;
  if (!env->availableInternetConnectionIsCellular()) return true;
  auto settings = sessionSettings();
  return settings && settings->useMobileData();
}

void VTSession::saveSession() {
  saveSessionWithCompletionBlock(nullptr);
}

void VTSession::saveSessionWithCompletionBlock(std::function<void()> written) {
  // The result of the write is ignored and the callback runs either way. finishRecordingSegment
  // relies on this: a full disk must not stop the upload.
  VTCacheManager::sharedInstance()->saveSession(std::static_pointer_cast<VTSession>(shared_from_this()),
                                                [written](bool) {
                                                  if (written) written();
                                                });
}

void VTSession::removeSessionCache() {
  VTCacheManager::sharedInstance()->removeSavedSession(
      std::static_pointer_cast<VTSession>(shared_from_this()));
}

// The copy shares its segments with the original, so a change to a segment shows in both. The
// active segment, last snapshot, pending crash report, offline state and offline completion are
// not carried over.
std::shared_ptr<VTSession> VTSession::copy() const {
  auto c = std::make_shared<VTSession>();
  VTHelper::guardedVoid(kClass, "copyWithZone:", [&] {
    // Only the source is locked, which keeps the copied fields consistent with each other. The new
    // object is not yet known to another thread.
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
  // Built before the guarded block, because it is also the fallback text.
  std::string base = phone::Object::description();
  return VTHelper::guarded(
      kClass, "description",
      [&] {
        auto settings = sessionSettings();
        phone::Array segments;
        for (const auto& s : recordingSegments())
          segments.push_back(phone::Value(std::static_pointer_cast<phone::Object>(s)));
        // The longest use is the duration line: 20 characters of label, up to 20 for a 64-bit
        // number and the terminator make 41 of the 64 bytes.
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
  // The segment is called after the lock is released, so its code does not run while the session's
  // mutex is held.
  if (segment) segment->setUserIdentifier(std::move(value));
}

// Getters return copies, so a loop over recordingSegments() keeps its own list while another
// thread replaces the field. Each call locks by itself; a read followed by a write is not one
// step, and code that needs that takes the mutex directly.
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
VT_ACCESSORS(VTSessionState, state, State)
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
