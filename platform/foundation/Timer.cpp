#include "platform/foundation/Timer.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace phone {

namespace {
constexpr double kMinimumInterval = 0.0001;
}

Timer::Timer(double interval, bool repeats, std::function<void(Timer&)> block)
    : interval_(interval > 0 ? interval : kMinimumInterval), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, std::function<void(Timer&)> block) {
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
  timer->nextFire_.store(Clock::shared().mediaTime() + timer->interval_);
  RunLoop::main().addTimer(timer);
  return timer;
}

void Timer::invalidate() {
  valid_.store(false, std::memory_order_release);
  std::function<void(Timer&)> released;
  {
    std::lock_guard<std::mutex> lock(m_);
    released.swap(block_);
  }
  // `released` goes out of scope here, outside the lock: its captures may own this timer.
}

void Timer::fire() {
  if (!isValid()) return;
  std::function<void(Timer&)> block;
  {
    std::lock_guard<std::mutex> lock(m_);
    block = block_;
  }
  // Keeps the timer alive through a block that drops the last outside reference.
  ObjectRef self = weak_from_this().lock();
  if (block) block(*this);
  if (!repeats_) invalidate();
}

Date Timer::fireDate() const {
  Clock& clock = Clock::shared();
  return clock.now().addingTimeInterval(nextFire_.load() - clock.mediaTime());
}

}  // namespace phone
