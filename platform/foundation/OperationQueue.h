#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Operation.h"

namespace phone {

class DispatchQueue;

// Runs operations one at a time, in the order they were added, on a dispatch queue; main() is the
// queue bound to the main run loop. The next operation to start is the first one that is ready, so an
// operation waiting for a dependency added later lets that dependency run first. An operation stays in
// the queue (and counts in operationCount) until it has finished. Thread-safe.
class OperationQueue {
 public:
  static OperationQueue& main();
  // The same queue for holders of shared pointers (never destroyed).
  static std::shared_ptr<OperationQueue> mainQueue();

  explicit OperationQueue(DispatchQueue& target, std::string name = "");
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // An operation belongs to at most one queue and is added once; a repeated add is ignored.
  void addOperation(const std::shared_ptr<Operation>& operation);
  std::shared_ptr<Operation> addOperation(std::function<void()> block);

  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;
  void cancelAllOperations();

  void setSuspended(bool suspended);
  bool isSuspended() const;

  const std::string& name() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace phone
