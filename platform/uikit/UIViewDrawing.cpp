#include "platform/uikit/UIViewDrawing.h"

#include <cmath>
#include <typeinfo>
#include <unordered_map>

#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CALayerRendering.h"
#include "platform/uikit/UIImageView.h"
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

thread_local bool tl_baseDrawRectReached = false;

// What a view's class draws, found once per class (per thread) from the view itself.
enum class Kind : std::uint8_t { Plain, Text, Control, Image };
struct ClassTraits {
  Kind kind = Kind::Plain;
  bool customKnown = false;
  bool custom = false;
};

// By the type's own record (a pointer hash, asked for every view of every capture); a type with two
// records across libraries is only found out twice.
ClassTraits& traitsOf(UIView& view) {
  thread_local std::unordered_map<const std::type_info*, ClassTraits> traits;
  auto [it, added] = traits.try_emplace(&typeid(view));
  if (added) {
    if (dynamic_cast<UIImageView*>(&view))
      it->second.kind = Kind::Image;
    else if (view_drawing::captureTextContent(view))
      it->second.kind = Kind::Text;
    else if (view_drawing::captureControlContent(view))
      it->second.kind = Kind::Control;
  }
  return it->second;
}

// A class draws custom content unless its drawRect is UIView's own, which draws nothing. Asked once
// per class by drawing into a scratch pixel; a throwing drawRect counts as custom.
bool probeCustomDrawing(UIView& view) {
  auto scratch = CGContext::createBitmap(1, 1, 1, false);
  UIGraphicsPushContext(scratch);
  tl_baseDrawRectReached = false;
  bool custom = false;
  try {
    view.drawRect(view.bounds());
    custom = !tl_baseDrawRectReached;
  } catch (...) {
    custom = true;
  }
  UIGraphicsPopContext();
  return custom;
}

// drawRect into the view's backing bitmap, at `scale`, when it is missing, stale or marked for display.
CGImageRef customDrawingOf(UIView& view, double scale) {
  UIView::CustomDrawing& store = view.customDrawing();
  const Rect b = view.bounds();
  if (store.image && store.size == b.size && store.scale == scale && !view.layer()->needsDisplay())
    return store.image;
  store = UIView::CustomDrawing{nullptr, b.size, scale};
  const auto w = static_cast<std::size_t>(std::ceil(b.width() * scale));
  const auto h = static_cast<std::size_t>(std::ceil(b.height() * scale));
  if (!(b.width() > 0) || !(b.height() > 0) || w == 0 || h == 0 || w > 16384 || h > 16384) return nullptr;
  auto ctx = CGContext::createBitmap(w, h, scale, false);
  ctx->translateCTM(-b.minX(), -b.minY());
  UIGraphicsPushContext(ctx);
  try {
    view.drawRect(b);
  } catch (...) {
    // A host bug costs its own drawing, not the frame.
  }
  UIGraphicsPopContext();
  view.layer()->displayIfNeeded();
  store.image = ctx->makeImage();
  return store.image;
}

// One view's content in a display list.
class ViewContent final : public CALayerContent {
 public:
  view_drawing::ContentDrawing own;
  bool imageView = false;
  UIViewContentMode contentMode = UIViewContentMode::ScaleToFill;
  double contentsScale = 1;
  Rect bounds;
  CGImageRef custom;  // set after the capture's walk, before the list is handed out

  bool drawContents(CGContext& ctx, const CGImage& contents) const override {
    if (!imageView) return false;
    Rect r = view_drawing::imageRectForContentMode(
        bounds, Size{contents.width() / contentsScale, contents.height() / contentsScale}, contentMode);
    if (!r.isNull() && !r.isEmpty()) ctx.drawImage(r, contents);
    return true;
  }
  void draw(CGContext& ctx, CALayerDrawCache& cache) const override {
    if (own) {
      ctx.saveGState();
      own(ctx, &cache);
      ctx.restoreGState();
    }
    if (custom) ctx.drawImage(bounds, *custom);
  }
};

CALayerContentRef captureContent(CALayer& layer, Object& delegate, const CALayerCaptureContext& context) {
  UIView* view = owningView(layer, delegate);
  return view ? view_drawing::captureViewContent(*view, context) : nullptr;
}

[[maybe_unused]] const bool kDrawingRegistered = [] {
  CALayerSetDelegateDrawing({&drawContents, &drawContent});
  CALayerSetContentCapture(&captureContent);
  return true;
}();

}  // namespace

namespace view_drawing {

void noteBaseDrawRect() {
  tl_baseDrawRectReached = true;
}

CALayerContentRef captureViewContent(UIView& view, const CALayerCaptureContext& context) {
  ClassTraits& traits = traitsOf(view);
  std::shared_ptr<ViewContent> content;
  auto make = [&] {
    if (!content) content = std::make_shared<ViewContent>();
    return content.get();
  };
  switch (traits.kind) {
    case Kind::Text:
      make()->own = captureTextContent(view);
      break;
    case Kind::Control:
      make()->own = captureControlContent(view);
      break;
    case Kind::Image: {
      ViewContent* c = make();
      c->imageView = true;
      c->contentMode = view.contentMode();
      const double scale = view.layer()->contentsScale();
      c->contentsScale = scale > 0 ? scale : 1;
      break;
    }
    case Kind::Plain:
      break;
  }
  if (!traits.customKnown || traits.custom) {
    if (!context.deferred) {
      if (!traits.customKnown) return content;
    } else if (auto ref = std::static_pointer_cast<UIView>(view.weak_from_this().lock())) {
      ViewContent* c = make();
      const double scale = context.scale > 0 ? context.scale : 1;
      context.deferred->push_back([ref, c, content, scale] {
        ClassTraits& t = traitsOf(*ref);
        if (!t.customKnown) {
          t.custom = probeCustomDrawing(*ref);
          t.customKnown = true;
        }
        if (t.custom) c->custom = customDrawingOf(*ref, scale);
      });
    }
  }
  if (content) content->bounds = view.layer()->bounds();
  return content;
}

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
