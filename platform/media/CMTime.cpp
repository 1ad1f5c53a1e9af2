/*
 * Does arithmetic on times stored as a tick count over a timescale. Sums, differences and
 * conversions are worked out in 128-bit integers and narrowed at the end, where a result that does
 * not fit becomes the invalid time instead of wrapping. Invalid operands give an invalid result,
 * except in comparison, which orders them.
 */
#include "platform/media/CMTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace phone {

namespace {

using Wide = __int128;

constexpr Wide kMaxValue = std::numeric_limits<CMTimeValue>::max();
constexpr Wide kMinValue = std::numeric_limits<CMTimeValue>::min();

// value * to / from, rounded half away from zero.
Wide rescale(Wide value, Wide from, Wide to) {
  // One tick at 600 converted to 1000 gives (1000 + 300) / 600 = 2. Negative values are rounded on
  // their magnitude, so -1 gives -2.
  Wide n = value * to;
  Wide half = from / 2;
  return n >= 0 ? (n + half) / from : -((-n + half) / from);
}

CMTime fromWide(Wide value, CMTimeScale timescale) {
  if (value > kMaxValue || value < kMinValue) return kCMTimeInvalid;
  return CMTimeMake(static_cast<CMTimeValue>(value), timescale);
}

// Picks the least common multiple, at which both operands convert exactly: 600 and 1000 give 3000,
// so 1/600 + 1/1000 becomes 5 + 3 = 8 ticks. If the multiple does not fit a timescale, the larger
// of the two is used and the other operand may be rounded.
CMTimeScale commonScale(CMTimeScale a, CMTimeScale b) {
  if (a == b) return a;
  Wide lcm = static_cast<Wide>(a) / std::gcd(a, b) * b;
  if (lcm <= std::numeric_limits<CMTimeScale>::max()) return static_cast<CMTimeScale>(lcm);
  return a > b ? a : b;
}

CMTime combine(CMTime a, CMTime b, int sign) {
  if (!a.isValid() || !b.isValid()) return kCMTimeInvalid;
  CMTimeScale scale = commonScale(a.timescale, b.timescale);
  Wide va = rescale(a.value, a.timescale, scale);
  Wide vb = rescale(b.value, b.timescale, scale);
  return fromWide(va + sign * vb, scale);
}

}  // namespace

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale) {
  if (preferredTimescale <= 0 || !std::isfinite(seconds)) return kCMTimeInvalid;
  double ticks = std::round(seconds * preferredTimescale);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(ticks < 9223372036854775808.0 && ticks >= -9223372036854775808.0)) return kCMTimeInvalid;
  return CMTimeMake(static_cast<CMTimeValue>(ticks), preferredTimescale);
}

CMTime CMTimeAdd(CMTime a, CMTime b) {
  return combine(a, b, 1);
}

CMTime CMTimeSubtract(CMTime a, CMTime b) {
  return combine(a, b, -1);
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale timescale) {
  if (!time.isValid() || timescale <= 0) return kCMTimeInvalid;
  return fromWide(rescale(time.value, time.timescale, timescale), timescale);
}

int CMTimeCompare(CMTime a, CMTime b) {
  // An invalid time sorts before a valid one, and two invalid times compare equal.
  if (!a.isValid() || !b.isValid()) return a.isValid() - b.isValid();
  // Cross-multiplication is exact in 128 bits.
  Wide l = static_cast<Wide>(a.value) * b.timescale;
  Wide r = static_cast<Wide>(b.value) * a.timescale;
  return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace phone
