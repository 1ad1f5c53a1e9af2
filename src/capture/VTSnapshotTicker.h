#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/quartz/CADisplayLink.h"
#include "platform/runtime/RuntimeClass.h"

namespace vistrel {

class VTModelSessionSettings;
class VTSession;

// The main loop of screen recording. A display link calls `displayLinkTick` about 20 times a second on
// the main thread; each tick decides whether to take a snapshot, repeat the last one, rotate the segment
// or do nothing. Snapshots are skipped while the change detector sees nothing new, and the last one is
// repeated at most every 4 seconds. All work runs on the main thread; the fields are atomics only so that
// readers elsewhere (setup from a bridge thread, tests) stay race-free.
class VTSnapshotTicker : public phone::Object {
  VT_RUNTIME_CLASS(VTSnapshotTicker, phone::Object)
 public:
  static void registerMethods(phone::Class& cls);
  // One instance, created on first use with frame rate 1, segment lengths 15 and 120 s, idle threshold 3 s.
  static VTSnapshotTicker& shared();
  // Told after every snapshot the ticker takes (the integrations listen); null for nobody.
  using SnapshotObserver = void (*)();
  static void setSnapshotObserver(SnapshotObserver observer);

  // Resets and starts the display link (20 per second, common modes). A second start replaces the link.
  void start();
  bool isStarted() const { return started_.load(); }
  // Next tick is due at once; a pending convenient rotation is dropped. Called for every new segment.
  void reset();
  // Frame rate and segment lengths from a new session's settings.
  void adjustToSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings);

  void displayLinkTick(phone::CADisplayLink* displayLink);

  // Guarded setters: a value below 1 keeps the current value when that is above 0, else the default.
  void setFramerate(std::int64_t value);
  void setMinSegmentLength(std::int64_t value);
  void setIdleTresholdTime(std::int64_t value);
  void setMaxSegmentLength(std::int64_t value) { maxSegmentLength_.store(value); }
  std::int64_t framerate() const { return framerate_.load(); }
  std::int64_t minSegmentLength() const { return minSegmentLength_.load(); }
  std::int64_t idleTresholdTime() const { return idleTresholdTime_.load(); }
  std::int64_t maxSegmentLength() const { return maxSegmentLength_.load(); }
  static std::int64_t moreThanZero(std::int64_t current, std::int64_t proposed, std::int64_t defaultValue);

  // True: snapshots on every due tick; false: only when something changed.
  bool forceRegularFramerate() const { return forceRegularFramerate_.load(); }
  void setForceRegularFramerate(bool value) { forceRegularFramerate_.store(value); }

  bool isProcessingCurrentTransition() const { return isProcessingCurrentTransition_.load(); }
  bool rotateSegmentOnEarliestConvenientMoment() const {
    return rotateSegmentOnEarliestConvenientMoment_.load();
  }
  double lastBlockExecutionTime() const { return lastBlockExecutionTime_.load(); }
  double lastSnapshotReplocationTime() const { return lastSnapshotReplocationTime_.load(); }
  std::uint64_t lastSnapshotRenderingMethod() const { return lastSnapshotRenderingMethod_.load(); }
  void setLastSnapshotRenderingMethod(std::uint64_t method) { lastSnapshotRenderingMethod_.store(method); }
  std::uint64_t currentTickSnapshotRenderingMethod() const {
    return currentTickSnapshotRenderingMethod_.load();
  }
  const phone::CADisplayLinkRef& displayLink() const { return displayLink_; }

  std::string description() const override;

  // The per-tick steps.
  void takeSnapshot();
  void processScreenTransition();
  bool isTechnicalyReadyForSnapshot() const;
  double activeSegmentAge(const std::shared_ptr<VTSession>& session, double currentTime) const;
  void takeSnapshotAndCheckSegmentLength(const std::shared_ptr<VTSession>& session, double currentTime);
  void replicateLastSnapshot(const std::shared_ptr<VTSession>& session, double currentTime);
  bool effectiveForceRegularFramerate() const;

  VTSnapshotTicker();

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> forceRegularFramerate_{false};
  std::atomic<bool> isProcessingCurrentTransition_{false};
  std::atomic<bool> rotateSegmentOnEarliestConvenientMoment_{false};
  std::atomic<std::int64_t> framerate_{0};
  std::atomic<std::int64_t> minSegmentLength_{0};
  std::atomic<std::int64_t> idleTresholdTime_{0};
  std::atomic<std::int64_t> maxSegmentLength_{0};
  std::atomic<double> lastBlockExecutionTime_{0};
  std::atomic<double> lastSnapshotReplocationTime_{0};
  std::atomic<std::uint64_t> lastSnapshotRenderingMethod_{0};
  std::atomic<std::uint64_t> currentTickSnapshotRenderingMethod_{0};
  // Main thread only.
  phone::CADisplayLinkRef displayLink_;
};

}  // namespace vistrel
