/*
 * Checks the order, dependencies, cancellation and suspension of operations on queues driven by a
 * virtual clock. Adding an operation only schedules it; the tests then turn the main run loop or
 * drain the dispatch queues, and compare what ran. Time moves only by the amount given to the run
 * loop, so waiting and delays are exact. The main queue and the change hook are shared, so tests
 * finish or clear what they start.
 */
#include "platform/foundation/OperationQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VirtualClockFixture.h"

namespace phone {
namespace {

using OperationQueueTest = VirtualClockTest;

TEST_F(OperationQueueTest, RunsOneAtATimeInOrderOnTheMainThread) {
  OperationQueue& q = OperationQueue::main();
  std::vector<std::string> order;
  bool allOnMain = true;
  for (const char* name : {"a", "b", "c"}) {
    // The name is captured by value because the loop variable is gone by the time the block runs.
    q.addOperation([&, name] {
      allOnMain = allOnMain && DispatchQueue::isMainThread();
      order.push_back(name);
    });
  }
  EXPECT_EQ(q.operationCount(), 3u);
  // Zero seconds runs what is ready without moving the clock.
  RunLoop::main().runFor(0);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(q.operationCount(), 0u);
  EXPECT_EQ(OperationQueue::mainQueue().get(), &q);
}

TEST_F(OperationQueueTest, AsynchronousOperationHoldsTheQueueUntilItFinishes) {
  OperationQueue& q = OperationQueue::main();
  std::vector<std::string> order;
  // The final true makes it asynchronous: returning from the block does not finish it, only
  // finish() does.
  std::shared_ptr<Operation> fetch =
      Operation::make([&](Operation&) { order.push_back("fetch started"); }, true);
  q.addOperation(fetch);
  q.addOperation([&] { order.push_back("next"); });
  RunLoop::main().runFor(1);
  EXPECT_EQ(order, std::vector<std::string>{"fetch started"});
  EXPECT_TRUE(fetch->isExecuting());
  // The count includes the running operation as well as the waiting one.
  EXPECT_EQ(q.operationCount(), 2u);
  // The answer arrives from another thread.
  DispatchQueue::create("com.example.answer")->async([fetch] { fetch->finish(); });
  // One turn has to take in the finish from the other queue and also start the next operation.
  RunLoop::main().runFor(0);
  EXPECT_TRUE(fetch->isFinished());
  EXPECT_EQ(order, (std::vector<std::string>{"fetch started", "next"}));
  EXPECT_EQ(q.operationCount(), 0u);
}

TEST_F(OperationQueueTest, DependencyAddedLaterRunsFirst) {
  // The shape of a wireframe build: build, then callback; the build adds a fetch the callback waits for.
  OperationQueue& q = OperationQueue::main();
  std::vector<std::string> order;
  // Created before build, whose block captures it to add a dependency while running.
  auto callback = Operation::make([&](Operation&) { order.push_back("callback"); });
  auto build = Operation::make([&](Operation&) {
    order.push_back("build");
    auto fetch = Operation::make(
        [&](Operation& self) {
          order.push_back("fetch");
          // Uses self half a second after the block has returned, so the fetch must stay alive
          // until it finishes.
          DispatchQueue::main().after(0.5, [&self] { self.finish(); });
        },
        true);
    // Has to happen before build returns, since callback is next in line. It then waits even
    // though fetch is queued behind it.
    callback->addDependency(fetch);
    q.addOperation(fetch);
  });
  q.addOperation(build);
  q.addOperation(callback);
  // Stops short of the 0.5 s delay, leaving fetch and callback counted. The later 0.5 s brings the
  // total to 0.75 and passes it.
  RunLoop::main().runFor(0.25);
  EXPECT_EQ(order, (std::vector<std::string>{"build", "fetch"}));
  EXPECT_EQ(q.operationCount(), 2u);
  RunLoop::main().runFor(0.5);
  EXPECT_EQ(order, (std::vector<std::string>{"build", "fetch", "callback"}));
  EXPECT_EQ(q.operationCount(), 0u);
}

TEST_F(OperationQueueTest, FinishedIsAnnouncedBeforeAndAfterTheChange) {
  std::vector<std::string> changes;
  Operation::setChangeHook([&](Operation& op, const std::string& key, bool prior) {
    if (key == "isFinished")
      changes.push_back(std::string(prior ? "will " : "did ") + (op.isFinished() ? "1" : "0"));
  });
  auto op = Operation::make([](Operation&) {}, true);
  OperationQueue::main().addOperation(op);
  RunLoop::main().runFor(0);
  EXPECT_TRUE(changes.empty());
  op->finish();
  op->finish();  // once only
  // The hook is global and refers to the local list, so it must be removed before the test
  // returns.
  Operation::setChangeHook(nullptr);
  // The prior call still sees the old state and the later one the new; the second finish()
  // announces nothing.
  EXPECT_EQ(changes, (std::vector<std::string>{"will 0", "did 1"}));
}

TEST_F(OperationQueueTest, CancelledOperationsFinishWithoutRunning) {
  OperationQueue& q = OperationQueue::main();
  int ran = 0, completions = 0;
  auto blocker = Operation::make([](Operation&) {}, true);
  auto waiting = Operation::make([&](Operation&) { ran++; });
  waiting->addDependency(blocker);
  // Must run once even though the operation is cancelled and its block never starts.
  waiting->setCompletionBlock([&] { completions++; });
  q.addOperation(blocker);
  q.addOperation(waiting);
  q.addOperation(waiting);  // ignored
  RunLoop::main().runFor(0);
  // Two, not three: adding the same operation again did not create a second entry.
  EXPECT_EQ(q.operationCount(), 2u);
  q.cancelAllOperations();  // also finishes the running asynchronous one
  RunLoop::main().runFor(0);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(waiting->isFinished());
  EXPECT_TRUE(blocker->isFinished());
  EXPECT_EQ(q.operationCount(), 0u);
}

TEST_F(OperationQueueTest, SuspendedQueueStartsNothing) {
  OperationQueue& q = OperationQueue::main();
  int ran = 0;
  q.setSuspended(true);
  q.addOperation([&] { ran++; });
  RunLoop::main().runFor(1);
  EXPECT_EQ(ran, 0);
  // Resuming must start the held operation without adding it again, and it leaves the shared queue
  // usable.
  q.setSuspended(false);
  RunLoop::main().runFor(0);
  EXPECT_EQ(ran, 1);
}

TEST_F(OperationQueueTest, QueueOnASerialDispatchQueue) {
  auto dq = DispatchQueue::create("com.example.ops");
  // The queue is built on a reference to dq, so dq is declared first and outlives it.
  OperationQueue q(*dq, "worker");
  std::vector<int> order;
  auto second = Operation::make([&](Operation&) { order.push_back(2); });
  auto first = Operation::make([&](Operation&) { order.push_back(1); });
  second->addDependency(first);
  // Added in the reverse of the expected order, so only the dependency can put first ahead.
  q.addOperation(second);
  q.addOperation(first);
  // The work is on a dispatch queue of its own, so that is drained here instead of turning the
  // main run loop.
  DispatchQueue::drainAll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace phone
