#pragma once

#include <cstdint>

namespace phone {

// A rational media time: value / timescale seconds. A timescale of 0 marks an invalid time.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;

  static MediaTime invalid() { return MediaTime{}; }
  static MediaTime make(std::int64_t value, std::int32_t timescale) { return MediaTime{value, timescale}; }
  static MediaTime fromSeconds(double seconds, std::int32_t timescale) {
    return MediaTime{static_cast<std::int64_t>(seconds * timescale + (seconds < 0 ? -0.5 : 0.5)), timescale};
  }

  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0; }

  bool operator==(const MediaTime&) const = default;
};

}  // namespace phone
