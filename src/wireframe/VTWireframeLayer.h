#pragma once

#include <memory>

#include "platform/graphics/UIColor.h"
#include "platform/quartz/CAShapeLayer.h"

namespace vistrel {

// The rounded, filled box a wireframe style draws for a view.
class VTWireframeLayer : public phone::CAShapeLayer {
  VT_RUNTIME_CLASS(VTWireframeLayer, phone::CAShapeLayer)
 public:
  // Frame, the colour as background, corner radius 3.
  static std::shared_ptr<VTWireframeLayer> layerWithFrame(const phone::Rect& frame,
                                                          const phone::UIColorRef& color);

 protected:
  phone::CALayerRef makeEmptyCopy() const override { return std::make_shared<VTWireframeLayer>(); }
};

}  // namespace vistrel
