/*
 * Runs operations one at a time by posting pump() to the target dispatch queue. Adding, resuming
 * and dependency changes lead to schedule(); pump() then starts the first ready operation, whose
 * finish comes back through onFinish_ to changed(), which frees the slot and wakes every live
 * queue. The state is shared, so a pump already posted stays valid after its OperationQueue is
 * gone. Lock order is the queue's mutex before an operation's, because pump() calls isReady()
 * while holding its own.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace phone {

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  State(DispatchQueue& t, std::string n) : target(t), name(std::move(n)) {}

  DispatchQueue& target;
  const std::string name;
  mutable std::mutex m;
  std::vector<std::shared_ptr<Operation>> ops;
  std::shared_ptr<Operation> current;  // holds the slot until it finishes
  bool suspended = false;
  // Merges several schedule() calls into one posted pump. pump() clears it before looking at the
  // list, so a later change posts a new one.
  bool pumpScheduled = false;

  void schedule() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (pumpScheduled) return;
      pumpScheduled = true;
    }
    target.async([self = shared_from_this()] { self->pump(); });
  }

  void pump() {
    std::shared_ptr<Operation> next;
    {
      std::lock_guard<std::mutex> lock(m);
      pumpScheduled = false;
      // An asynchronous operation can still hold the slot long after its start() returned.
      if (suspended || current) return;
      for (const auto& op : ops) {
        if (op->isReady()) {
          next = op;
          break;
        }
      }
      if (!next) return;
      current = next;
    }
    // Must run without the mutex: a synchronous operation finishes inside start(), and changed()
    // then locks the same mutex.
    next->start();
  }

  void changed(const std::shared_ptr<Operation>& op) {
    if (op->isFinished()) {
      std::function<void()> completion;
      {
        std::lock_guard<std::mutex> lock(m);
        std::erase(ops, op);
        // An operation finished by hand while still pending never held the slot, so another one
        // may be current.
        if (current == op) current = nullptr;
      }
      {
        std::lock_guard<std::mutex> lock(op->m_);
        // Taking the block out makes it run at most once. It is posted to the target because
        // finish() may be called from any thread.
        completion.swap(op->completion_);
        op->onFinish_ = nullptr;
      }
      if (completion) target.async(std::move(completion));
      // Operations of any queue may have waited for this one.
      scheduleAll();
    } else {
      schedule();
    }
  }

  static std::mutex& registryMutex() {
    static auto* mx = new std::mutex();  // never destroyed: worker threads may use it at exit
    return *mx;
  }
  static std::vector<std::weak_ptr<State>>& registry() {
    static auto* r = new std::vector<std::weak_ptr<State>>();
    return *r;
  }
  static void scheduleAll() {
    std::vector<std::shared_ptr<State>> live;
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      std::erase_if(registry(), [](const std::weak_ptr<State>& w) { return w.expired(); });
      for (auto& w : registry())
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // Scheduled after the registry lock is released, through strong references that keep each
    // state alive meanwhile.
    for (auto& s : live) s->schedule();
  }
};

OperationQueue& OperationQueue::main() {
  static OperationQueue* q = new OperationQueue(DispatchQueue::main(), "main");
  return *q;
}

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
  // The deleter does nothing because main() owns the queue for the life of the process.
  static const std::shared_ptr<OperationQueue> q(&main(), [](OperationQueue*) {});
  return q;
}

OperationQueue::OperationQueue(DispatchQueue& target, std::string name)
    : state_(std::make_shared<State>(target, std::move(name))) {
  std::lock_guard<std::mutex> lock(State::registryMutex());
  State::registry().push_back(state_);
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const std::shared_ptr<Operation>& op) {
  if (!op) return;
  {
    std::lock_guard<std::mutex> lock(op->m_);
    // A set callback means some queue already has the operation. Testing and setting it under one
    // lock lets only one of two concurrent adds succeed.
    if (op->onFinish_ || op->state_ != Operation::State::Pending) return;
    // Both captures are weak: the state holds the operation and the operation holds this callback,
    // so strong ones would form a cycle.
    op->onFinish_ = [weakState = std::weak_ptr<State>(state_), weakOp = std::weak_ptr<Operation>(op)] {
      auto s = weakState.lock();
      auto o = weakOp.lock();
      if (s && o) s->changed(o);
    };
  }
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->ops.push_back(op);
  }
  state_->schedule();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
  auto op = Operation::make([block = std::move(block)](Operation&) {
    if (block) block();
  });
  addOperation(op);
  return op;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->ops;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->ops.size();
}

void OperationQueue::cancelAllOperations() {
  // Goes through a copy of the list, as cancelling can finish an operation and erase it from the
  // list at once.
  for (const auto& op : operations()) op->cancel();
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->suspended = suspended;
  }
  // Suspending only stops pump() from starting more; the current operation goes on. Resuming needs
  // a new pump because those that ran meanwhile returned early.
  if (!suspended) state_->schedule();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->suspended;
}

const std::string& OperationQueue::name() const {
  return state_->name;
}

}  // namespace phone
