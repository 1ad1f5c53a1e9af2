#pragma once

#include <atomic>
#include <mutex>

#include "platform/foundation/Date.h"

namespace phone {

// The one source of time: wall-clock dates and the monotonic media time (seconds, like the display
// clock). Real in a host; virtual in tests and the demo, where the run loop moves it forward, so a
// 2-second debounce runs in microseconds and never flakes. Thread-safe.
class Clock {
 public:
  static Clock& shared();

  Date now() const;
  // Monotonic seconds; the real reading is the system's monotonic clock (seconds since boot).
  double mediaTime() const;
  bool isVirtual() const { return virtual_.load(std::memory_order_acquire); }

  // Virtual time starting at `start` with the media time at `mediaStart` (non-zero, so "never"
  // checks against 0 behave as on a device that has been up a while). Switch while the queues are idle:
  // delayed dispatch work still waiting for its deadline is dropped.
  static void useVirtual(Date start, double mediaStart = 1000.0);
  static void useReal();

  // Virtual clock only (ignored on the real one): moves time forward by `seconds` (or to `mediaTime`,
  // never backwards) and hands due delayed dispatch work to its queues.
  void advance(double seconds);
  void advanceTo(double mediaTime);

 private:
  Clock() = default;

  // Writers change the virtual time under m_ and publish its two readings, so that readers (every
  // tracked event reads the date) take no lock.
  void publishLocked();

  std::atomic<bool> virtual_{false};
  mutable std::mutex m_;
  double virtualMedia_ = 0;
  double mediaStart_ = 0;
  Date dateStart_;
  std::atomic<double> publishedMedia_{0};
  std::atomic<double> publishedDate_{0};
};

}  // namespace phone
