/*
 * Moves an operation from pending through executing to finished under its own mutex. The change
 * hook and the queue's onFinish_ callback are called with that mutex released, because both may
 * call back into the operation. Despite its name, onFinish_ is also called when dependencies
 * change or the operation is cancelled, so that the queue looks again for something ready to
 * start.
 */
#include "platform/foundation/Operation.h"

#include <algorithm>

namespace phone {

namespace {

std::mutex& hookMutex() {
  static auto* m = new std::mutex();  // never destroyed: worker threads may use it at exit
  return *m;
}

Operation::ChangeHook& hook() {
  static auto* h = new Operation::ChangeHook();
  return *h;
}

}  // namespace

Operation::Operation(Block block, bool asynchronous)
    : asynchronous_(asynchronous), block_(std::move(block)) {}

void Operation::setChangeHook(ChangeHook h) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hook() = std::move(h);
}

void Operation::announce(const std::string& key, bool prior) {
  // Works on a copy so that the hook runs without hookMutex held and may change other operations
  // or replace the hook itself.
  ChangeHook h;
  {
    std::lock_guard<std::mutex> lock(hookMutex());
    h = hook();
  }
  if (h) h(*this, key, prior);
}

void Operation::main() {
  if (block_) block_(*this);
}

void Operation::addDependency(const std::shared_ptr<Operation>& other) {
  // An operation depending on itself could never become ready, so that is ignored like null.
  if (!other || other.get() == this) return;
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (std::find(dependencies_.begin(), dependencies_.end(), other) != dependencies_.end()) return;
    dependencies_.push_back(other);
    changed = onFinish_;
  }
  if (changed) changed();
}

void Operation::removeDependency(const std::shared_ptr<Operation>& other) {
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(m_);
    std::erase(dependencies_, other);
    changed = onFinish_;
  }
  if (changed) changed();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard<std::mutex> lock(m_);
  return dependencies_;
}

bool Operation::isReady() const {
  std::vector<std::shared_ptr<Operation>> deps;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ != State::Pending) return false;
    // Cancelling overrides unfinished dependencies: the queue can then pick the operation and
    // start() finishes it without running main().
    if (cancelled_) return true;
    // Copied because isFinished() locks each dependency's mutex; holding this one meanwhile could
    // deadlock two operations that depend on each other.
    deps = dependencies_;
  }
  return std::all_of(deps.begin(), deps.end(), [](const auto& d) { return d->isFinished(); });
}

bool Operation::isExecuting() const {
  std::lock_guard<std::mutex> lock(m_);
  return state_ == State::Executing;
}

bool Operation::isFinished() const {
  std::lock_guard<std::mutex> lock(m_);
  return state_ == State::Finished;
}

bool Operation::isCancelled() const {
  std::lock_guard<std::mutex> lock(m_);
  return cancelled_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard<std::mutex> lock(m_);
  completion_ = std::move(block);
}

void Operation::start() {
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ != State::Pending) return;
    cancelled = cancelled_;
  }
  if (cancelled) {  // finishes without running
    finish();
    return;
  }
  announce("isExecuting", true);
  {
    std::lock_guard<std::mutex> lock(m_);
    state_ = State::Executing;
  }
  announce("isExecuting", false);
  main();
  // For an asynchronous operation main() has only begun the work, and the state stays Executing
  // until finish() or cancel(). If a synchronous block already called finish(), this call does
  // nothing.
  if (!asynchronous_) finish();
}

void Operation::finish() {
  bool wasExecuting;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ == State::Finished) return;
    wasExecuting = state_ == State::Executing;
  }
  if (wasExecuting) announce("isExecuting", true);
  announce("isFinished", true);
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(m_);
    // The lock was released for the announcements, so another thread may have finished the
    // operation meanwhile; this second check lets only one caller set the state and notify the
    // queue.
    if (state_ == State::Finished) return;
    state_ = State::Finished;
    changed = onFinish_;
    // Dependencies are no longer needed; dropping them frees chains of finished operations.
    dependencies_.clear();
  }
  if (wasExecuting) announce("isExecuting", false);
  announce("isFinished", false);
  if (changed) changed();
}

void Operation::cancel() {
  bool finishNow;
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ == State::Finished || cancelled_) return;
    // A running synchronous operation is only flagged: its block has to look at isCancelled()
    // itself, and it finishes when main() returns.
    finishNow = state_ == State::Executing && asynchronous_;
  }
  announce("isCancelled", true);
  {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    changed = onFinish_;
  }
  announce("isCancelled", false);
  if (finishNow) {
    finish();
  } else if (changed) {
    changed();  // it may be ready now
  }
}

}  // namespace phone
