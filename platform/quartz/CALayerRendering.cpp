/*
 * Paints a layer tree into a cairo-backed context by recursion. CALayerRenderTree takes the tree
 * lock and starts render at the root; render paints one layer and then calls itself for the
 * sublayers, each under its own matrix from toSuperlayer. Geometry and colours come from the
 * presentation copy when one is asked for and exists, while the sublayer list, drawInContext and
 * the delegate come from the model. The toolkit's two hooks are kept in atomics and must be
 * registered before the first drawing.
 */
#include "platform/quartz/CALayerRendering.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>

#include "platform/graphics/CGPath.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/quartz/LayerTreeLock.h"

namespace phone {

namespace {

// Set once at load time by the toolkit, before any drawing; read without a lock afterwards.
std::atomic<bool (*)(CALayer&, Object&, CGContext&, const CGImage&)> gDrawContents{nullptr};
std::atomic<void (*)(CALayer&, Object&, CGContext&)> gDrawContent{nullptr};

// Deep trees are host bugs (or cycles); stop rather than overflow the stack.
constexpr int kMaxDepth = 256;

// Only appends to the current path; the caller begins the path and then fills, clips or strokes
// it, so background, mask and border share one outline.
void addShape(CGContext& ctx, const Rect& r, double radius) {
  if (radius > 0) {
    CGPath p;
    p.addRoundedRect(r, radius, radius);
    ctx.addPath(p);
  } else {
    ctx.addRect(r);
  }
}

// Maps the sublayer's bounds space into its superlayer's bounds space.
AffineTransform toSuperlayer(const CALayer& s) {
  Rect b = s.bounds();
  Point a = s.anchorPoint(), p = s.position();
  // The anchor is a fraction of the bounds: with origin x 10, width 100 and anchor 0.5, ax is 60.
  double ax = b.origin.x + a.x * b.size.width, ay = b.origin.y + a.y * b.size.height;
  // The anchor goes to the origin first so that the transform turns and scales about it. With an
  // identity transform and position x 200, the left edge 10 lands at 10 - 60 + 200 = 150.
  return AffineTransform::makeTranslation(-ax, -ay)
      .concat(CATransform3DGetAffineTransform(s.transform()))
      .concat(AffineTransform::makeTranslation(p.x, p.y));
}

// The stroke comes after the fill, which would otherwise cover the inner half of the line. Each
// pass begins its own path, so neither depends on what the other left.
void drawShape(const CAShapeLayer& shape, CGContext& ctx) {
  CGPathRef path = shape.path();
  if (!path || path->isEmpty()) return;
  if (auto fill = shape.fillColor(); fill && fill->alpha() > 0) {
    ctx.setFillColor(*fill);
    ctx.beginPath();
    ctx.addPath(*path);
    // Any other rule string fills as non-zero.
    shape.fillRule() == "even-odd" ? ctx.eoFillPath() : ctx.fillPath();
  }
  if (auto stroke = shape.strokeColor(); stroke && stroke->alpha() > 0 && shape.lineWidth() > 0) {
    ctx.setStrokeColor(*stroke);
    ctx.setLineWidth(shape.lineWidth());
    ctx.beginPath();
    ctx.addPath(*path);
    ctx.strokePath();
  }
}

void render(CALayer& model, CGContext& ctx, bool presentation, int depth) {
  // The root has depth 0; a subtree deeper than the limit is left out and the rest is still drawn.
  if (depth > kMaxDepth) return;
  CALayerRef presented = presentation ? model.presentationLayer() : nullptr;
  const CALayer& L = presented ? *presented : model;
  double opacity = L.opacity();
  // Written as a negated comparison so that a NaN opacity is skipped too.
  if (L.isHidden() || !(opacity > 0)) return;

  Rect b = L.bounds();
  // At most half the shorter side: a 100 x 40 layer with radius 30 gets 20, and a negative radius
  // becomes 0.
  double radius = std::max(0.0, std::min(L.cornerRadius(), std::min(b.width(), b.height()) / 2));
  cairo_t* cr = ctx.cairoContext();
  ctx.saveGState();
  bool group = opacity < 1;
  // The subtree is painted opaque into a group and blended once at the end; fading each part
  // separately would let overlapping parts show through each other.
  if (group) cairo_push_group(cr);

  if (auto bg = L.backgroundColor(); bg && bg->alpha() > 0) {
    ctx.setFillColor(*bg);
    ctx.beginPath();
    addShape(ctx, b, radius);
    ctx.fillPath();
  }

  // This inner state confines the mask to contents and sublayers; the border is drawn after its
  // restore and is not clipped.
  ctx.saveGState();
  if (L.masksToBounds()) {
    ctx.beginPath();
    addShape(ctx, b, radius);
    ctx.clip();
  }
  Object* delegate = model.delegateUnretained();
  if (CGImageRef contents = L.contents()) {
    auto custom = gDrawContents.load();
    bool drawn = false;
    if (custom && delegate) {
      ctx.saveGState();
      drawn = custom(model, *delegate, ctx, *contents);
      ctx.restoreGState();
    }
    if (!drawn) ctx.drawImage(b, *contents);
  }
  // The cast is made on L, so an animating shape is drawn with its presentation path and colours.
  if (auto* shape = dynamic_cast<const CAShapeLayer*>(&L)) drawShape(*shape, ctx);
  model.drawInContext(ctx);
  if (auto content = gDrawContent.load(); content && delegate) {
    ctx.saveGState();
    content(model, *delegate, ctx);
    ctx.restoreGState();
  }
  std::vector<CALayerRef> subs = model.sublayers();
  // Stable, so sublayers with equal zPosition keep their order in the array, later ones on top.
  std::stable_sort(subs.begin(), subs.end(),
                   [](const CALayerRef& x, const CALayerRef& y) { return x->zPosition() < y->zPosition(); });
  for (const CALayerRef& s : subs) {
    if (!s) continue;
    CALayerRef sp = presentation ? s->presentationLayer() : nullptr;
    ctx.saveGState();
    ctx.concatCTM(toSuperlayer(sp ? *sp : *s));
    render(*s, ctx, presentation, depth + 1);
    ctx.restoreGState();
  }
  ctx.restoreGState();

  double bw = L.borderWidth();
  if (bw > 0 && L.borderColor().alpha() > 0) {
    // A stroke is centred on its path, so the path moves in by half the width: a border of 4 is
    // inset by 2 and covers the outer 4 points of the bounds. A radius of 10 becomes 8 to stay
    // concentric.
    Rect inner = b.insetBy(bw / 2, bw / 2);
    if (!inner.isNull()) {
      ctx.setStrokeColor(L.borderColor());
      ctx.setLineWidth(bw);
      ctx.beginPath();
      addShape(ctx, inner, std::max(0.0, radius - bw / 2));
      ctx.strokePath();
    }
  }

  // cairo needs the saves made since the push to be balanced by now, so the pop comes after the
  // inner restore and before the outer one.
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  ctx.restoreGState();
}

}  // namespace

void CALayerSetDelegateDrawing(const CALayerDelegateDrawing& drawing) {
  gDrawContents.store(drawing.drawContents);
  gDrawContent.store(drawing.drawContent);
}

void CALayerRenderTree(CALayer& layer, CGContext& ctx, bool presentation) {
  LayerTreeLock lock;
  render(layer, ctx, presentation, 0);
}

// Draws the model's values, so running animations do not show.
void CALayer::renderInContext(CGContext& ctx) {
  CALayerRenderTree(*this, ctx, false);
}

}  // namespace phone
