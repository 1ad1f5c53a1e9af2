/*
 * Drives the main thread: runs queued closures, due timers and display-refresh callbacks, and
 * picks how long to wait or how far to move the virtual clock. runOnce and runUntil go through
 * serveDue and, when nothing ran, ask nextDeadline for the earliest due time. One mutex, m_,
 * guards the queue, the timers, the frame list and the fields of frame sources; callbacks run with
 * it released, since they may call back in. Threads that add work do so under the lock and raise
 * wakeups_ to end a wait early.
 */
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DelayedWork.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SwallowedFailures.h"
#include "platform/foundation/Timer.h"

namespace phone {

namespace {

constexpr double kRefresh = 1.0 / RunLoop::kMaximumFramesPerSecond;

// An exception ends only the item that threw it: it is recorded and the loop goes on with the next
// one.
void runGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    SwallowedFailures::note("main run loop", std::current_exception());
    std::fprintf(stderr, "run loop: uncaught exception: %s\n", e.what());
  } catch (...) {
    SwallowedFailures::note("main run loop", std::current_exception());
    std::fprintf(stderr, "run loop: uncaught exception\n");
  }
}

// Refreshes between calls of a source: the smallest whole number giving a rate not above `fps`.
std::int64_t refreshStep(int fps) {
  if (fps <= 0 || fps >= RunLoop::kMaximumFramesPerSecond) return 1;
  // For 24 fps, 60 / 24 = 2.5 rounds up to 3, giving 20 calls a second; rounding down would give
  // 30, above the rate asked for.
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(RunLoop::kMaximumFramesPerSecond) / fps));
}

// The first refresh strictly after `now` (with slack so an exact refresh instant counts as now).
std::int64_t refreshAfter(double now) {
  // At 0.5 s the product is 30 and the result 31; an instant a rounding error short of refresh 30
  // also gives 31, not 30 again.
  return static_cast<std::int64_t>(std::floor(now * RunLoop::kMaximumFramesPerSecond + 1e-6)) + 1;
}

// Worked out from the index each time, so rounding errors do not add up: index 90 is 1.5 s.
double refreshTime(std::int64_t index) {
  return static_cast<double>(index) / RunLoop::kMaximumFramesPerSecond;
}

}  // namespace

FrameSource::FrameSource(int fps, std::function<void(const FrameTick&)> callback)
    : fps_(fps), callback_(std::move(callback)) {}

// A refresh already placed in nextRefresh_ stays; the new rate sets the step from that call on.
void FrameSource::setPreferredFramesPerSecond(int fps) {
  std::lock_guard<std::mutex> lock(RunLoop::main().m_);
  fps_ = fps;
}

int FrameSource::preferredFramesPerSecond() const {
  std::lock_guard<std::mutex> lock(RunLoop::main().m_);
  return fps_;
}

void FrameSource::setPaused(bool paused) {
  RunLoop& loop = RunLoop::main();
  std::lock_guard<std::mutex> lock(loop.m_);
  if (paused_ == paused) return;
  paused_ = paused;
  // Forgets the old schedule, so a resumed source starts at a coming refresh instead of catching
  // up on the pause.
  nextRefresh_ = -1;
  // Ends a wait in waitUntilReal, so the deadline is worked out again with this source in or out.
  ++loop.wakeups_;
  loop.cv_.notify_all();
}

bool FrameSource::isPaused() const {
  std::lock_guard<std::mutex> lock(RunLoop::main().m_);
  return paused_;
}

void FrameSource::invalidate() {
  // Declared before the lock, so destroyed after it is released: destructors of the callback's
  // captures may need m_, which is not recursive.
  std::function<void(const FrameTick&)> released;
  std::lock_guard<std::mutex> lock(RunLoop::main().m_);
  valid_ = false;
  released.swap(callback_);
}

bool FrameSource::isValid() const {
  std::lock_guard<std::mutex> lock(RunLoop::main().m_);
  return valid_;
}

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // never destroyed: other threads may post to it at exit
  return *loop;
}

std::shared_ptr<FrameSource> RunLoop::addFrameSource(int preferredFramesPerSecond,
                                                     std::function<void(const FrameTick&)> callback) {
  auto source = std::make_shared<FrameSource>(preferredFramesPerSecond, std::move(callback));
  std::lock_guard<std::mutex> lock(m_);
  frames_.push_back(source);
  ++wakeups_;
  cv_.notify_all();
  return source;
}

void RunLoop::enqueue(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(std::move(work));
    ++wakeups_;
    cv_.notify_all();
  }
  // Called with m_ released, so it can use hasQueuedWork or serveMainQueue without deadlock.
  DispatchQueue::mainQueueWorkArrived();
}

void RunLoop::addTimer(std::shared_ptr<Timer> timer) {
  std::lock_guard<std::mutex> lock(m_);
  double at = timer->nextFire_.load();
  // The sequence number fires timers due at the same instant in the order they were added; a
  // repeating timer gets a new one whenever it goes back in.
  timers_.emplace(std::make_pair(at, timerSeq_++), std::move(timer));
  ++wakeups_;
  cv_.notify_all();
}

void RunLoop::removeTimersAndQueuedWork() {
  std::deque<std::function<void()>> queue;
  std::multimap<std::pair<double, std::uint64_t>, std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(m_);
    queue.swap(queue_);
    timers.swap(timers_);
  }
  // Outside the lock: dropped work may release objects that schedule more.
  for (auto& [at, timer] : timers) timer->invalidate();
}

bool RunLoop::hasQueuedWork() const {
  std::lock_guard<std::mutex> lock(m_);
  return !queue_.empty();
}

bool RunLoop::serveMainQueue() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Takes the whole queue at once: work posted by these items waits in queue_ for the next call,
    // so an item that posts itself again cannot hold the loop here.
    batch.swap(queue_);
  }
  for (auto& work : batch) {
    runGuarded(work);
    // Releases the item's captures before the next item runs, not at the end of the batch.
    work = nullptr;
    served_.fetch_add(1);
  }
  return !batch.empty();
}

// Takes one due timer at a time out of the map and fires it unlocked, so a block may add or
// invalidate timers; one it adds that is due by `now` fires in this same pass.
bool RunLoop::fireTimers(double now) {
  bool ran = false;
  for (;;) {
    std::shared_ptr<Timer> timer;
    double at;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (timers_.empty() || timers_.begin()->first.first > now) return ran;
      at = timers_.begin()->first.first;
      timer = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    }
    if (!timer->isValid()) continue;
    ran = true;
    if (timer->repeats()) {
      // Stay on the schedule; skip fires the loop was too late for.
      double next = at + timer->timeInterval();
      // With at = 1.0, interval 0.5 and now = 2.2, the time 1.5 has passed, so next = 1.0 + 0.5 *
      // (floor(2.4) + 1) = 2.5.
      if (next <= now)
        next = at + timer->timeInterval() * (std::floor((now - at) / timer->timeInterval()) + 1);
      // Stored before the block runs, so fireDate read inside it gives the coming fire; addTimer
      // later takes its key from here.
      timer->nextFire_.store(next);
    }
    runGuarded([&] { timer->fire(); });
    if (timer->isValid()) addTimer(timer);
  }
}

bool RunLoop::fireFrames(double now) {
  struct Due {
    std::shared_ptr<FrameSource> source;
    FrameTick tick;
  };
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> lock(m_);
    std::erase_if(frames_, [](const std::shared_ptr<FrameSource>& f) { return !f->valid_; });
    for (auto& f : frames_) {
      if (f->paused_) continue;
      // A new or resumed source is placed strictly after `now`, so its first call comes in a later
      // pass.
      if (f->nextRefresh_ < 0) f->nextRefresh_ = refreshAfter(now);
      double at = refreshTime(f->nextRefresh_);
      if (at > now) continue;
      std::int64_t step = refreshStep(f->fps_);
      // A late source gets one call, not one per missed refresh: at index 10 with step 3 and `now`
      // at refresh 17, next goes 13, 16, 19, while the tick carries 10/60 and 13/60.
      std::int64_t next = f->nextRefresh_ + step;
      while (refreshTime(next) <= now) next += step;
      due.push_back({f, FrameTick{at, refreshTime(f->nextRefresh_ + step), kRefresh}});
      f->nextRefresh_ = next;
    }
  }
  for (auto& d : due) {
    std::function<void(const FrameTick&)> callback;
    {
      std::lock_guard<std::mutex> lock(m_);
      // An earlier callback of this pass, or another thread, may have paused or ended the source
      // since it was collected.
      if (!d.source->valid_ || d.source->paused_) continue;
      // A copy, so that invalidate called from within the callback does not destroy the function
      // being run.
      callback = d.source->callback_;
    }
    if (callback) runGuarded([&] { callback(d.tick); });
  }
  return !due.empty();
}

bool RunLoop::serveDue() {
  bool ran = serveMainQueue();
  // Read after the queue has run, so time spent there counts; timers and frames are then judged
  // against the same instant.
  double now = Clock::shared().mediaTime();
  ran |= fireTimers(now);
  ran |= fireFrames(now);
  return ran;
}

bool RunLoop::runOnce() {
  Clock& clock = Clock::shared();
  // When drainAll runs main-queue items, serveDue may find nothing left; the change in served_
  // still shows that something ran.
  std::uint64_t servedBefore = served_.load();
  if (clock.isVirtual()) DispatchQueue::drainAll();  // may serve main-queue work itself
  DelayedWork::shared().fireDue();
  if (serveDue() || served_.load() != servedBefore) return true;
  std::optional<double> next = nextDeadline();
  if (!next) return false;
  if (clock.isVirtual()) {
    clock.advanceTo(*next);
    DispatchQueue::drainAll();
  } else {
    waitUntilReal(*next);
    DelayedWork::shared().fireDue();
  }
  // Can be false, since a wait also ends on a wakeup that leaves nothing due yet.
  return serveDue();
}

// Invalid timers are dropped only from the front of the map, enough to keep their times from being
// returned; those further back go once they reach the front.
std::optional<double> RunLoop::nextDeadline() {
  std::optional<double> next = DelayedWork::shared().nextDeadline();
  auto consider = [&](double t) {
    if (!next || t < *next) next = t;
  };
  double now = Clock::shared().mediaTime();
  std::lock_guard<std::mutex> lock(m_);
  while (!timers_.empty() && !timers_.begin()->second->isValid()) timers_.erase(timers_.begin());
  if (!timers_.empty()) consider(timers_.begin()->first.first);
  for (auto& f : frames_) {
    if (!f->valid_ || f->paused_) continue;
    if (f->nextRefresh_ < 0) f->nextRefresh_ = refreshAfter(now);
    consider(refreshTime(f->nextRefresh_));
  }
  return next;
}

void RunLoop::waitUntilReal(double deadline) {
  double wait = deadline - Clock::shared().mediaTime();
  if (wait <= 0) return;
  std::unique_lock<std::mutex> lock(m_);
  // Read under the lock, so a later change is noticed; queue_ is tested too, because an item
  // posted before this point is already part of the count.
  std::uint64_t seen = wakeups_;
  cv_.wait_for(lock, std::chrono::duration<double>(wait),
               [&] { return wakeups_ != seen || !queue_.empty(); });
}

// An empty `done` runs for the full time and returns false. `done` is tested before the time
// limit, so a timeout of 0 still serves what is due.
bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  Clock& clock = Clock::shared();
  double end = clock.mediaTime() + std::max(0.0, timeoutSeconds);
  for (;;) {
    if (clock.isVirtual()) {
      // Time stands still until queued work has finished, so results never depend on thread timing.
      DispatchQueue::drainAll();
      DelayedWork::shared().fireDue();
      bool ran = serveDue();
      if (done && done()) return true;
      if (ran) continue;
      double now = clock.mediaTime();
      if (now >= end) return false;
      std::optional<double> next = nextDeadline();
      // max keeps an overdue deadline from moving the clock back. Items due exactly at `end` are
      // still served, as the loop turns once more before giving up.
      clock.advanceTo(next && *next < end ? std::max(*next, now) : end);
    } else {
      bool ran = serveDue();
      if (done && done()) return true;
      if (ran) continue;
      double now = clock.mediaTime();
      if (now >= end) return false;
      std::optional<double> next = nextDeadline();
      double until = next && *next < end ? *next : end;
      // Work on other threads may satisfy `done` without posting here: look again now and then.
      if (done) until = std::min(until, now + 0.01);
      waitUntilReal(until);
    }
  }
}

void RunLoop::runFor(double seconds) {
  runUntil(nullptr, seconds);
}

}  // namespace phone
