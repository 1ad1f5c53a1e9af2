/*
 * Decides, on each tick of a display link, what the recording does next. A tick passes a row of
 * gates and then does at most one thing: follow a screen transition, rotate the session's segment,
 * take a snapshot or repeat the last one. The time of the last snapshot or rotation both limits
 * the frame rate and measures how long the screen has been idle. Frame rate and segment lengths
 * are adjusted from the session's settings, and start() has to run before ticks arrive.
 */
#include "src/capture/VTSnapshotTicker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/RunLoop.h"
#include "platform/quartz/CAMediaTiming.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSnapshotPipeline.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"
#include "src/session/VTSessionEnvironment.h"
#include "src/wireframe/VTScreenWireframe.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTSnapshotTicker";
constexpr std::int64_t kDefaultFramerate = 1;
constexpr std::int64_t kDefaultMinSegmentLength = 15;
constexpr std::int64_t kDefaultIdleTresholdTime = 3;
constexpr std::int64_t kDefaultMaxSegmentLength = 120;
constexpr std::int64_t kShortestMaxSegmentLength = 10;  // seconds
constexpr double kReplicationInterval = 4.0;
// Above the default frame rate, so a transition is noticed within about 50 ms while
// displayLinkTick holds snapshots back to the frame rate. It is also the ceiling: a tick takes at
// most one snapshot.
constexpr int kTicksPerSecond = 20;

// Truncates toward zero, saturating instead of overflowing on absurd settings.
std::int64_t truncated(double value) {
  // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
  // leave first. The bound 9.2e18 lies just below 2^63, about 9.223e18.
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::atomic<VTSnapshotTicker::SnapshotObserver> gSnapshotObserver{nullptr};

}  // namespace

void VTSnapshotTicker::registerMethods(phone::Class& cls) {
  // The display link finds the tick by this name, so it must match the selector in start().
  cls.addMethod<&VTSnapshotTicker::displayLinkTick>("displayLinkTick:");
}

VTSnapshotTicker::VTSnapshotTicker() {
  setFramerate(kDefaultFramerate);
  setMinSegmentLength(kDefaultMinSegmentLength);
  setIdleTresholdTime(kDefaultIdleTresholdTime);
  setMaxSegmentLength(kDefaultMaxSegmentLength);
  setLastSnapshotRenderingMethod(0);
}

void VTSnapshotTicker::setSnapshotObserver(SnapshotObserver observer) {
  gSnapshotObserver.store(observer);
}

VTSnapshotTicker& VTSnapshotTicker::shared() {
  // Held by a shared pointer so the display link can retain its target; never freed.
  static std::shared_ptr<VTSnapshotTicker>* ticker =
      new std::shared_ptr<VTSnapshotTicker>(std::make_shared<VTSnapshotTicker>());
  return **ticker;
}

// A proposal below 1 keeps the current value, and the default serves only when that is not
// positive either: current 5 and proposed 0 give 5, while current 0, proposed -1 and default 1
// give 1.
std::int64_t VTSnapshotTicker::moreThanZero(std::int64_t current, std::int64_t proposed,
                                            std::int64_t defaultValue) {
  if (proposed >= 1) return proposed;
  if (current > 0) return current;
  return defaultValue;
}

void VTSnapshotTicker::setFramerate(std::int64_t value) {
  framerate_.store(moreThanZero(framerate_.load(), value, kDefaultFramerate));
}

void VTSnapshotTicker::setMinSegmentLength(std::int64_t value) {
  minSegmentLength_.store(moreThanZero(minSegmentLength_.load(), value, kDefaultMinSegmentLength));
}

void VTSnapshotTicker::setIdleTresholdTime(std::int64_t value) {
  idleTresholdTime_.store(moreThanZero(idleTresholdTime_.load(), value, kDefaultIdleTresholdTime));
}

void VTSnapshotTicker::start() {
  VTHelper::guardedVoid(kClass, "start", [this] {
    reset();
    // Setup may run more than once; one link at a time.
    if (displayLink_) displayLink_->invalidate();
    displayLink_ = phone::CADisplayLink::displayLinkWithTarget(shared_from_this(),
                                                               phone::sel_registerName("displayLinkTick:"));
    displayLink_->setPreferredFramesPerSecond(kTicksPerSecond);
    // The common modes keep ticks coming during scrolling, when the main run loop leaves its
    // default mode.
    displayLink_->addToRunLoop(phone::RunLoop::main(), "kCFRunLoopCommonModes");
    started_.store(true);
  });
}

void VTSnapshotTicker::reset() {
  std::int64_t rate = framerate_.load();
  // Dated back by one frame interval so that the next tick is already due; at rate 2 that is half
  // a second ago.
  lastBlockExecutionTime_.store(phone::CACurrentMediaTime() - 1.0 / static_cast<double>(rate > 0 ? rate : 1));
  rotateSegmentOnEarliestConvenientMoment_.store(false);
  // A new segment has no snapshot yet: a method of an earlier segment (or session) is no reason to close it.
  lastSnapshotRenderingMethod_.store(0);
}

void VTSnapshotTicker::adjustToSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings) {
  if (!settings) return;
  VTHelper::guardedVoid(kClass, "adjustToSessionSettings:", [&] {
    // A rate below 1 truncates to 0, which setFramerate turns down, keeping the present rate.
    setFramerate(truncated(settings->framerate()));
    double bitrate = settings->bitrate();
    // The fallback 78.125 equals a bit rate of 80000. Higher rates give shorter segments: 1024000
    // makes 1000 kilobits, hence 80000 / 1000 = 80 seconds.
    double kilobits = bitrate > 0 ? bitrate / 1024.0 : 78.125;
    // A very high bit rate would make segments of 0 seconds: one upload per tick.
    setMaxSegmentLength(std::max<std::int64_t>(truncated(80000.0 / kilobits), kShortestMaxSegmentLength));
    // A fifth of the maximum, capped at 90: a maximum of 80 gives 16, while 1024 gives 204 and is
    // cut to 90.
    std::int64_t minimum = maxSegmentLength_.load() / 5;
    setMinSegmentLength(minimum > 90 ? 90 : minimum);
  });
}

std::string VTSnapshotTicker::description() const {
  return "Ticker params:\n  framerate = " + std::to_string(framerate()) +
         "\n  min segment length = " + std::to_string(minSegmentLength()) +
         "\n  max segment length = " + std::to_string(maxSegmentLength()) +
         "\n  idle treshold time = " + std::to_string(idleTresholdTime());
}

bool VTSnapshotTicker::effectiveForceRegularFramerate() const {
  return forceRegularFramerate() || currentTickSnapshotRenderingMethod() == VTSnapshotRenderingMethodMetal;
}

// Returns 0 when no segment is open, so the length checks do not ask for a rotation then.
double VTSnapshotTicker::activeSegmentAge(const std::shared_ptr<VTSession>& session,
                                          double currentTime) const {
  auto segment = session ? session->activeRecordingSegment() : nullptr;
  return segment ? currentTime - segment->startTime() : 0;
}

// When this is false, displayLinkTick returns without moving lastBlockExecutionTime, so the frame
// stays due and the next tick tries again. When true, there was a session with an open segment,
// which the rest of the tick relies on.
bool VTSnapshotTicker::isTechnicalyReadyForSnapshot() const {
  if (!VTHelper::mainWindow()) return false;
  auto controller = VTRecordingState::shared();
  auto session = controller->activeSession();
  if (!session || session->isManipulatingSegments()) return false;
  if (controller->isRenderingSnapshot()) return false;
  if (!session->activeRecordingSegment()) return false;
  return !VTScreenWireframe::isCapturingInProgress();
}

void VTSnapshotTicker::takeSnapshot() {
  // Stored before the pipeline runs, so time spent there counts towards the frame interval instead
  // of adding to it.
  lastBlockExecutionTime_.store(phone::CACurrentMediaTime());
  // The segment's first snapshot decides what the segment shows, also when the method changed since it began.
  if (lastSnapshotRenderingMethod() == 0) {
    auto session = VTRecordingState::shared()->activeSession();
    if (auto segment = session ? session->activeRecordingSegment() : nullptr)
      segment->setRenderingMethod(currentTickSnapshotRenderingMethod());
  }
  VTSnapshotPipeline::takeScreenSnapshot();
  // Has to come after the check for 0 above, which marks a segment without a snapshot. From here
  // on, a different method makes displayLinkTick rotate the segment.
  lastSnapshotRenderingMethod_.store(currentTickSnapshotRenderingMethod());
  if (SnapshotObserver observer = gSnapshotObserver.load()) observer();
  // Left set, these flags would cause a new frame at each due tick even on a still screen.
  VTChangesDetector::resetHasChanged();
  VTChangesDetector::resetAnimationChanged();
}

void VTSnapshotTicker::takeSnapshotAndCheckSegmentLength(const std::shared_ptr<VTSession>& session,
                                                         double currentTime) {
  takeSnapshot();
  // Only marks the segment as old enough; a later tick picks the moment to cut. With a minimum of
  // 15, a snapshot at age 16 sets the mark.
  if (activeSegmentAge(session, currentTime) > static_cast<double>(minSegmentLength()))
    rotateSegmentOnEarliestConvenientMoment_.store(true);
}

void VTSnapshotTicker::replicateLastSnapshot(const std::shared_ptr<VTSession>& session, double currentTime) {
  // lastBlockExecutionTime is left alone on purpose of the idle count: a repeated picture is no
  // activity, so the idle time keeps growing and can still trigger a rotation.
  lastSnapshotReplocationTime_.store(currentTime);
  if (session) session->replicateLastRenderedSnapshot();
}

void VTSnapshotTicker::processScreenTransition() {
  auto session = VTRecordingState::shared()->activeSession();
  if (VTChangesDetector::isInTransition()) {
    // exchange returns the old value, so only the first tick of a transition goes on to end the
    // segment.
    if (isProcessingCurrentTransition_.exchange(true)) return;
    // A segment without a snapshot yet would close without a picture; it waits out the transition instead.
    if (session && lastSnapshotRenderingMethod() != 0) session->endActiveRecordingSegment();
    return;
  }
  isProcessingCurrentTransition_.store(false);
  // Without this, didTransition would send each following tick back here and no snapshot would be
  // taken.
  VTChangesDetector::resetDidTransition();
  // A segment begun during the transition (a session that started then) has nothing to close yet.
  if (session && !session->activeRecordingSegment()) session->startNewRecordingSegment();
}

namespace {

// A segment whose last snapshot was dropped (a new rendering method) has nothing to repeat: without a
// frame of its own it would upload a video with no picture while the screen stays still.
bool needsFirstFrame(const std::shared_ptr<VTSession>& session) {
  return session && session->activeRecordingSegment() && !session->lastRenderedSnapshot();
}

}  // namespace

void VTSnapshotTicker::displayLinkTick(phone::CADisplayLink*) {
  VTHelper::guardedVoid(kClass, "displayLinkTick:", [this] {
    auto controller = VTRecordingState::shared();
    if (!controller->isRecording()) return;
    if (controller->hasBeenRecentMemoryWarning()) return;
    currentTickSnapshotRenderingMethod_.store(controller->effectiveSnapshotRenderingMethod());
    // Placed ahead of the rate check, so transitions are followed at tick rate rather than at the
    // frame rate.
    if (VTChangesDetector::isInTransition() || VTChangesDetector::didTransition()) {
      processScreenTransition();
      return;
    }
    auto session = controller->activeSession();
    const double now = phone::CACurrentMediaTime();
    const std::int64_t rate = framerate();
    // At rate 2 with the last action at 10.0, ticks up to and including 10.5 return here.
    if (rate >= 1 && lastBlockExecutionTime() + 1.0 / static_cast<double>(rate) >= now) return;
    if (!isTechnicalyReadyForSnapshot()) return;

    const std::uint64_t method = currentTickSnapshotRenderingMethod();
    const std::uint64_t lastMethod = lastSnapshotRenderingMethod();
    if (lastMethod != 0 && lastMethod != method) {
      lastBlockExecutionTime_.store(now);
      // Recording the new method before rotating keeps the next due tick from seeing the same
      // difference and rotating again.
      lastSnapshotRenderingMethod_.store(method);
      session->rotateRecordingSegmentWithResetingLastSnapshot(true);
      return;
    }

    const double last = lastBlockExecutionTime();
    const double age = activeSegmentAge(session, now);
    // The hard limit: past the maximum length the segment is cut whatever the screen is doing.
    if (age > static_cast<double>(maxSegmentLength())) {
      lastBlockExecutionTime_.store(now);
      session->rotateRecordingSegment();
      return;
    }

    const double idle = now - last;
    // The soft limit: a segment past its minimum waits for a quiet moment. With a threshold of 3
    // and the last action at 20.0, that is the first due tick after 23.0. A forced frame rate
    // keeps the idle time short, so it does not wait for quiet.
    if (rotateSegmentOnEarliestConvenientMoment() &&
        (forceRegularFramerate() || idle > static_cast<double>(idleTresholdTime()) ||
         VTChangesDetector::usesIntractableViews())) {
      rotateSegmentOnEarliestConvenientMoment_.store(false);
      lastBlockExecutionTime_.store(now);
      session->rotateRecordingSegment();
      return;
    }

    VTChangesDetector::processContentChange();
    if (effectiveForceRegularFramerate() ||
        (method == VTSnapshotRenderingMethodNative && VTChangesDetector::usesIntractableViews()) ||
        VTChangesDetector::hasChanged() || VTChangesDetector::animationChanged() ||
        needsFirstFrame(session)) {
      takeSnapshotAndCheckSegmentLength(session, now);
      return;
    }

    // Both clocks must pass 4 seconds: after a snapshot at 10.0 the first repeat comes just after
    // 14.0 and, on a still screen, the next just after 18.0, since a repeat resets only its own
    // clock.
    if (idle > kReplicationInterval && now - lastSnapshotReplocationTime() > kReplicationInterval)
      replicateLastSnapshot(session, now);
  });
}

}  // namespace vistrel
