#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/UIImage.h"
#include "platform/runtime/RuntimeClass.h"

namespace vistrel {

class VTSnapshot;
using VTSnapshotRef = std::shared_ptr<VTSnapshot>;

// One rendered frame. A renderer fills it on its snapshot queue and hands it to the session on the main
// thread; from then on it is read only (by the segment's writer queue), so it needs no guard.
class VTSnapshot : public phone::Object {
  VT_RUNTIME_CLASS(VTSnapshot, phone::Object)
 public:
  VTSnapshot() = default;
  VTSnapshot(phone::UIImageRef image, std::uint64_t renderingMethod, std::int64_t width, std::int64_t height)
      : renderingMethod(renderingMethod), image(std::move(image)), width(width), height(height) {}

  // 2 for every wireframe style, 0 from the native renderer; 5 (metal) means `pixelData` replaces `image`.
  std::uint64_t renderingMethod = 0;
  phone::UIImageRef image;
  // Raw BGRA pixels, rows of width * 4 bytes; metal frames only.
  std::shared_ptr<const phone::Data> pixelData;
  // Size of the upright canvas in points, truncated.
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Where the renderer painted masks, in the image's pixels (its bitmap's own size).
  std::vector<phone::Rect> maskedAreas;
};

// The frame of the mode without rendering: always the same gray 1 x 1 image, size 0 x 0.
class VTNoRenderingSnapshot : public VTSnapshot {
  VT_RUNTIME_CLASS(VTNoRenderingSnapshot, VTSnapshot)
 public:
  VTNoRenderingSnapshot();
  // Created once, shared by every frame.
  static std::shared_ptr<VTNoRenderingSnapshot> shared();
  static phone::UIImageRef sharedImage();
};

}  // namespace vistrel
