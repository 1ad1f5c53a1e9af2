/*
 * Builds a view's box from plain layer properties, frame, background and corner radius, without a
 * path; a null colour leaves the background unset.
 */
#include "src/wireframe/VTWireframeLayer.h"

namespace vistrel {

std::shared_ptr<VTWireframeLayer> VTWireframeLayer::layerWithFrame(const phone::Rect& frame,
                                                                   const phone::UIColorRef& color) {
  auto layer = std::make_shared<VTWireframeLayer>();
  layer->setFrame(frame);
  if (color) layer->setBackgroundColor(color->CGColor());
  layer->setCornerRadius(3.0);
  return layer;
}

}  // namespace vistrel
