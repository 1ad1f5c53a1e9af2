#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace phone {

class Timer;

// One display-refresh callback: `timestamp` is the media time of this frame, `targetTimestamp` the
// time of the next frame at the source's rate, `duration` one refresh of the display.
struct FrameTick {
  double timestamp = 0;
  double targetTimestamp = 0;
  double duration = 0;
};

// A display-refresh callback registered with the main run loop (the base of display links).
// The display refreshes kMaximumFramesPerSecond times a second; a source fires every n-th refresh so
// that its rate is the closest one not above its preferred rate (0: every refresh).
class FrameSource {
 public:
  void setPreferredFramesPerSecond(int fps);
  int preferredFramesPerSecond() const;
  void setPaused(bool paused);
  bool isPaused() const;
  // Stops for good; the callback is released.
  void invalidate();
  bool isValid() const;

  FrameSource(int fps, std::function<void(const FrameTick&)> callback);

 private:
  friend class RunLoop;
  int fps_;
  bool paused_ = false;
  bool valid_ = true;
  std::int64_t nextRefresh_ = -1;  // refresh index of the next call; -1 until placed
  std::function<void(const FrameTick&)> callback_;
};

// The main thread's run loop: serves the main dispatch queue, timers and frame sources, in time order.
// On the virtual clock, running moves the clock from one due item to the next (after letting queued work
// finish), so runFor(60) with a 20-per-second frame source makes exactly 1200 calls, instantly. On the
// real clock it waits. Run it only on the main thread.
class RunLoop {
 public:
  static constexpr int kMaximumFramesPerSecond = 60;

  static RunLoop& main();

  // Runs for `seconds` of Clock time.
  void runFor(double seconds);
  // Runs until `done()` (checked after every item) or `timeoutSeconds` of Clock time passed; returns done().
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // One turn of the loop: serves what is due now; when nothing is, moves on (virtual clock) or waits
  // (real clock) to the next timer, frame or delayed work and serves that. Returns whether anything
  // ran; false at once when nothing is scheduled.
  bool runOnce();

  std::shared_ptr<FrameSource> addFrameSource(int preferredFramesPerSecond,
                                              std::function<void(const FrameTick&)> callback);

  // Used by DispatchQueue::main() and Timer; callable from any thread.
  void enqueue(std::function<void()> work);
  void addTimer(std::shared_ptr<Timer> timer);
  // Serves the main dispatch queue only; returns whether anything ran.
  bool serveMainQueue();
  bool hasQueuedWork() const;
  // Invalidates every timer and drops queued main-queue work (tests, between cases). Frame sources
  // stay: their owners (display links of long-lived objects) pause or invalidate them themselves.
  void removeTimersAndQueuedWork();

 private:
  friend class FrameSource;
  RunLoop() = default;
  // Runs due timers, frames and main-queue work; returns whether anything ran.
  bool serveDue();
  std::optional<double> nextDeadline();
  void waitUntilReal(double deadline);
  bool fireTimers(double now);
  bool fireFrames(double now);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t timerSeq_ = 0;
  std::multimap<std::pair<double, std::uint64_t>, std::shared_ptr<Timer>> timers_;
  std::vector<std::shared_ptr<FrameSource>> frames_;
  std::uint64_t wakeups_ = 0;
  std::atomic<std::uint64_t> served_{0};  // main-queue items run so far
};

}  // namespace phone
