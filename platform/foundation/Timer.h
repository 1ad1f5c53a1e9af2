#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Date.h"
#include "platform/foundation/Object.h"

namespace phone {

// A timer on the main run loop (in every mode). Repeating timers keep their schedule (the next fire is
// the previous fire date plus the interval; fires missed while the loop was busy are skipped). The run
// loop keeps a scheduled timer alive until it is invalidated; a one-shot timer invalidates itself after
// firing. Intervals of 0 or less become 0.1 ms.
class Timer : public Object {
 public:
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::function<void(Timer&)> block);

  void invalidate();
  bool isValid() const { return valid_.load(std::memory_order_acquire); }
  // Fires now, outside the schedule; a one-shot timer is invalidated by it.
  void fire();

  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // Wall-clock date of the next scheduled fire.
  Date fireDate() const;

  std::string className() const override { return "NSTimer"; }

  Timer(double interval, bool repeats, std::function<void(Timer&)> block);

 private:
  friend class RunLoop;
  double interval_;
  bool repeats_;
  std::atomic<bool> valid_{true};
  std::atomic<double> nextFire_{0};  // media time
  mutable std::mutex m_;
  std::function<void(Timer&)> block_;  // released on invalidate
};

}  // namespace phone
