#pragma once

#include <vector>

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"
#include "src/capture/VTSnapshotRenderer.h"

namespace vistrel {

// Draws a screen wireframe's shape layers into an upright image at scale 1, for every wireframe style.
class VTWireframeSnapshotRenderer : public VTSnapshotRenderer {
  VT_RUNTIME_CLASS(VTWireframeSnapshotRenderer, VTSnapshotRenderer)
 public:
  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                       Completion completion) override;

  // The image of the screen wireframe in the transformation's canvas; null on failure. Any thread.
  // `outlineFirstResponder` adds the focus outline around the first responder's wireframe.
  static phone::UIImageRef imageFromScreenWireframe(const VTScreenWireframe& screenWireframe,
                                                    const VTSnapshotTransformation& transformation,
                                                    bool outlineFirstResponder);
  // Where the image shows masked views instead of their content, in its pixels (scale 1).
  static std::vector<phone::Rect> maskedAreasOfScreenWireframe(
      const VTScreenWireframe& screenWireframe, const VTSnapshotTransformation& transformation);
  // The focus outline's colour.
  static phone::UIColorRef responderColor();
};

}  // namespace vistrel
