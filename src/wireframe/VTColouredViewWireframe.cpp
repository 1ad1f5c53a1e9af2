/*
 * Draws each view as a simplified coloured shape: text as bars, controls as an icon on a tile,
 * images as their average colour, and other views as a plain fill. A view is first classified,
 * then handed to the matching setup method, which fills in the base wireframe and keeps the layer
 * in the view's cache. On later snapshots that layer is reused while the values remembered with it
 * still match. Sensitive text and images are replaced by a tile in the mask colour.
 */
#include "src/wireframe/VTColouredViewWireframe.h"

#include "platform/runtime/Class.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIView.h"
#include "src/wireframe/VTImageAverageColor.h"
#include "src/wireframe/VTTextViewProtocol.h"
#include "src/wireframe/VTWireframeColors.h"
#include "src/wireframe/VTWireframeHost.h"
#include "src/wireframe/VTWireframeIcons.h"
#include "src/wireframe/VTWireframeLayer.h"

namespace vistrel {

namespace {

using phone::Rect;

// The icon is a sublayer, so its rectangle is relative to the tile. A base frame at (20, 40) sized
// 100 by 50 gives (0, 0, 100, 50).
Rect tileFrame(const VTViewWireframe& base) {
  return Rect(0, 0, base.frame.width(), base.frame.height());
}

// Compares whole numbers only, so changes below one point do not discard a layer.
bool sizeMatches(const VTViewWireframe& base, const VTWireframeViewCache& cache) {
  return cache.vtCachedHeight == VTViewWireframeBase::trunc(base.frame.height()) &&
         cache.vtCachedWidth == VTViewWireframeBase::trunc(base.frame.width());
}

// Counterpart of sizeMatches. It has to run whenever a layer compared by size is cached, or the
// next snapshot would rebuild it.
void rememberSize(const VTViewWireframe& base, VTWireframeViewCache& cache) {
  cache.vtCachedHeight = VTViewWireframeBase::trunc(base.frame.height());
  cache.vtCachedWidth = VTViewWireframeBase::trunc(base.frame.width());
}

bool isSegmentLabel(const phone::UIView& view) {
  // Looked up once by name. If the class does not exist, no view counts as a segment label.
  static const phone::Class* const cls = phone::NSClassFromString("UISegmentLabel");
  return cls && phone::isKindOfClass(&view, cls);
}

}  // namespace

// The order of the tests decides for a view that fits several: text comes before controls,
// controls before images. Text and controls end the walk here, while the other kinds leave the
// subviews to be visited.
std::optional<std::vector<VTViewWireframeRef>> VTColouredViewWireframe::getWireframesForView(
    phone::UIView& view, VTScreenWireframe& screen, std::int64_t index, bool& stop) {
  Rect frame;
  if (shouldBeIgnored(view, stop, &frame)) return std::nullopt;
  auto cache = VTWireframeViewCache::of(view);
  VTViewWireframeRef base = setupBaseWireframeAtIndex(index, view, frame, screen, *cache);
  std::vector<VTViewWireframeRef> result{base};
  std::int64_t type = cache->vtWireframeType;
  if (type == 1 || isTextView(view, *cache)) {
    stop = true;
    addTextWireframesToWireframes(*base, view, *cache);
  } else if (type == 3 || isComponent(view, *cache)) {
    stop = true;
    setupComponentWireframe(*base, view, *cache);
  } else if (type == 2 || isImageView(view, *cache)) {
    setupImageBaseWireframe(*base, view, *cache);
  } else if (base->shapeLayer) {
    // A plain view that already has its layer needs neither the remaining checks nor a new fill.
    return result;
  } else if (isTabBar(view)) {
    setupTabBarBaseWireframe(*base, *cache);
  } else if (isPopover(view)) {
    setupPopoverBaseWireframe(*base, *cache);
  } else if (isDimmingView(view)) {
    setupDimmingViewWireframe(*base, *cache);
  } else {
    phone::UIColorRef background = view.backgroundColor();
    // No shape of its own; the subviews are still walked.
    if (!background) return std::nullopt;
    base->shapeLayer = cachedOrNewLayerForObject(*cache, base->frame, background);
  }
  return result;
}

// Rebuilds the bars only if the text hash, the size or the masked state has changed, or if there
// is no layer yet.
void VTColouredViewWireframe::addTextWireframesToWireframes(VTViewWireframe& base, phone::UIView& view,
                                                            VTWireframeViewCache& cache) {
  std::uint64_t hash = VTTextViewProtocol::textHash(view);
  // A sensitive view shows neither its lines nor their lengths.
  phone::UIColorRef mask = VTWireframeHost::maskColorForView(view);
  // A mask colour both marks the view as sensitive and supplies the fill, so null means it may be
  // drawn normally.
  bool masked = mask != nullptr;
  base.masked = masked;
  if (base.shapeLayer && cache.vtHash == hash && sizeMatches(base, cache) && cache.vtMasked == masked) return;
  auto layer = VTWireframeLayer::layerWithFrame(base.frame, masked ? mask : view.backgroundColor());
  base.shapeLayer = layer;
  base.alpha = 1.0;
  cache.vtMasked = masked;
  // A view classed as text that does not conform to the protocol keeps just its background tile.
  if (!masked && VTTextViewProtocol::conforms(view)) {
    phone::UIColorRef color = isSegmentLabel(view) ? VTWireframeColors::vtDefaultStrokeColor()
                                                   : VTTextViewProtocol::averageTextColor(view);
    VTTextViewProtocol::enumerateTextLineRectsUsingBlock(view, [&](const Rect& line) {
      // A line without width has nothing to show and gets no bar.
      if (line.size.width == 0) return;
      auto bar = phone::CAShapeLayer::layer();
      bar->setFrame(line);
      if (color) bar->setBackgroundColor(color->CGColor());
      bar->setCornerRadius(2.0);
      layer->addSublayer(bar);
    });
  }
  cache.vtCachedShapeLayer = layer;
  // Hash, size and masked state must describe the layer just cached, because the early return
  // above trusts them.
  cache.vtHash = hash;
  rememberSize(base, cache);
}

void VTColouredViewWireframe::setupComponentWireframe(VTViewWireframe& base, phone::UIView& view,
                                                      VTWireframeViewCache& cache) {
  // The icon is drawn to fit the tile, so a change of size is what calls for a new layer.
  if (base.shapeLayer && sizeMatches(base, cache)) return;
  base.alpha = 1.0;
  auto layer = VTWireframeLayer::layerWithFrame(base.frame, VTWireframeColors::vtDefaultFillColor());
  if (auto icon = VTWireframeIcons::layerForIcon(VTWireframeIcons::iconForObject(view), tileFrame(base),
                                                 VTWireframeColors::vtDefaultStrokeColor()))
    layer->addSublayer(icon);
  base.shapeLayer = layer;
  cache.vtCachedShapeLayer = layer;
  rememberSize(base, cache);
}

// Reuses the cached layer while the view shows the same image object in the same masked state. The
// size is not compared here, unlike for text and controls.
void VTColouredViewWireframe::setupImageBaseWireframe(VTViewWireframe& base, phone::UIView& view,
                                                      VTWireframeViewCache& cache) {
  base.alpha = 1.0;
  base.shapeLayer = cache.vtCachedShapeLayer;
  auto* imageView = dynamic_cast<phone::UIImageView*>(&view);
  // A view that is no UIImageView counts as having no image.
  phone::UIImageRef image = imageView ? imageView->image() : nullptr;
  phone::UIColorRef mask = VTWireframeHost::maskColorForView(view);
  bool masked = mask != nullptr;
  base.masked = masked;
  if (base.shapeLayer && image == cache.vtImage && cache.vtMasked == masked) return;
  // Recorded before it is known whether an average is available. That is harmless, as the fallback
  // at the end empties the layer cache and the next snapshot then fails the test above for want of
  // a layer.
  cache.vtImage = image;
  cache.vtMasked = masked;
  if (masked) {
    // Not even the average colour of a sensitive image.
    base.shapeLayer = VTWireframeLayer::layerWithFrame(base.frame, mask);
    cache.vtCachedShapeLayer = base.shapeLayer;
    return;
  }
  if (phone::CGImageRef average = VTImageAverageColor::averageColorImage(image)) {
    auto layer = phone::CAShapeLayer::layer();
    layer->setContents(average);
    base.shapeLayer = layer;
    cache.vtCachedShapeLayer = layer;
    return;
  }
  base.shapeLayer = VTWireframeLayer::layerWithFrame(base.frame, VTWireframeColors::vtDefaultFillColor());
  // Not kept: the next snapshot asks for the average again. A patch of an earlier image must not
  // stand in for this one meanwhile.
  cache.vtCachedShapeLayer.reset();
}

void VTColouredViewWireframe::setupTabBarBaseWireframe(VTViewWireframe& base, VTWireframeViewCache& cache) {
  base.shapeLayer = cachedOrNewLayerForObject(cache, base.frame, VTWireframeColors::vtTabbarColor());
  base.alpha = 1.0;
}

void VTColouredViewWireframe::setupPopoverBaseWireframe(VTViewWireframe& base, VTWireframeViewCache& cache) {
  base.shapeLayer = cachedOrNewLayerForObject(cache, base.frame, VTWireframeColors::vtPopupColor());
  base.alpha = 1.0;
  // Set on every pass, whether the layer is new or cached, and repeating it changes nothing.
  base.shapeLayer->setOpacity(1.0);
  base.shapeLayer->setCornerRadius(12.0);
}

// The tile takes the dimming colour and leaves the wireframe's alpha at 1, so any translucency has
// to come from the colour itself.
void VTColouredViewWireframe::setupDimmingViewWireframe(VTViewWireframe& base, VTWireframeViewCache& cache) {
  base.shapeLayer = cachedOrNewLayerForObject(cache, base.frame, VTWireframeColors::vtDimmingColor());
  base.alpha = 1.0;
}

}  // namespace vistrel
