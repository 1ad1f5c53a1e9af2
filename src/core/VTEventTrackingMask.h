#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "vistrel/VTEventTrackingMode.h"

namespace vistrel {

// The process-wide event-tracking filter. The mask is published as one 64-bit value so that event
// producers on any thread see either the old or the new filter, never a mix.
class VTEventTrackingMask {
 public:
  static constexpr std::uint64_t kAll = ~std::uint64_t{0};

  // The canonical mode string equal to `mode`, or nullptr.
  static const char* normalizedEventTrackingMode(const std::string& mode);
  // Known modes of `list` in order (duplicates kept); the full mode when none is known.
  static std::vector<std::string> normalizedModes(const phone::Array& list);
  // The event-type mask a mode list keeps.
  static std::uint64_t maskForModes(const std::vector<std::string>& modes);

  static std::uint64_t mask();
  static void setMask(std::uint64_t mask);
  // True exactly when the mask shares a bit with `eventType`; 0 is never tracked.
  static bool shouldTrackEventType(std::uint64_t eventType);
};

}  // namespace vistrel
