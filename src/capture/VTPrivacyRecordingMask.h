#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace vistrel {

// One element of the host's recording mask, in main-window points: a covering element (type 0) masks
// its rect; an erasing element (type 1) cuts its rect out of what earlier elements masked; other types
// are ignored.
class VTRecordingMaskElement : public phone::Object {
  VT_RUNTIME_CLASS(VTRecordingMaskElement, phone::Object)
 public:
  static constexpr std::uint64_t kCovering = 0;
  static constexpr std::uint64_t kErasing = 1;

  VTRecordingMaskElement() = default;
  explicit VTRecordingMaskElement(const phone::Rect& rect, std::uint64_t type = kCovering)
      : type(type), rect(rect) {}
  static std::shared_ptr<VTRecordingMaskElement> elementWithRect(const phone::Rect& rect,
                                                                 std::uint64_t type = kCovering) {
    return std::make_shared<VTRecordingMaskElement>(rect, type);
  }

  std::uint64_t type = kCovering;
  phone::Rect rect;
};

using VTRecordingMaskRects = std::vector<phone::Rect>;

// The pieces of `base` left around `cut`, in the order top, bottom, left, right (left and right
// overlap the others; pieces of zero size stay); pieces with an infinite coordinate are dropped. A cut
// that misses `base` leaves it whole.
VTRecordingMaskRects cuttedRectsWithBaseRect(const phone::Rect& base, const phone::Rect& cut);
// The rectangles a mask (an array of VTRecordingMaskElement) covers; null for no mask.
std::shared_ptr<const VTRecordingMaskRects> processRecordingMask(const phone::Value& mask);

// The host's mask as given (null or an array) and its rectangles, replaced together. Any thread.
void setCustomRecordingMask(const phone::Value& mask);
phone::Value customRecordingMask();
std::shared_ptr<const VTRecordingMaskRects> processedRecordingMask();

}  // namespace vistrel
