#pragma once

#include <vector>

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"
#include "src/capture/VTSnapshotRenderer.h"

namespace vistrel {

class VTFrameBufferPool;

// Draws a screen wireframe's shape layers into an upright image at scale 1, for every wireframe style.
// Frames are drawn into reused buffers.
class VTWireframeSnapshotRenderer : public VTSnapshotRenderer {
  VT_RUNTIME_CLASS(VTWireframeSnapshotRenderer, VTSnapshotRenderer)
 public:
  VTWireframeSnapshotRenderer();
  ~VTWireframeSnapshotRenderer() override;

  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                       Completion completion) override;

  // The image of the screen wireframe in the transformation's canvas; null on failure. Any thread.
  // `outlineFirstResponder` adds the focus outline around the first responder's wireframe. With `pool`,
  // the image's pixels come from it and go back to it when the image goes.
  static phone::UIImageRef imageFromScreenWireframe(const VTScreenWireframe& screenWireframe,
                                                    const VTSnapshotTransformation& transformation,
                                                    bool outlineFirstResponder,
                                                    VTFrameBufferPool* pool = nullptr);
  // Where the image shows masked views instead of their content, in its pixels (scale 1).
  static std::vector<phone::Rect> maskedAreasOfScreenWireframe(
      const VTScreenWireframe& screenWireframe, const VTSnapshotTransformation& transformation);
  // The focus outline's colour.
  static phone::UIColorRef responderColor();

 private:
  std::shared_ptr<VTFrameBufferPool> framePool_;
};

}  // namespace vistrel
