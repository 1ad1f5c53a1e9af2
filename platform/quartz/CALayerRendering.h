#pragma once

#include "platform/foundation/Object.h"
#include "platform/graphics/CGContext.h"
#include "platform/quartz/CALayer.h"

namespace phone {

// Drawing of layer trees. A layer is drawn in its own bounds space (its bounds origin at the user-space
// point bounds.origin of the context): background colour (rounded by the corner radius), contents
// stretched over the bounds, its own content (drawInContext and the delegate's drawing), then the
// sublayers in z order through their position, anchor point and transform (affine part), clipped to the
// bounds when masksToBounds, and the border on top. Opacity below 1 composites the whole subtree once.
// Hidden layers and layers of zero opacity draw nothing.

// How a layer's delegate takes part in drawing (views draw their text, images and control shapes).
// Both run in the layer's bounds space; either may be null.
struct CALayerDelegateDrawing {
  // Draws the layer's contents bitmap in the delegate's own way (an image view's content mode) and
  // answers true; false leaves the layer's default, the bitmap stretched over the bounds.
  bool (*drawContents)(CALayer& layer, Object& delegate, CGContext& ctx, const CGImage& contents) = nullptr;
  // Content after the background and contents, before the sublayers.
  void (*drawContent)(CALayer& layer, Object& delegate, CGContext& ctx) = nullptr;
};
// Registered once by the interface toolkit.
void CALayerSetDelegateDrawing(const CALayerDelegateDrawing& drawing);

// Draws `layer` and its subtree. With `presentation`, each layer's presentation values are used (what
// is on screen while animations run); the tree structure and delegates are always the model's.
// Holds the layer tree lock for the walk.
void CALayerRenderTree(CALayer& layer, CGContext& ctx, bool presentation);

}  // namespace phone
