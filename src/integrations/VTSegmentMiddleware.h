#pragma once

#include <cstdint>

#include "platform/foundation/Object.h"

namespace vistrel {

// Mirrors the Segment library's track, screen, identify, alias and reset calls into the SDK.
class VTSegmentMiddleware {
 public:
  // A block middleware of the Segment library, or null when the library is not in the process.
  static phone::ObjectRef middlewareWithOptions(std::uint64_t options, std::int64_t resetEventType);
};

}  // namespace vistrel
