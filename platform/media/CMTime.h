#pragma once

#include <cstdint>

#include "platform/foundation/MediaTime.h"

namespace phone {

// Media time of the media framework: the foundation's rational time. Frames carry milliseconds
// (timescale 1000); an invalid time (timescale 0) propagates through the arithmetic.
using CMTime = MediaTime;
using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;

inline const CMTime kCMTimeZero = MediaTime::make(0, 1);
inline const CMTime kCMTimeInvalid = MediaTime::invalid();

inline CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
  return timescale > 0 ? MediaTime::make(value, timescale) : kCMTimeInvalid;
}
// Rounds to the nearest tick; NaN, infinities and values out of range give an invalid time.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);
// Sum and difference over a common timescale (the least common multiple when it fits, else the larger
// one, rounding); invalid when either operand is invalid or the result overflows.
CMTime CMTimeAdd(CMTime a, CMTime b);
CMTime CMTimeSubtract(CMTime a, CMTime b);
// The time over another timescale, rounded to the nearest tick.
CMTime CMTimeConvertScale(CMTime time, CMTimeScale timescale);
// Seconds; 0 for an invalid time.
inline double CMTimeGetSeconds(CMTime time) {
  return time.seconds();
}
inline bool CMTimeIsValid(CMTime time) {
  return time.isValid();
}
// -1, 0 or 1 by value across timescales; an invalid time sorts before every valid one and equals another
// invalid time.
int CMTimeCompare(CMTime a, CMTime b);
inline bool CMTimeEqual(CMTime a, CMTime b) {
  return CMTimeCompare(a, b) == 0;
}
inline bool CMTimeLess(CMTime a, CMTime b) {
  return CMTimeCompare(a, b) < 0;
}
inline CMTime CMTimeMinimum(CMTime a, CMTime b) {
  return CMTimeCompare(a, b) <= 0 ? a : b;
}
inline CMTime CMTimeMaximum(CMTime a, CMTime b) {
  return CMTimeCompare(a, b) >= 0 ? a : b;
}

}  // namespace phone
