#pragma once

#include <cstdint>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/quartz/CAShapeLayer.h"
#include "src/wireframe/VTViewWireframe.h"
#include "src/wireframe/VTWireframeViewCache.h"

namespace phone {
class UIView;
}

namespace vistrel {

class VTScreenWireframe;

// The steps the coloured and blueprint kinds share: which views to skip, the base wireframe with its
// layer cache, and the classification of views. Main thread, during the walk.
class VTViewWireframeBase : public VTViewWireframe {
  VT_RUNTIME_CLASS(VTViewWireframeBase, VTViewWireframe)
 public:
  // True when the view is not drawn; `stop` then says whether its subviews are skipped too.
  // `windowFrame` receives the view's frame in its window's coordinates when it is drawn.
  static bool shouldBeIgnored(phone::UIView& view, bool& stop, phone::Rect* windowFrame = nullptr);
  // The view's wireframe at walk position `index` in `frame` (window coordinates), holding the cached
  // layer unless the cache belongs to another rendering method (then the cache is cleared).
  static VTViewWireframeRef setupBaseWireframeAtIndex(std::int64_t index, phone::UIView& view,
                                                      const phone::Rect& frame, VTScreenWireframe& screen,
                                                      VTWireframeViewCache& cache);
  // The cached layer, or a new rounded box of `color` remembered in the cache; either way in `frame`.
  static phone::CAShapeLayerRef cachedOrNewLayerForObject(VTWireframeViewCache& cache,
                                                          const phone::Rect& frame,
                                                          const phone::UIColorRef& color);

  // Each positive answer of the first three is remembered as the view's wireframe type.
  static bool isTextView(const phone::UIView& view, VTWireframeViewCache& cache);
  static bool isImageView(const phone::UIView& view, VTWireframeViewCache& cache);
  static bool isComponent(const phone::UIView& view, VTWireframeViewCache& cache);
  static bool isTabBar(const phone::UIView& view);
  static bool isPopover(const phone::UIView& view);
  static bool isDimmingView(const phone::UIView& view);

  // The truncated size a cached layer is keyed by.
  static std::int64_t trunc(double value);
};

}  // namespace vistrel
