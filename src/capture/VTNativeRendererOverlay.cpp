#include "src/capture/VTNativeRendererOverlay.h"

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
    if (o.isFirstResponder && outline) PaintFirstResponder(ctx, o.bounds);
    if (o.masksToBounds) ctx.clipToRect(o.bounds);
    for (const VTNativeOverlayRef& sub : o.subOverlays)
      if (sub) drawOverlayAt(*sub, ctx, outline, depth + 1);
  }
  ctx.restoreGState();
}

}  // namespace

phone::AffineTransform VTNativeOverlay::transformToParent() const {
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
