#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace vistrel {

class VTModelSessionSettings;

// Paces the snapshots of the screen. This is the part the controller drives (start, frame-rate policy,
// session settings, reset); the per-tick capture decisions are built on top of it.
class VTSnapshotTicker {
 public:
  static VTSnapshotTicker& shared();

  void start();
  bool isStarted() const { return started_.load(); }
  // True: snapshots at the session's regular rate; false: adaptive.
  bool forceRegularFramerate() const { return forceRegularFramerate_.load(); }
  void setForceRegularFramerate(bool value) { forceRegularFramerate_.store(value); }
  // Takes the frame rate of a new session.
  void adjustToSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings);
  double framerate() const { return framerate_.load(); }
  // Forgets the pacing state, for a new recording segment.
  void reset();

 private:
  VTSnapshotTicker() = default;
  std::atomic<bool> started_{false};
  std::atomic<bool> forceRegularFramerate_{false};
  std::atomic<double> framerate_{0};
};

}  // namespace vistrel
