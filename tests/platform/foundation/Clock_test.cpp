/*
 * Checks the shared clock in both modes. On virtual time, now and mediaTime move together,
 * forwards and by the amount asked for; on real time, advance does nothing. The mode belongs to
 * the whole process, so a test has to select the one it needs before it reads the clock.
 */
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include "VirtualClockFixture.h"

namespace phone {
namespace {

using ClockTest = VirtualClockTest;

TEST_F(ClockTest, VirtualTimeMovesOnlyWhenAdvanced) {
  Clock& clock = Clock::shared();
  ASSERT_TRUE(clock.isVirtual());
  EXPECT_EQ(clock.now(), Date{kStartDate});
  EXPECT_EQ(clock.mediaTime(), 1000.0);
  clock.advance(2.5);
  EXPECT_EQ(clock.now(), Date{kStartDate + 2.5});
  EXPECT_EQ(clock.mediaTime(), 1002.5);
  clock.advanceTo(1001.0);  // never backwards
  EXPECT_EQ(clock.mediaTime(), 1002.5);
  clock.advance(-1);
  EXPECT_EQ(clock.mediaTime(), 1002.5);
}

TEST_F(ClockTest, SwitchingClocksDropsWaitingDelayedWork) {
  bool ran = false;
  DispatchQueue::main().after(5, [&] { ran = true; });
  // Setting the virtual clock again discards the item due in 5 s, so running for 10 s finds
  // nothing.
  Clock::useVirtual(Date{kStartDate});
  RunLoop::main().runFor(10);
  EXPECT_FALSE(ran);
}

TEST(RealClockTest, ReadsTheSystemClocks) {
  Clock::useReal();
  Clock& clock = Clock::shared();
  EXPECT_FALSE(clock.isVirtual());
  double before = clock.mediaTime();
  EXPECT_GT(clock.now().secondsSince1970, 1.6e9);
  clock.advance(100);  // ignored on the real clock
  EXPECT_LT(clock.mediaTime() - before, 50);
  EXPECT_GE(clock.mediaTime(), before);
}

}  // namespace
}  // namespace phone
