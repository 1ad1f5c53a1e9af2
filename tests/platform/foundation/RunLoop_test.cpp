/*
 * Drives the main run loop, its timers, frame sources and queued work, almost entirely on a
 * virtual clock that moves only as the loop runs. Tests schedule work, run the loop for a stretch
 * of virtual time, then compare what ran with the expected order and times. Media time reads 1000
 * at the start of each fixture test, so the expected times are 1000 plus the elapsed seconds. The
 * last test uses the real clock and polls a condition with a timeout.
 */
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VirtualClockFixture.h"
#include "platform/foundation/Timer.h"

namespace phone {
namespace {

using RunLoopTest = VirtualClockTest;

TEST_F(RunLoopTest, TimersFireInTimeOrderAtTheirOwnTimes) {
  std::vector<std::pair<std::string, double>> fired;
  auto repeating = Timer::scheduled(1.0, true, [&](Timer&) { fired.emplace_back("r", media()); });
  auto once = Timer::scheduled(1.5, false, [&](Timer&) { fired.emplace_back("o", media()); });
  RunLoop::main().runFor(3.2);
  // In 3.2 seconds the repeating timer is due at 1, 2 and 3 and the single one at 1.5. The clock
  // still ends at the full 3.2, past the last firing.
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{
                       {"r", 1001.0}, {"o", 1001.5}, {"r", 1002.0}, {"r", 1003.0}}));
  EXPECT_DOUBLE_EQ(media(), 1003.2);
  EXPECT_FALSE(once->isValid());
  EXPECT_TRUE(repeating->isValid());
  // After firing at 3.0 the timer already points at its next turn, one interval later.
  EXPECT_DOUBLE_EQ(repeating->fireDate().secondsSince1970, kStartDate + 4.0);
  repeating->invalidate();
  RunLoop::main().runFor(5);
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(RunLoopTest, TimerCanInvalidateItselfAndDropsItsBlock) {
  int count = 0;
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  auto t = Timer::scheduled(0.25, true, [&count, owned](Timer& timer) {
    if (++count == 3) timer.invalidate();
  });
  // From here the block holds the last strong reference. The timer itself stays alive in t, so the
  // expired pointer shows that invalidating released the block.
  owned.reset();
  RunLoop::main().runFor(2);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, TimerScheduledFromAnotherQueueFiresOnMain) {
  auto q = DispatchQueue::create("com.example.timer");
  bool onMain = false;
  std::shared_ptr<Timer> t;
  // The sync call returns only after t is assigned, so the timer exists before the loop runs.
  q->sync([&] { t = Timer::scheduled(0.5, false, [&](Timer&) { onMain = DispatchQueue::isMainThread(); }); });
  RunLoop::main().runFor(1);
  EXPECT_TRUE(onMain);
}

TEST_F(RunLoopTest, FrameSourceFiresAtItsRateOnTheRefreshGrid) {
  std::vector<FrameTick> ticks;
  auto source = RunLoop::main().addFrameSource(20, [&](const FrameTick& t) { ticks.push_back(t); });
  // At 20 calls a second, 60 seconds give 1200 calls. Each call is three refreshes after the last,
  // 3/60 = 0.05 seconds, and the long run would reveal drift.
  RunLoop::main().runFor(60);
  ASSERT_EQ(ticks.size(), 1200u);
  EXPECT_NEAR(ticks[1].timestamp - ticks[0].timestamp, 0.05, 1e-9);
  EXPECT_NEAR(ticks[0].targetTimestamp, ticks[1].timestamp, 1e-9);
  // The duration is that of one refresh, not the three refreshes between calls.
  EXPECT_NEAR(ticks[0].duration, 1.0 / 60, 1e-12);

  source->setPaused(true);
  RunLoop::main().runFor(1);
  EXPECT_EQ(ticks.size(), 1200u);
  source->setPaused(false);
  source->setPreferredFramesPerSecond(0);  // every refresh
  RunLoop::main().runFor(1);
  // One more second at 60 refreshes brings 1200 to about 1260. The tolerance of one allows for a
  // refresh at the edge of the interval.
  EXPECT_NEAR(static_cast<double>(ticks.size()), 1260, 1);
  source->invalidate();
  RunLoop::main().runFor(1);
  EXPECT_NEAR(static_cast<double>(ticks.size()), 1260, 1);
}

TEST(RefreshStepTest, RateIsTheClosestNotAbovePreferred) {
  struct Case {
    int fps;
    int callsPerSecond;
  };
  // Rates are 60 divided by a whole number. For 25, a step of two gives 30, which is too fast, so
  // a step of three gives 20. Requests above 60, zero and negative numbers all end at 60.
  const Case cases[] = {{60, 60}, {0, 60}, {120, 60}, {30, 30}, {20, 20}, {25, 20}, {1, 1}, {-3, 60}};
  Clock::useVirtual(Date{0});
  for (const Case& c : cases) {
    int calls = 0;
    auto source = RunLoop::main().addFrameSource(c.fps, [&](const FrameTick&) { calls++; });
    RunLoop::main().runFor(10);
    // The block refers to this pass's counter, so the source must stop before the counter goes out
    // of scope.
    source->invalidate();
    EXPECT_NEAR(calls, 10 * c.callsPerSecond, 1) << c.fps;
  }
}

TEST_F(RunLoopTest, MainQueueWorkRunsInOrderBetweenTimers) {
  std::vector<std::string> order;
  auto t = Timer::scheduled(1, false, [&](Timer&) {
    order.push_back("timer");
    // Work posted from inside a timer waits until the timer's block has returned.
    DispatchQueue::main().async([&] { order.push_back("posted by timer"); });
  });
  DispatchQueue::main().async([&] { order.push_back("a"); });
  DispatchQueue::main().async([&] { order.push_back("b"); });
  RunLoop::main().runFor(2);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "timer", "posted by timer"}));
}

TEST_F(RunLoopTest, VirtualTimeWaitsForBackgroundWork) {
  // The worker's answer arrives before any time passes, so the 1-second timer sees it.
  auto q = DispatchQueue::create("com.example.worker");
  bool answered = false, sawAnswer = false;
  // The answer takes two hops, worker queue then main queue, and both must finish before the clock
  // may jump to the timer.
  q->async([&] { DispatchQueue::main().async([&] { answered = true; }); });
  auto t = Timer::scheduled(1, false, [&](Timer&) { sawAnswer = answered; });
  RunLoop::main().runFor(1);
  EXPECT_TRUE(sawAnswer);
}

TEST_F(RunLoopTest, RunUntilStopsWhenDoneOrAtTimeout) {
  bool flag = false;
  DispatchQueue::main().after(2, [&] { flag = true; });
  // Stops at 1002, when the flag is set, and does not use up the 10 seconds. The next call never
  // succeeds and so spends its full 3, ending at 1005.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return flag; }, 10));
  EXPECT_DOUBLE_EQ(media(), 1002.0);
  EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 3));
  EXPECT_DOUBLE_EQ(media(), 1005.0);
}

TEST_F(RunLoopTest, RunOnceServesWhatIsDueThenMovesToTheNextItem) {
  int ran = 0;
  DispatchQueue::main().async([&] { ran++; });
  auto t = Timer::scheduled(1, false, [&](Timer&) { ran += 10; });
  // The queued block is already due, so this call runs it without moving the clock. The next call
  // has nothing due and jumps one second to the timer.
  EXPECT_TRUE(RunLoop::main().runOnce());
  EXPECT_EQ(ran, 1);
  EXPECT_DOUBLE_EQ(media(), 1000.0);
  EXPECT_TRUE(RunLoop::main().runOnce());
  EXPECT_EQ(ran, 11);
  EXPECT_DOUBLE_EQ(media(), 1001.0);
  EXPECT_FALSE(RunLoop::main().runOnce());  // nothing left
  EXPECT_DOUBLE_EQ(media(), 1001.0);
}

TEST(RealRunLoopTest, TimerFiresOnTheRealClock) {
  // The fixture is not used here, and the clock stays real afterwards. Tests that need virtual
  // time switch it back themselves.
  Clock::useReal();
  int fired = 0;
  auto t = Timer::scheduled(0.01, false, [&](Timer&) { fired++; });
  // Five seconds is only an upper limit for slow machines; the call returns once the timer has
  // fired.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired == 1; }, 5));
  bool posted = false;
  auto q = DispatchQueue::create("com.example.real");
  q->after(0.01, [&] { DispatchQueue::main().async([&] { posted = true; }); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return posted; }, 5));
}

}  // namespace
}  // namespace phone
