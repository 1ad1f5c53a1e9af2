#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VirtualClockFixture.h"
#include "tests/support/TestWorld.h"

namespace phone {
namespace {

using DispatchQueueTest = VirtualClockTest;

TEST_F(DispatchQueueTest, SerialQueueRunsInOrderOneAtATime) {
  auto q = DispatchQueue::create("com.example.serial", QualityOfService::Utility);
  EXPECT_EQ(q->label(), "com.example.serial");
  EXPECT_EQ(q->qos(), QualityOfService::Utility);
  std::vector<int> seen;  // unguarded on purpose: a serial queue must not run two items at once
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 500; ++i) {
    q->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  }
  DispatchQueue::drainAll();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(DispatchQueueTest, WorkKnowsItsQueueAndThread) {
  auto q = DispatchQueue::create("com.example.where");
  EXPECT_TRUE(DispatchQueue::isMainThread());
  EXPECT_EQ(DispatchQueue::currentLabel(), "main");
  bool onMain = true, current = false;
  std::string label;
  q->sync([&] {
    onMain = DispatchQueue::isMainThread();
    current = q->isCurrent();
    label = DispatchQueue::currentLabel();
  });
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(current);
  EXPECT_EQ(label, "com.example.where");
  EXPECT_FALSE(q->isCurrent());
}

TEST_F(DispatchQueueTest, SyncOnOwnQueueRunsInlineAndRethrows) {
  vistrel::testing::allowSwallowedFailures("queue com.example.sync");
  auto q = DispatchQueue::create("com.example.sync");
  int depth = 0;
  q->sync([&] { q->sync([&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
  EXPECT_THROW(q->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // The queue still works after a throwing item, and an async throw does not kill the worker.
  q->async([] { throw std::runtime_error("quiet"); });
  int after = 0;
  q->sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

TEST_F(DispatchQueueTest, WorkBouncingThroughTheMainQueueDrains) {
  auto q = DispatchQueue::create("com.example.bounce");
  std::vector<std::string> steps;
  std::mutex m;
  q->async([&] {
    DispatchQueue::main().sync([&] {
      std::lock_guard<std::mutex> lock(m);
      steps.push_back(DispatchQueue::isMainThread() ? "main-sync" : "wrong");
    });
    DispatchQueue::main().async([&] {
      q->async([&] {
        std::lock_guard<std::mutex> lock(m);
        steps.push_back("back");
      });
    });
  });
  DispatchQueue::drainAll();
  EXPECT_EQ(steps, (std::vector<std::string>{"main-sync", "back"}));
}

TEST_F(DispatchQueueTest, QueueOutlivesItsLastReferenceWhileWorkIsQueued) {
  std::atomic<int> ran{0};
  {
    auto q = DispatchQueue::create("com.example.short");
    for (int i = 0; i < 10; ++i) q->async([&] { ran++; });
  }
  DispatchQueue::drainAll();
  EXPECT_EQ(ran, 10);
}

TEST_F(DispatchQueueTest, GlobalQueueRunsConcurrently) {
  // Two items that each wait for the other only finish if they run at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    DispatchQueue::global().async([&] {
      arrived++;
      while (arrived.load() < 2) std::this_thread::yield();
      finished++;
    });
  }
  DispatchQueue::drainAll();
  EXPECT_EQ(finished, 2);
}

TEST_F(DispatchQueueTest, WorkThatWaitsForOtherWorkGetsThreadsForAllOfIt) {
  // Six items that each wait for all the others only finish if the pool grows to run them at once.
  constexpr int kItems = 6;
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kItems; ++i) {
    DispatchQueue::global().async([&] {
      arrived++;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (arrived.load() < kItems && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (arrived.load() == kItems) finished++;
    });
  }
  DispatchQueue::drainAll();
  EXPECT_EQ(finished, kItems);
}

TEST_F(DispatchQueueTest, ABurstOfShortWorkIsServedByTheThreadsThereAre) {
  const std::size_t before = DispatchQueue::workerThreads();
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) DispatchQueue::global().async([&] { done++; });
  DispatchQueue::drainAll();
  EXPECT_EQ(done, 200);
  // Not a thread per waiting item; a few more may come while a loaded machine holds the workers up.
  EXPECT_LT(DispatchQueue::workerThreads(), before + 8);
}

TEST_F(DispatchQueueTest, AfterWaitsForTheClock) {
  auto q = DispatchQueue::create("com.example.later");
  std::atomic<int> ran{0};
  std::vector<int> mainOrder;
  q->after(2.0, [&] { ran++; });
  DispatchQueue::main().after(1.5, [&] { mainOrder.push_back(2); });
  DispatchQueue::main().after(0.5, [&] { mainOrder.push_back(1); });
  RunLoop::main().runFor(1.0);
  DispatchQueue::drainAll();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(mainOrder, std::vector<int>{1});
  RunLoop::main().runFor(1.0);
  DispatchQueue::drainAll();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(mainOrder, (std::vector<int>{1, 2}));
}

TEST_F(DispatchQueueTest, DrainAllWaitsForPendingOutsideWork) {
  std::atomic<bool> done{false};
  auto token = std::make_unique<PendingWork>();
  std::thread outside([&, t = std::move(token)]() mutable {
    for (int i = 0; i < 100000; ++i) std::this_thread::yield();
    done = true;
    t.reset();
  });
  DispatchQueue::drainAll();
  EXPECT_TRUE(done);
  outside.join();
}

TEST_F(DispatchQueueTest, DrainAllWakesOnlyToServeMainWorkOrWhenIdle) {
  // A worker busy for a while (a frame encoding), then handing work to the main queue and waiting for
  // it each time: drainAll serves every hand-off and wakes for nothing else.
  constexpr int kHandOffs = 5;
  std::mutex m;
  std::condition_variable cv;
  int servedOnMain = 0;
  bool allServed = false;
  const std::uint64_t before = DispatchQueue::drainWaits();
  DispatchQueue::global().async([&] {
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    while (std::chrono::steady_clock::now() < busyUntil) std::this_thread::yield();
    for (int i = 1; i <= kHandOffs; ++i) {
      DispatchQueue::main().async([&] {
        std::lock_guard<std::mutex> lock(m);
        servedOnMain += DispatchQueue::isMainThread() ? 1 : 0;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return servedOnMain >= i; });
    }
    std::lock_guard<std::mutex> lock(m);
    allServed = servedOnMain == kHandOffs;
  });
  DispatchQueue::drainAll();
  EXPECT_TRUE(allServed);
  // One wait per hand-off and a few to finish; a 1 ms poll makes dozens during the busy part.
  EXPECT_LE(DispatchQueue::drainWaits() - before, static_cast<std::uint64_t>(2 * kHandOffs + 4));
}

TEST_F(DispatchQueueTest, MainThreadIsTheForkingThreadInAChild) {
  EXPECT_TRUE(DispatchQueue::isMainThread());
  // A thread that already answered "not main" forks: in the child it is the main thread, and says so.
  int childStatus = -1;
  std::thread worker([&] {
    if (DispatchQueue::isMainThread()) return;
    pid_t pid = fork();
    if (pid == 0) _exit(DispatchQueue::isMainThread() ? 0 : 1);
    if (pid > 0) waitpid(pid, &childStatus, 0);
  });
  worker.join();
  ASSERT_TRUE(WIFEXITED(childStatus));
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
  EXPECT_TRUE(DispatchQueue::isMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = DispatchQueue::isMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

}  // namespace
}  // namespace phone
