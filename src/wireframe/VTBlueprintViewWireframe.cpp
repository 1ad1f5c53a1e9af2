/*
 * Turns one view into one translucent, bordered tile and tells the walk whether to go on into its
 * subviews. The layer that comes with the base wireframe is kept where possible. A new one is
 * built if there is none or, with rendering method 4, if a text, image or control view has changed
 * size.
 */
#include "src/wireframe/VTBlueprintViewWireframe.h"

#include <algorithm>

#include "platform/uikit/UIView.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeColors.h"
#include "src/wireframe/VTWireframeIcons.h"

namespace vistrel {

std::optional<std::vector<VTViewWireframeRef>> VTBlueprintViewWireframe::getWireframesForView(
    phone::UIView& view, VTScreenWireframe& screen, std::int64_t index, bool& stop) {
  phone::Rect frame;
  if (shouldBeIgnored(view, stop, &frame)) return std::nullopt;
  auto cache = VTWireframeViewCache::of(view);
  VTViewWireframeRef base = setupBaseWireframeAtIndex(index, view, frame, screen, *cache);
  std::int64_t type = cache->vtWireframeType;
  // A cached type of 1, 2 or 3 settles the question without the three checks that follow.
  bool typed = type == 1 || type == 2 || type == 3 || isTextView(view, *cache) || isComponent(view, *cache) ||
               isImageView(view, *cache);
  // Whole numbers, so a width going from 100.2 to 100.7 stays 100 and causes no rebuild.
  const std::int64_t width = trunc(base->frame.width()), height = trunc(base->frame.height());
  bool rebuild = false;
  if (typed) {
    // Text and controls draw their own content; images may have subviews worth seeing.
    stop = cache->vtWireframeType != 2;
    rebuild = screen.currentSnapshotRenderingMethod == 4 &&
              (cache->vtCachedHeight != height || cache->vtCachedWidth != width);
  }
  if (rebuild || !base->shapeLayer) {
    auto layer = phone::CAShapeLayer::layer();
    // Capped so that overlapping tiles show through: an opaque view gets 0.85, one at 0.5 keeps
    // 0.5.
    base->alpha = std::min(view.alpha(), 0.85);
    layer->setBackgroundColor(
        VTWireframeColors::blueprintTileColor()->colorWithAlphaComponent(base->alpha)->CGColor());
    layer->setBorderColor(VTWireframeColors::blueprintBorderColor()->CGColor());
    layer->setBorderWidth(1.5);
    layer->setCornerRadius(3.0);
    if (rebuild) {
      if (auto icon =
              VTWireframeIcons::layerForIcon(VTWireframeIcons::iconForObject(view),
                                             phone::Rect(0, 0, base->frame.width(), base->frame.height()),
                                             VTWireframeColors::blueprintIconColor()))
        layer->addSublayer(icon);
    }
    base->shapeLayer = layer;
    cache->vtCachedShapeLayer = layer;
    // Stored together with the layer, since the next size comparison relies on both describing the
    // same tile.
    cache->vtCachedHeight = height;
    cache->vtCachedWidth = width;
  }
  return std::vector<VTViewWireframeRef>{base};
}

}  // namespace vistrel
