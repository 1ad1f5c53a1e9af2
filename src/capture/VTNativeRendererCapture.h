#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGContext.h"

namespace phone {
class UIWindow;
}

namespace vistrel {

// Draws the window's view hierarchy into `rect` of the context, as drawViewHierarchyInRect does, but
// holds the layer-tree lock only for one layer's own drawing or one small subtree at a time, so the
// main thread can go on changing its views while a snapshot queue draws them. Plain containers (fully
// opaque, no bitmap contents, not shape layers) are drawn here layer by layer, and the lock is let go
// for a moment about every half millisecond; anything else, and
// every subtree of at most a few layers, goes to the platform's tree renderer whole.
bool drawWindowHierarchyInChunks(phone::UIWindow& window, phone::CGContext& ctx, const phone::Rect& rect);

}  // namespace vistrel
