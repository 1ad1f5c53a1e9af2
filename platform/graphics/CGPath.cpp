/*
 * Stores a path as a flat list of move, line, curve and close elements, and measures, transforms
 * and hit-tests that list. Shapes and arcs are broken down into calls to the basic add methods,
 * which append to elements_. Two fields travel with the list: subpathStart_ is the point a close
 * returns to, and hasCurrentPoint_ says whether a line or curve still needs a move in front of it.
 * Hit tests replay the elements into cairo.
 */
#include "platform/graphics/CGPath.h"

#include "platform/graphics/CairoSupport.h"

#include <algorithm>
#include <cmath>

namespace phone {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Control-point distance of a cubic approximating a quarter ellipse.
constexpr double kKappa = 0.5522847498307936;

void extend(double& lo, double& hi, double v) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

// Extremes of one coordinate of a cubic Bézier on (0, 1).
void cubicExtremes(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  // a, b and c are the derivative's coefficients divided by 3, so its roots are the turning
  // points. For 0, 10, 10, 0: a = 0, b = -20, c = 10, giving t = 0.5 and the value 7.5. The end
  // points are left to the caller.
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  auto at = [&](double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  auto consider = [&](double t) {
    if (t > 0 && t < 1) extend(lo, hi, at(t));
  };
  // Without a squared term the equation is linear, as it is for a quadratic raised to a cubic; the
  // formula below would divide by zero.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) consider(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double s = std::sqrt(disc);
  consider((-b + s) / (2 * a));
  consider((-b - s) / (2 * a));
}

}  // namespace

CGMutablePathRef CGPath::createWithRect(const Rect& r) {
  auto p = create();
  p->addRect(r);
  return p;
}

CGMutablePathRef CGPath::createWithEllipseInRect(const Rect& r) {
  auto p = create();
  p->addEllipseInRect(r);
  return p;
}

CGMutablePathRef CGPath::createWithRoundedRect(const Rect& r, double cw, double ch) {
  auto p = create();
  p->addRoundedRect(r, cw, ch);
  return p;
}

void CGPath::moveToPoint(double x, double y) {
  elements_.push_back({ElementType::MoveToPoint, {Point{x, y}}});
  subpathStart_ = {x, y};
  hasCurrentPoint_ = true;
}

// Makes the given point the start: on an empty path a line becomes a move and a line to the same
// spot, and a curve starts at its first control point.
void CGPath::ensureStart(double x, double y) {
  if (!hasCurrentPoint_) moveToPoint(x, y);
}

void CGPath::addLineToPoint(double x, double y) {
  ensureStart(x, y);
  elements_.push_back({ElementType::AddLineToPoint, {Point{x, y}}});
}

void CGPath::addQuadCurveToPoint(double cpx, double cpy, double x, double y) {
  ensureStart(cpx, cpy);
  elements_.push_back({ElementType::AddQuadCurveToPoint, {Point{cpx, cpy}, Point{x, y}}});
}

void CGPath::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y) {
  ensureStart(cp1x, cp1y);
  elements_.push_back({ElementType::AddCurveToPoint, {Point{cp1x, cp1y}, Point{cp2x, cp2y}, Point{x, y}}});
}

void CGPath::closeSubpath() {
  if (!hasCurrentPoint_) return;
  // The start is stored in the element so currentPoint and pathBoundingBox can read it.
  // hasCurrentPoint_ stays true, so a line added next continues from that start.
  elements_.push_back({ElementType::CloseSubpath, {subpathStart_}});
}

// Corners run from +x towards +y, the direction the ellipse and rounded rectangle also take, so
// nested shapes add up under the winding rule and a hole needs even-odd.
void CGPath::addRect(const Rect& r) {
  if (r.isNull()) return;
  moveToPoint(r.minX(), r.minY());
  addLineToPoint(r.maxX(), r.minY());
  addLineToPoint(r.maxX(), r.maxY());
  addLineToPoint(r.minX(), r.maxY());
  closeSubpath();
}

void CGPath::addEllipseInRect(const Rect& r) {
  if (r.isNull()) return;
  double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
  double kx = rx * kKappa, ky = ry * kKappa;
  moveToPoint(cx + rx, cy);
  addCurveToPoint(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  addCurveToPoint(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  addCurveToPoint(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  addCurveToPoint(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  closeSubpath();
}

void CGPath::addRoundedRect(const Rect& rect, double cw, double ch) {
  if (rect.isNull()) return;
  // std::clamp needs an upper bound that is not below 0, hence the standardized rectangle.
  Rect r = rect.standardized();
  cw = std::clamp(cw, 0.0, r.width() / 2);
  ch = std::clamp(ch, 0.0, r.height() / 2);
  if (cw == 0 || ch == 0) {
    addRect(r);
    return;
  }
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // Distance from the corner to the control points: a corner width of 10 gives about 4.48.
  double kx = cw * (1 - kKappa), ky = ch * (1 - kKappa);
  moveToPoint(x0 + cw, y0);
  addLineToPoint(x1 - cw, y0);
  addCurveToPoint(x1 - kx, y0, x1, y0 + ky, x1, y0 + ch);
  addLineToPoint(x1, y1 - ch);
  addCurveToPoint(x1, y1 - ky, x1 - kx, y1, x1 - cw, y1);
  addLineToPoint(x0 + cw, y1);
  addCurveToPoint(x0 + kx, y1, x0, y1 - ky, x0, y1 - ch);
  addLineToPoint(x0, y0 + ch);
  addCurveToPoint(x0, y0 + ky, x0 + kx, y0, x0 + cw, y0);
  closeSubpath();
}

void CGPath::addArc(double cx, double cy, double radius, double start, double end, bool clockwise) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !std::isfinite(start) ||
      !std::isfinite(end)) {
    return;
  }
  radius = std::fabs(radius);
  double sweep = end - start;
  if (!clockwise) {
    // Turns a sweep against the wanted direction round to the right sign: start 0 and end -π/2
    // become 3π/2. A sweep already in that direction is capped at one full turn.
    if (sweep < 0) sweep = std::fmod(sweep, 2 * kPi) + 2 * kPi;
    sweep = std::min(sweep, 2 * kPi);
  } else {
    if (sweep > 0) sweep = std::fmod(sweep, 2 * kPi) - 2 * kPi;
    sweep = std::max(sweep, -2 * kPi);
  }
  double sx = cx + radius * std::cos(start), sy = cy + radius * std::sin(start);
  if (hasCurrentPoint_) {
    addLineToPoint(sx, sy);
  } else {
    moveToPoint(sx, sy);
  }
  // Each segment covers at most a quarter turn. The small subtraction keeps rounding error from
  // adding a segment, so 3π/2 gives 3, not 4.
  int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  double step = sweep / segments;
  // Control-point distance for one segment, in radii; a quarter turn gives about 0.5523, the same
  // as kKappa. It carries the sign of step, so one formula serves both directions.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = start;
  for (int i = 0; i < segments; ++i) {
    double b = a + step;
    double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    addCurveToPoint(cx + radius * (ca - k * sa), cy + radius * (sa + k * ca), cx + radius * (cb + k * sb),
                    cy + radius * (sb - k * cb), cx + radius * cb, cy + radius * sb);
    a = b;
  }
}

void CGPath::addPath(const CGPath& other, const AffineTransform* t) {
  for (Element e : other.elements_) {
    if (t)
      for (Point& p : e.points) p = t->apply(p);
    elements_.push_back(e);
    // Makes a later closeSubpath return to the start of the last sub-path appended.
    if (e.type == ElementType::MoveToPoint) subpathStart_ = e.points[0];
  }
  if (!other.elements_.empty()) hasCurrentPoint_ = true;
}

Point CGPath::currentPoint() const {
  if (elements_.empty()) return {};
  const Element& e = elements_.back();
  switch (e.type) {
    case ElementType::AddQuadCurveToPoint:
      return e.points[1];
    case ElementType::AddCurveToPoint:
      return e.points[2];
    default:
      // Moves, lines and closes keep their point in slot 0.
      return e.points[0];
  }
}

Rect CGPath::boundingBox() const {
  if (elements_.empty()) return Rect::null();
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (const Element& e : elements_) {
    // Counting the used points keeps the zero-filled spare slots from pulling the box to the
    // origin.
    int n = e.type == ElementType::AddCurveToPoint ? 3 : e.type == ElementType::AddQuadCurveToPoint ? 2 : 1;
    if (e.type == ElementType::CloseSubpath) continue;
    for (int i = 0; i < n; ++i) {
      extend(x0, x1, e.points[i].x);
      extend(y0, y1, e.points[i].y);
    }
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect CGPath::pathBoundingBox() const {
  if (elements_.empty()) return Rect::null();
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  Point cur{};
  for (const Element& e : elements_) {
    switch (e.type) {
      case ElementType::MoveToPoint:
      case ElementType::AddLineToPoint:
        cur = e.points[0];
        break;
      case ElementType::AddQuadCurveToPoint: {
        // Raise to a cubic so one extreme finder serves both.
        Point c1{cur.x + 2.0 / 3 * (e.points[0].x - cur.x), cur.y + 2.0 / 3 * (e.points[0].y - cur.y)};
        // For example, a curve from 0 to 0 with control 9 gets both cubic controls at 6 and peaks
        // at 4.5, as the quadratic does.
        Point c2{e.points[1].x + 2.0 / 3 * (e.points[0].x - e.points[1].x),
                 e.points[1].y + 2.0 / 3 * (e.points[0].y - e.points[1].y)};
        cubicExtremes(cur.x, c1.x, c2.x, e.points[1].x, x0, x1);
        cubicExtremes(cur.y, c1.y, c2.y, e.points[1].y, y0, y1);
        cur = e.points[1];
        break;
      }
      case ElementType::AddCurveToPoint:
        cubicExtremes(cur.x, e.points[0].x, e.points[1].x, e.points[2].x, x0, x1);
        cubicExtremes(cur.y, e.points[0].y, e.points[1].y, e.points[2].y, y0, y1);
        cur = e.points[2];
        break;
      case ElementType::CloseSubpath:
        // The start was already counted by its move, so only cur changes.
        cur = e.points[0];
        continue;
    }
    extend(x0, x1, cur.x);
    extend(y0, y1, cur.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool CGPath::containsPoint(const Point& p, bool evenOdd) const {
  if (elements_.empty()) return false;
  // The 1 x 1 surface only provides a context: cairo_in_fill tests geometry, not pixels, so p may
  // lie outside it.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  cairo_support::appendPath(cr, *this);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  bool inside = cairo_in_fill(cr, p.x, p.y);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return inside;
}

void CGPath::applyTransform(const AffineTransform& t) {
  for (Element& e : elements_)
    for (Point& p : e.points) p = t.apply(p);
  // Without this a later closeSubpath would store the start from before the transform.
  subpathStart_ = t.apply(subpathStart_);
}

CGMutablePathRef CGPath::copyByTransformingPath(const AffineTransform& t) const {
  auto p = mutableCopy();
  p->applyTransform(t);
  return p;
}

}  // namespace phone
