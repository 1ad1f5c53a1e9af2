#include "platform/uikit/UIViewDrawing.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CALayerRendering.h"
#include "platform/uikit/UIView.h"

namespace phone {

namespace {

// A view draws only into its own layer, not into extra layers that name it as delegate.
UIView* owningView(CALayer& layer, Object& delegate) {
  auto* view = dynamic_cast<UIView*>(&delegate);
  return view && view->layer().get() == &layer ? view : nullptr;
}

void drawContent(CALayer& layer, Object& delegate, CGContext& ctx) {
  if (UIView* view = owningView(layer, delegate)) view_drawing::drawViewContent(*view, ctx);
}

bool drawContents(CALayer& layer, Object& delegate, CGContext& ctx, const CGImage& contents) {
  UIView* view = owningView(layer, delegate);
  return view && view_drawing::drawImageContents(*view, ctx, contents);
}

[[maybe_unused]] const bool kDrawingRegistered = [] {
  CALayerSetDelegateDrawing({&drawContents, &drawContent});
  return true;
}();

}  // namespace

namespace view_drawing {

void drawViewContent(UIView& view, CGContext& ctx) {
  ctx.saveGState();
  if (!drawTextContent(view, ctx)) drawControlContent(view, ctx);
  ctx.restoreGState();
  // Custom drawing sees this context as the current one, as drawRect does on the phone.
  UIGraphicsPushContext(ctx.shared_from_this());
  // A throwing drawRect must not leave this context current on the drawing thread.
  struct Pop {
    ~Pop() { UIGraphicsPopContext(); }
  } pop;
  ctx.saveGState();
  view.drawRect(view.bounds());
  ctx.restoreGState();
}

}  // namespace view_drawing

bool UIView::drawViewHierarchyInRect(const Rect& rect, bool afterScreenUpdates) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx || rect.isNull() || rect.isEmpty()) return false;
  // Pending layout belongs to the main thread; a snapshot queue draws what is there.
  if (afterScreenUpdates && DispatchQueue::isMainThread()) layoutIfNeeded();
  Rect b = bounds();
  if (b.isEmpty()) return false;
  Rect r = rect.standardized();
  ctx->saveGState();
  ctx->translateCTM(r.minX(), r.minY());
  ctx->scaleCTM(r.width() / b.width(), r.height() / b.height());
  ctx->translateCTM(-b.minX(), -b.minY());
  CALayerRenderTree(*layer(), *ctx, true);
  ctx->restoreGState();
  return true;
}

}  // namespace phone
