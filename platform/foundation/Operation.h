#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"

namespace phone {

class OperationQueue;

// A unit of work for an OperationQueue. It is ready once every dependency has finished (or it was
// cancelled). A synchronous operation finishes when main() returns; an asynchronous one only when
// finish() is called (from any thread) or it is cancelled, and until then it holds its queue's slot.
// State changes of "isReady", "isExecuting", "isFinished" and "isCancelled" are announced through
// the change hook (before and after), which the run time's key-value observation plugs into.
class Operation : public Object {
 public:
  using Block = std::function<void(Operation&)>;
  // Called with (operation, key, prior): prior is true just before the change, false just after.
  using ChangeHook = std::function<void(Operation&, const std::string& key, bool prior)>;

  explicit Operation(Block block = {}, bool asynchronous = false);
  static std::shared_ptr<Operation> make(Block block, bool asynchronous = false) {
    return std::make_shared<Operation>(std::move(block), asynchronous);
  }

  // Runs the block; subclasses may override instead.
  virtual void main();

  void addDependency(const std::shared_ptr<Operation>& other);
  void removeDependency(const std::shared_ptr<Operation>& other);
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  bool isAsynchronous() const { return asynchronous_; }
  bool isReady() const;
  bool isExecuting() const;
  bool isFinished() const;
  bool isCancelled() const;

  // A cancelled operation that has not started finishes without running; a running asynchronous
  // one finishes at once.
  void cancel();
  // Marks the operation finished (announcing "isFinished"); later calls do nothing.
  void finish();

  // Runs once, on the queue's thread, after the operation finished.
  void setCompletionBlock(std::function<void()> block);

  std::string className() const override { return "NSOperation"; }

  static void setChangeHook(ChangeHook hook);

 private:
  friend class OperationQueue;
  enum class State { Pending, Executing, Finished };

  void announce(const std::string& key, bool prior);
  // Called by the queue on its thread.
  void start();

  const bool asynchronous_;
  Block block_;
  mutable std::mutex m_;
  State state_ = State::Pending;
  bool cancelled_ = false;
  std::vector<std::shared_ptr<Operation>> dependencies_;
  std::function<void()> completion_;
  std::function<void()> onFinish_;  // set by the queue
};

}  // namespace phone
