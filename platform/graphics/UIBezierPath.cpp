/*
 * Builds paths for common shapes and hands them to the current graphics context to fill, stroke or
 * clip. The factories each return a new object, and drawing copies its path into the context,
 * replacing the path there. Filling and stroking save and restore the graphics state, but clipping
 * does not, so its effect lasts until the caller restores the state.
 */
#include "platform/graphics/UIBezierPath.h"

#include <algorithm>

#include "platform/graphics/UIGraphics.h"

namespace phone {

UIBezierPathRef UIBezierPath::bezierPathWithRect(const Rect& r) {
  auto p = bezierPath();
  p->path_.addRect(r);
  return p;
}

UIBezierPathRef UIBezierPath::bezierPathWithOvalInRect(const Rect& r) {
  auto p = bezierPath();
  p->path_.addEllipseInRect(r);
  return p;
}

UIBezierPathRef UIBezierPath::bezierPathWithRoundedRect(const Rect& r, double cornerRadius) {
  auto p = bezierPath();
  p->path_.addRoundedRect(r, cornerRadius, cornerRadius);
  return p;
}

// Runs from the top edge through the right, bottom and left edges. A corner not selected has an
// inset of 0, so its two edges meet in a square corner.
UIBezierPathRef UIBezierPath::bezierPathWithRoundedRect(const Rect& rect, unsigned corners, Size radii) {
  auto p = bezierPath();
  if (rect.isNull()) return p;
  Rect r = rect.standardized();
  // Each radius is held to half its side, so opposite corners cannot overlap: radii of 30 in a 100
  // by 40 rectangle become 30 and 20.
  double rx = std::clamp(radii.width, 0.0, r.width() / 2), ry = std::clamp(radii.height, 0.0, r.height() / 2);
  // Distance of a control point from the corner, as a fraction of the radius, for the usual cubic
  // approximation of a quarter ellipse. A radius of 10 gives about 4.48.
  constexpr double k = 1 - 0.5522847498307936;
  auto rxOf = [&](unsigned c) { return (corners & c) ? rx : 0.0; };
  auto ryOf = [&](unsigned c) { return (corners & c) ? ry : 0.0; };
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  auto& path = p->path_;
  path.moveToPoint(x0 + rxOf(UIRectCornerTopLeft), y0);
  path.addLineToPoint(x1 - rxOf(UIRectCornerTopRight), y0);
  if (corners & UIRectCornerTopRight) path.addCurveToPoint(x1 - rx * k, y0, x1, y0 + ry * k, x1, y0 + ry);
  path.addLineToPoint(x1, y1 - ryOf(UIRectCornerBottomRight));
  if (corners & UIRectCornerBottomRight) path.addCurveToPoint(x1, y1 - ry * k, x1 - rx * k, y1, x1 - rx, y1);
  path.addLineToPoint(x0 + rxOf(UIRectCornerBottomLeft), y1);
  if (corners & UIRectCornerBottomLeft) path.addCurveToPoint(x0 + rx * k, y1, x0, y1 - ry * k, x0, y1 - ry);
  path.addLineToPoint(x0, y0 + ryOf(UIRectCornerTopLeft));
  if (corners & UIRectCornerTopLeft) path.addCurveToPoint(x0, y0 + ry * k, x0 + rx * k, y0, x0 + rx, y0);
  path.closeSubpath();
  return p;
}

UIBezierPathRef UIBezierPath::bezierPathWithArcCenter(Point center, double radius, double startAngle,
                                                      double endAngle, bool clockwise) {
  auto p = bezierPath();
  p->addArcWithCenter(center, radius, startAngle, endAngle, clockwise);
  return p;
}

UIBezierPathRef UIBezierPath::bezierPathWithCGPath(const phone::CGPath& path) {
  auto p = bezierPath();
  p->path_ = path;
  return p;
}

void UIBezierPath::fill() const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  ctx->saveGState();
  ctx->beginPath();
  ctx->addPath(path_);
  usesEvenOddFillRule ? ctx->eoFillPath() : ctx->fillPath();
  ctx->restoreGState();
}

void UIBezierPath::stroke() const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  // Saved first so that this path's line settings do not leak into the caller's later strokes.
  ctx->saveGState();
  ctx->setLineWidth(lineWidth);
  ctx->setLineCap(lineCapStyle);
  ctx->setLineJoin(lineJoinStyle);
  ctx->setMiterLimit(miterLimit);
  ctx->beginPath();
  ctx->addPath(path_);
  ctx->strokePath();
  ctx->restoreGState();
}

void UIBezierPath::addClip() const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  ctx->beginPath();
  ctx->addPath(path_);
  usesEvenOddFillRule ? ctx->eoClip() : ctx->clip();
}

}  // namespace phone
