#include "platform/foundation/DispatchQueue.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DelayedWork.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SwallowedFailures.h"
#include "platform/foundation/ThreadName.h"

namespace phone {

namespace {

void runGuarded(const std::function<void()>& work, const std::string& label) {
  try {
    work();
  } catch (const std::exception& e) {
    SwallowedFailures::note("queue " + label, std::current_exception());
    std::fprintf(stderr, "dispatch: uncaught exception on queue %s: %s\n", label.c_str(), e.what());
  } catch (...) {
    SwallowedFailures::note("queue " + label, std::current_exception());
    std::fprintf(stderr, "dispatch: uncaught exception on queue %s\n", label.c_str());
  }
}

// Threads for every queue. Work that waits with no thread free gets a new one after a moment, so work
// that blocks (a sync on another queue, a file write) never holds up unrelated queues for long, while a
// burst of short work is served by the threads there are: each thread is one more allocator arena that
// keeps its peak for the rest of the process.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool* pool = new WorkerPool();  // never destroyed: detached threads use it until exit
    return *pool;
  }

  // Waiters are woken after the lock is let go: woken under it, they would only block on it again
  // (two more context switches per hand-off).
  void submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_);
    jobs_.push_back(Job{std::move(job), std::chrono::steady_clock::now()});
    ++outstanding_;
    if (idle_ > 0) {
      bool enough = jobs_.size() <= idle_;
      lock.unlock();
      cv_.notify_one();
      if (enough) return;
      lock.lock();
    }
    if (jobs_.size() <= idle_) return;
    if (threads_ < kThreadsAtOnce) {
      spawnLocked();
    } else if (!growing_) {
      growing_ = true;
      std::thread([this] {
        nameThisThread("vt-pool-grow");
        grow();
      }).detach();
    } else {
      growCv_.notify_one();
    }
  }

  void addOutstanding(int delta) {
    std::unique_lock<std::mutex> lock(m_);
    outstanding_ += delta;
    if (outstanding_ != 0) return;
    lock.unlock();
    idleCv_.notify_all();
  }

  // Waits up to `timeout` for nothing to be outstanding (not counting the caller's own job) or, when
  // `mainPostsSeen` is given, for main-queue work posted after that count was read. Returns whether
  // the pool is idle.
  bool waitIdle(std::chrono::milliseconds timeout, const std::uint64_t* mainPostsSeen = nullptr) {
    std::unique_lock<std::mutex> lock(m_);
    long own = inWorker() ? 1 : 0;
    ++waits_;
    idleCv_.wait_for(lock, timeout,
                     [&] { return outstanding_ <= own || (mainPostsSeen && mainPosts_ != *mainPostsSeen); });
    return outstanding_ <= own;
  }

  // Counted under the pool's lock, so a waiter that read the count before serving the main queue
  // cannot miss work posted after.
  void noteMainPost() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++mainPosts_;
    }
    idleCv_.notify_all();
  }

  std::uint64_t mainPosts() {
    std::lock_guard<std::mutex> lock(m_);
    return mainPosts_;
  }

  std::uint64_t waits() {
    std::lock_guard<std::mutex> lock(m_);
    return waits_;
  }

  std::size_t threads() {
    std::lock_guard<std::mutex> lock(m_);
    return threads_;
  }

  static bool& inWorker() {
    static thread_local bool flag = false;
    return flag;
  }

 private:
  // Threads made as soon as work waits; more only once work has waited kGrowDelay.
  static constexpr std::size_t kThreadsAtOnce = 2;
  static constexpr std::chrono::milliseconds kGrowDelay{10};

  struct Job {
    std::function<void()> work;
    std::chrono::steady_clock::time_point queued;
  };

  void spawnLocked() {
    std::thread([this] {
      nameThisThread("vt-worker");
      work();
    }).detach();
    ++threads_;
  }

  // One thread for the pool's life: adds a worker whenever the oldest waiting job has waited kGrowDelay
  // with no worker free, at most one per kGrowDelay (a new worker takes a moment to start).
  void grow() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (jobs_.size() <= idle_) {
        growCv_.wait(lock);
        continue;
      }
      const auto due = jobs_.front().queued + kGrowDelay;
      if (std::chrono::steady_clock::now() < due) {
        growCv_.wait_until(lock, due);
        continue;
      }
      try {
        spawnLocked();
      } catch (const std::system_error&) {
        // No thread to be had now; the work waits for a free one, or the next try.
      }
      growCv_.wait_for(lock, kGrowDelay);
    }
  }

  void work() {
    inWorker() = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      std::function<void()> job = std::move(jobs_.front().work);
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures before the work counts as done
      lock.lock();
      if (--outstanding_ == 0) {
        lock.unlock();
        idleCv_.notify_all();
        lock.lock();
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idleCv_;
  std::condition_variable growCv_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool growing_ = false;
  long outstanding_ = 0;
  std::uint64_t mainPosts_ = 0;
  std::uint64_t waits_ = 0;
};

enum class Kind { Serial, Concurrent, Main };

thread_local const DispatchQueue::State* tCurrent = nullptr;

struct CurrentScope {
  explicit CurrentScope(const DispatchQueue::State* s) : saved(tCurrent) { tCurrent = s; }
  ~CurrentScope() { tCurrent = saved; }
  const DispatchQueue::State* saved;
};

}  // namespace

struct DispatchQueue::State : std::enable_shared_from_this<DispatchQueue::State> {
  State(std::string l, QualityOfService q, Kind k) : label(std::move(l)), qos(q), kind(k) {}

  const std::string label;
  const QualityOfService qos;
  const Kind kind;
  std::mutex m;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;

  void async(std::function<void()> work) {
    switch (kind) {
      case Kind::Main:
        RunLoop::main().enqueue(std::move(work));
        return;
      case Kind::Concurrent:
        WorkerPool::shared().submit([self = shared_from_this(), work = std::move(work)] {
          CurrentScope scope(self.get());
          runGuarded(work, self->label);
        });
        return;
      case Kind::Serial: {
        std::lock_guard<std::mutex> lock(m);
        tasks.push_back(std::move(work));
        if (scheduled) return;
        scheduled = true;
      }
        WorkerPool::shared().submit([self = shared_from_this()] { self->drain(); });
        return;
    }
  }

  void drain() {
    CurrentScope scope(this);
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(m);
        if (tasks.empty()) {
          scheduled = false;
          return;
        }
        work = std::move(tasks.front());
        tasks.pop_front();
      }
      runGuarded(work, label);
    }
  }
};

DispatchQueue::DispatchQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, QualityOfService qos) {
  return std::make_shared<DispatchQueue>(std::make_shared<State>(std::move(label), qos, Kind::Serial));
}

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue* q =
      new DispatchQueue(std::make_shared<State>("main", QualityOfService::UserInteractive, Kind::Main));
  return *q;
}

DispatchQueue& DispatchQueue::global() {
  static DispatchQueue* q =
      new DispatchQueue(std::make_shared<State>("global", QualityOfService::Default, Kind::Concurrent));
  return *q;
}

void DispatchQueue::async(std::function<void()> work) {
  if (work) state_->async(std::move(work));
}

void DispatchQueue::sync(std::function<void()> work) {
  if (!work) return;
  if (isCurrent() || state_->kind == Kind::Concurrent) {
    CurrentScope scope(state_.get());
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  state_->async([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void DispatchQueue::after(double seconds, std::function<void()> work) {
  if (!work) return;
  if (!(seconds > 0)) {
    async(std::move(work));
    return;
  }
  // The delayed item holds the queue, as queued work does.
  DelayedWork::shared().schedule(
      Clock::shared().mediaTime() + seconds,
      [state = state_, work = std::move(work)]() mutable { state->async(std::move(work)); });
}

const std::string& DispatchQueue::label() const {
  return state_->label;
}

QualityOfService DispatchQueue::qos() const {
  return state_->qos;
}

bool DispatchQueue::isCurrent() const {
  if (state_->kind == Kind::Main) return isMainThread();
  return tCurrent == state_.get();
}

namespace {

// Which thread is the main one only changes in a forked child (the forking thread becomes it), so each
// thread asks the kernel once per process generation and keeps the answer.
std::atomic<std::uint32_t> gForkGeneration{1};
thread_local std::uint32_t tMainAnswerGeneration = 0;
thread_local bool tIsMain = false;

void afterForkInChild() {
  gForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool DispatchQueue::isMainThread() {
  static const bool registered = pthread_atfork(nullptr, nullptr, afterForkInChild) == 0;
  (void)registered;
  std::uint32_t generation = gForkGeneration.load(std::memory_order_relaxed);
  if (tMainAnswerGeneration != generation) {
    tIsMain = gettid() == getpid();
    tMainAnswerGeneration = generation;
  }
  return tIsMain;
}

std::string DispatchQueue::currentLabel() {
  if (tCurrent) return tCurrent->label;
  return isMainThread() ? "main" : "";
}

std::size_t DispatchQueue::workerThreads() {
  return WorkerPool::shared().threads();
}

void DispatchQueue::drainAll() {
  WorkerPool& pool = WorkerPool::shared();
  // The bound only guards against a lost wake-up; every wait ends as soon as there is a reason.
  constexpr std::chrono::milliseconds kBound{100};
  if (!isMainThread()) {
    while (!pool.waitIdle(kBound)) {
    }
    return;
  }
  for (;;) {
    // Read before serving: work posted while serving ends the wait at once.
    std::uint64_t posts = pool.mainPosts();
    bool served = RunLoop::main().serveMainQueue();
    bool idle = pool.waitIdle(kBound, &posts);
    if (idle && !served && pool.mainPosts() == posts) return;
  }
}

void DispatchQueue::mainQueueWorkArrived() {
  WorkerPool::shared().noteMainPost();
}

std::uint64_t DispatchQueue::drainWaits() {
  return WorkerPool::shared().waits();
}

PendingWork::PendingWork() {
  WorkerPool::shared().addOutstanding(1);
}

PendingWork::~PendingWork() {
  WorkerPool::shared().addOutstanding(-1);
}

}  // namespace phone
