#include "platform/foundation/DelayedWork.h"

#include <chrono>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ThreadName.h"

namespace phone {

DelayedWork& DelayedWork::shared() {
  static DelayedWork* work = new DelayedWork();  // never destroyed: its thread outlives static teardown
  return *work;
}

void DelayedWork::schedule(double deadline, std::function<void()> post) {
  std::lock_guard<std::mutex> lock(m_);
  const auto item = items_.emplace(std::make_pair(deadline, seq_++), std::move(post));
  if (!threadStarted_) {
    threadStarted_ = true;
    std::thread([this] {
      nameThisThread("vt-timer");
      run();
    }).detach();
  }
  // The thread waits for the earliest deadline, and for nothing on the virtual clock: it is woken only when
  // what it waits for changes (a wake-up is a system call on the scheduling thread).
  if (item == items_.begin() && !Clock::shared().isVirtual()) cv_.notify_all();
}

void DelayedWork::fireDue() {
  std::lock_guard<std::mutex> fire(fireMutex_);
  for (;;) {
    std::function<void()> post;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (items_.empty() || items_.begin()->first.first > Clock::shared().mediaTime()) return;
      post = std::move(items_.begin()->second);
      items_.erase(items_.begin());
    }
    post();
  }
}

std::optional<double> DelayedWork::nextDeadline() const {
  std::lock_guard<std::mutex> lock(m_);
  if (items_.empty()) return std::nullopt;
  return items_.begin()->first.first;
}

void DelayedWork::clockChanged() {
  std::multimap<std::pair<double, std::uint64_t>, std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_);
    dropped.swap(items_);
    cv_.notify_all();
  }
  // Released outside the lock: the work may own queues that schedule more.
}

void DelayedWork::run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    Clock& clock = Clock::shared();
    if (clock.isVirtual() || items_.empty()) {
      cv_.wait(lock);
      continue;
    }
    double wait = items_.begin()->first.first - clock.mediaTime();
    if (wait > 0) {
      cv_.wait_for(lock, std::chrono::duration<double>(wait));
      continue;
    }
    lock.unlock();
    fireDue();
    lock.lock();
  }
}

}  // namespace phone
