#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {
class UIView;
}

namespace vistrel {

// The drawing of one view in a screen wireframe. Built on the main thread, read afterwards by a
// renderer's snapshot queue; not changed once the screen wireframe has been handed over.
class VTViewWireframe : public phone::Object {
  VT_RUNTIME_CLASS(VTViewWireframe, phone::Object)
 public:
  // Pre-order position in the walk; the window is 0.
  std::int64_t index = 0;
  // In the window's coordinates.
  phone::Rect frame;
  double alpha = 1;
  bool clipsToBounds = false;
  bool isFirstResponder = false;
  // Drawn as a mask instead of its content (a sensitive view).
  bool masked = false;
  // In the view's own coordinates; the renderer sets its frame to `frame`.
  phone::CAShapeLayerRef shapeLayer;

  static bool isFirstResponderView(const phone::UIView& view);
};

using VTViewWireframeRef = std::shared_ptr<VTViewWireframe>;

// Kind of the native screen wireframe; it produces nothing, the native renderer reads the live window.
class VTOverlaysViewWireframe : public VTViewWireframe {
  VT_RUNTIME_CLASS(VTOverlaysViewWireframe, VTViewWireframe)
};

}  // namespace vistrel
