#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Object.h"

namespace vistrel {

// Segment's middleware block: called with each context; must pass it on through `next`.
using SEGMiddlewareNext = std::function<void(const phone::ObjectRef& context)>;
using SEGMiddlewareBlock =
    std::function<void(const phone::ObjectRef& context, const SEGMiddlewareNext& next)>;

// Mirrors the Segment library's track, screen, identify, alias and reset calls into the SDK.
//
// The library is found by class name. Expected, with these signatures:
//   SEGBlockMiddleware  class method alloc           phone::ObjectRef()
//                       initWithBlock:               phone::ObjectRef(const SEGMiddlewareBlock&)
//   contexts            payload                      phone::ObjectRef()
//                       eventType                    std::int64_t()
//   SEGTrackPayload     event, properties            phone::Value()
//   SEGScreenPayload    name                         phone::Value()
//   SEGIdentifyPayload  userId, traits               phone::Value()
//   SEGAliasPayload     theNewId                     phone::Value()
class VTSegmentMiddleware {
 public:
  // Bits of the options: which calls to mirror.
  static constexpr std::uint64_t kTrack = 1, kScreen = 2, kIdentify = 4, kAlias = 8, kReset = 16;

  // A block middleware of the Segment library, or null when the library is not in the process.
  static phone::ObjectRef middlewareWithOptions(std::uint64_t options, std::int64_t resetEventType);
  // The block itself: mirrors one context, then always calls next with it unchanged.
  static SEGMiddlewareBlock blockWithOptions(std::uint64_t options, std::int64_t resetEventType);
};

}  // namespace vistrel
