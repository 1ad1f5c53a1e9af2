#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace phone {

enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

// A queue of work. Serial queues run their work one item at a time, in order, on worker threads; the
// global queue runs its work concurrently; the main queue is served by the main run loop on the main
// thread. Work runs off a shared, growing pool of threads, so a blocked item never starves another queue.
// A queue stays alive while work is queued on it. An exception escaping a work item is reported on
// stderr and dropped, so it cannot take the worker thread down.
class DispatchQueue {
 public:
  struct State;

  static std::shared_ptr<DispatchQueue> create(std::string label,
                                               QualityOfService qos = QualityOfService::Default);
  static DispatchQueue& main();
  // The concurrent queue of default priority.
  static DispatchQueue& global();

  void async(std::function<void()> work);
  // Runs `work` and waits for it. Called from the queue itself (or the main thread for the main
  // queue) it runs at once instead of deadlocking. An exception of `work` reaches the caller.
  void sync(std::function<void()> work);
  // Queues `work` after `seconds` of Clock time.
  void after(double seconds, std::function<void()> work);

  const std::string& label() const;
  QualityOfService qos() const;
  // True while running work of this queue (for the main queue: on the main thread).
  bool isCurrent() const;

  static bool isMainThread();
  // Label of the queue whose work runs on this thread; "main" on the main thread
  // outside queue work, empty elsewhere.
  static std::string currentLabel();

  // For tests and the virtual run loop: waits until no queue has work left; called on the main thread
  // it serves the main queue meanwhile (so work bouncing between a queue and the main queue finishes).
  // Delayed work that is not due yet does not count. An item that waits for ever (for another thread
  // that never answers) keeps this waiting too: queue items must end.
  static void drainAll();
  // Threads the queues' shared pool has made so far (it never lets one go).
  static std::size_t workerThreads();
  // Waits drainAll has made so far; each ends when the pool goes idle or main-queue work arrives.
  static std::uint64_t drainWaits();
  // Called by the main run loop whenever main-queue work is queued, so a drainAll on the main thread
  // wakes to serve it.
  static void mainQueueWorkArrived();

  explicit DispatchQueue(std::shared_ptr<State> state);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

 private:
  std::shared_ptr<State> state_;
};

// Counts as queued work while alive, for work that runs outside the queues (a transfer on a library's
// own thread that will post its completion to a queue): drainAll() and the virtual run loop wait for it
// before moving time forward.
class PendingWork {
 public:
  PendingWork();
  ~PendingWork();
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
};

}  // namespace phone
