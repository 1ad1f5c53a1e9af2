/*
 * Turns an overlay tree into masks in two forms: painted pixels, and the boxes those masks cover.
 * Both walks take a parent first and then its sub-overlays in list order, so a solid layer takes
 * away masks laid down before it, not after. They share transformToParent and the depth limit; a
 * change to how one walk hides, clears or clips a layer belongs in the other too.
 */
#include "src/capture/VTNativeRendererOverlay.h"

#include <cmath>

#include "src/capture/VTPrivacyPainting.h"

namespace vistrel {

namespace {
// Deep trees are host bugs; masks of deeper layers are not worth a stack overflow.
constexpr int kMaxDepth = 256;

void drawOverlayAt(const VTNativeOverlay& o, phone::CGContext& ctx, bool outline, int depth) {
  if (depth > kMaxDepth) return;
  ctx.saveGState();
  if (!o.overlayHidden) {
    ctx.concatCTM(o.transformToParent());
    if (o.isSensitive) {
      PaintSensitiveOverlay(ctx, o.bounds,
                            o.overlayColor ? o.overlayColor->CGColor() : phone::CGColor::deviceGray(0, 1));
    } else if (o.isSolid) {
      ctx.clearRect(o.bounds);
    }
    // Stroked before the clip below is set: half of the line lies outside the bounds, and
    // masksToBounds would cut it off.
    if (o.isFirstResponder && outline) PaintFirstResponder(ctx, o.bounds);
    if (o.masksToBounds) ctx.clipToRect(o.bounds);
    for (const VTNativeOverlayRef& sub : o.subOverlays)
      if (sub) drawOverlayAt(*sub, ctx, outline, depth + 1);
  }
  ctx.restoreGState();
}

// True for turns by multiples of 90 degrees, scaled or mirrored or not: only then does a rectangle
// map to exactly its bounding box.
bool isRectilinear(const phone::AffineTransform& t) {
  constexpr double e = 1e-9;
  return (std::abs(t.b) < e && std::abs(t.c) < e) || (std::abs(t.a) < e && std::abs(t.d) < e);
}

void collectAt(const VTNativeOverlay& o, const phone::AffineTransform& parent, phone::Rect clip,
               std::vector<phone::Rect>& areas, int depth) {
  if (depth > kMaxDepth || o.overlayHidden) return;
  const phone::AffineTransform ctm = o.transformToParent().concat(parent);
  const phone::Rect box = ctm.apply(o.bounds).intersection(clip);
  if (o.isSensitive) {
    if (!box.isEmpty()) areas.push_back(box);
  } else if (o.isSolid && !box.isEmpty() && isRectilinear(ctm)) {
    // Only a solid layer at a right angle clears exactly its box; a turned one clears less: left out.
    std::vector<phone::Rect> kept;
    for (const phone::Rect& a : areas) subtractRect(a, box, kept);
    areas.swap(kept);
  }
  // A layer that does not clip hands on its parent's clip, since its children may show outside its
  // bounds.
  if (o.masksToBounds) clip = box;
  if (clip.isEmpty()) return;
  for (const VTNativeOverlayRef& sub : o.subOverlays)
    if (sub) collectAt(*sub, ctm, clip, areas, depth + 1);
}

}  // namespace

void subtractRect(const phone::Rect& rect, const phone::Rect& cut, std::vector<phone::Rect>& out) {
  const phone::Rect i = rect.intersection(cut);
  if (i.isEmpty()) {
    out.push_back(rect);
    return;
  }
  // Above and below at full width, then left and right at the height of the cut only, so nothing
  // overlaps. Cutting (4, 4, 2, 2) from (0, 0, 10, 10) gives 10 x 4, 10 x 4, 4 x 2 and 4 x 2: 96
  // of 100.
  const phone::Rect pieces[] = {
      phone::Rect(rect.minX(), rect.minY(), rect.width(), i.minY() - rect.minY()),
      phone::Rect(rect.minX(), i.maxY(), rect.width(), rect.maxY() - i.maxY()),
      phone::Rect(rect.minX(), i.minY(), i.minX() - rect.minX(), i.height()),
      phone::Rect(i.maxX(), i.minY(), rect.maxX() - i.maxX(), i.height()),
  };
  for (const phone::Rect& p : pieces)
    if (p.size.width > 0 && p.size.height > 0) out.push_back(p);
}

void collectMaskedAreas(const VTNativeOverlay& overlay, const phone::AffineTransform& ctm,
                        const phone::Rect& clip, std::vector<phone::Rect>& areas) {
  collectAt(overlay, ctm, clip, areas, 0);
}

phone::AffineTransform VTNativeOverlay::transformToParent() const {
  // The anchor in bounds space. Bounds of 100 x 40 at the origin with anchor (0.5, 0.5) give (50,
  // 20); at position (200, 100) without a transform, the top left corner lands on (150, 80).
  const double ax = bounds.origin.x + anchorPoint.x * bounds.size.width;
  const double ay = bounds.origin.y + anchorPoint.y * bounds.size.height;
  // The layer's own transform turns about its anchor point, then the anchor sits at `position`.
  return phone::AffineTransform::makeTranslation(-ax, -ay)
      .concat(phone::CATransform3DGetAffineTransform(transform))
      .concat(phone::AffineTransform::makeTranslation(position.x, position.y));
}

void drawOverlay(const VTNativeOverlay& overlay, phone::CGContext& ctx, bool outlineFirstResponder) {
  drawOverlayAt(overlay, ctx, outlineFirstResponder, 0);
}

}  // namespace vistrel
