/*
 * Checks rational media times, a value counted in ticks of a timescale: building them, rounding
 * from seconds, arithmetic, ordering and rescaling. An invalid time is an ordinary value that
 * operations take and return, so bad input or overflow shows up through CMTimeIsValid on the
 * result. Sums and differences are compared with CMTimeEqual, because the instant matters there
 * and not the scale the result lands on.
 */
#include "platform/media/CMTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace phone {
namespace {

TEST(CMTime, MakeAndSeconds) {
  EXPECT_EQ(CMTimeMake(1500, 1000), MediaTime::make(1500, 1000));
  EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(1500, 1000)), 1.5);
  EXPECT_FALSE(CMTimeIsValid(CMTimeMake(1, 0)));
  EXPECT_FALSE(CMTimeIsValid(CMTimeMake(1, -5)));
  // An invalid time reads as zero seconds, so only CMTimeIsValid can tell it from a real zero.
  EXPECT_DOUBLE_EQ(CMTimeGetSeconds(kCMTimeInvalid), 0);
  // Nearest tick, also below zero (the writer's "minus 100 seconds" start value).
  EXPECT_EQ(CMTimeMakeWithSeconds(0.0016, 1000).value, 2);
  EXPECT_EQ(CMTimeMakeWithSeconds(-100, 100), CMTimeMake(-10000, 100));
  // -0.0016 s is -1.6 ticks; cutting off the fraction would give -1.
  EXPECT_EQ(CMTimeMakeWithSeconds(-0.0016, 1000).value, -2);
}

TEST(CMTime, MakeWithSecondsRefusesWhatCannotBeATime) {
  // 1e300 is finite, but no 64-bit tick count can hold it, and C++ leaves casting such a double to
  // an integer undefined.
  for (double s : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_FALSE(CMTimeIsValid(CMTimeMakeWithSeconds(s, 1000))) << s;
  }
  EXPECT_FALSE(CMTimeIsValid(CMTimeMakeWithSeconds(1, 0)));
}

TEST(CMTime, ArithmeticAcrossTimescales) {
  struct Case {
    CMTime a, b, sum, difference;
  } cases[] = {
      {CMTimeMake(1500, 1000), CMTimeMake(250, 1000), CMTimeMake(1750, 1000), CMTimeMake(1250, 1000)},
      // 0.01 s over the writer's 100 ticks a second added to milliseconds: common scale 1000.
      {CMTimeMake(1234, 1000), CMTimeMake(1, 100), CMTimeMake(1244, 1000), CMTimeMake(1224, 1000)},
      {CMTimeMake(1, 3), CMTimeMake(1, 2), CMTimeMake(5, 6), CMTimeMake(-1, 6)},
  };
  // In the last row the common scale is 6: 2/6 + 3/6 = 5/6 and 2/6 - 3/6 = -1/6.
  for (const Case& c : cases) {
    EXPECT_TRUE(CMTimeEqual(CMTimeAdd(c.a, c.b), c.sum));
    EXPECT_TRUE(CMTimeEqual(CMTimeSubtract(c.a, c.b), c.difference));
  }
  // Timescales whose common multiple does not fit fall back to the larger one.
  CMTime big = CMTimeAdd(CMTimeMake(1, 2147483647), CMTimeMake(1, 2147483646));
  EXPECT_TRUE(big.isValid());
  // Two ticks at the larger scale differ from this expected value by about 4e-19 s, inside the
  // tolerance.
  EXPECT_NEAR(CMTimeGetSeconds(big), 2.0 / 2147483646.0, 1e-18);
}

TEST(CMTime, InvalidAndOverflowPropagate) {
  EXPECT_FALSE(CMTimeIsValid(CMTimeAdd(kCMTimeInvalid, CMTimeMake(1, 1000))));
  EXPECT_FALSE(CMTimeIsValid(CMTimeSubtract(CMTimeMake(1, 1000), kCMTimeInvalid)));
  // One below the 64-bit maximum: adding 5 ticks at the same scale overflows, and so does the
  // factor of 1000 in the rescale.
  CMTime huge = CMTimeMake(std::numeric_limits<std::int64_t>::max() - 1, 1000);
  EXPECT_FALSE(CMTimeIsValid(CMTimeAdd(huge, CMTimeMake(5, 1000))));
  EXPECT_FALSE(CMTimeIsValid(CMTimeConvertScale(huge, 1000000)));
}

TEST(CMTime, CompareByValue) {
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 2), CMTimeMake(500, 1000)), 0);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(499, 1000), CMTimeMake(1, 2)), -1);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(3, 1), CMTimeMake(2999, 1000)), 1);
  // Invalid sorts before even a negative time and equals itself, so comparisons still give a
  // consistent order.
  EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, CMTimeMake(-100, 1)), -1);
  EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, kCMTimeInvalid), 0);
  EXPECT_TRUE(CMTimeLess(CMTimeMake(1, 1000), CMTimeMake(1, 100)));
  EXPECT_EQ(CMTimeMaximum(CMTimeMake(1, 1000), CMTimeMake(1, 100)), CMTimeMake(1, 100));
  EXPECT_EQ(CMTimeMinimum(CMTimeMake(1, 1000), CMTimeMake(1, 100)), CMTimeMake(1, 1000));
  // A third of a second is 333.33 ticks at scale 1000, so rescaling may lose precision.
  EXPECT_EQ(CMTimeConvertScale(CMTimeMake(1, 3), 1000), CMTimeMake(333, 1000));
}

}  // namespace
}  // namespace phone
