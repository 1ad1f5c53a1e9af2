/*
 * Supplies value types for layout arithmetic: points, sizes, insets, rectangles and affine
 * transforms. Rectangles keep the sizes they are given, even negative ones, and the helpers work
 * from the derived min and max edges. A rectangle with an infinite origin stands for "no
 * rectangle"; operations test for it before doing arithmetic, because infinities would otherwise
 * spread or turn into NaN. Transforms treat points as row vectors, which fixes the order in which
 * they combine.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace phone {

// Screen geometry in double-precision points, y growing downwards.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

// Positive values move an edge inwards and negative ones outwards when Rect::inset applies them.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  bool operator==(const EdgeInsets&) const = default;
};

// A rectangle; helpers read it standardized (negative sizes are flipped), as the phone platform does.
struct Rect {
  // The top-left corner only while both sizes are non-negative; use minX() and minY() for the
  // corner.
  Point origin;
  Size size;

  Rect() = default;
  Rect(Point o, Size s) : origin(o), size(s) {}
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

  // The null rectangle: what an intersection of disjoint rectangles gives.
  static Rect null() {
    double inf = std::numeric_limits<double>::infinity();
    return Rect(inf, inf, 0, 0);
  }
  // A real, empty rectangle at (0, 0), unlike null(): it takes part in unions and can be
  // contained.
  static Rect zero() { return Rect(); }

  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  // With origin.x 10 and width -4, minX is 6 and maxX is 10.
  double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
  double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
  double maxX() const { return minX() + width(); }
  double maxY() const { return minY() + height(); }
  double midX() const { return minX() + width() / 2; }
  double midY() const { return minY() + height() / 2; }
  Point center() const { return Point{midX(), midY()}; }

  // One infinite coordinate of either sign is enough; the size is not looked at.
  bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
  // Only a size of exactly 0 is empty; a negative size still covers an area.
  bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

  Rect standardized() const {
    if (isNull()) return *this;
    return Rect(minX(), minY(), width(), height());
  }

  Rect intersection(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    double x0 = std::max(minX(), o.minX());
    double y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX());
    double y1 = std::min(maxY(), o.maxY());
    // Strict comparison: rectangles that merely touch give a zero-width or zero-height result, not
    // null. Spans 0..10 and 10..20 meet at x 10 with width 0.
    if (x1 < x0 || y1 < y0) return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  // Touching edges do not count, since their intersection is empty.
  bool intersects(const Rect& o) const {
    Rect r = intersection(o);
    return !r.isNull() && !r.isEmpty();
  }
  // The null rectangle is the identity of union.
  Rect unionWith(const Rect& o) const {
    if (isNull()) return o.standardized();
    if (o.isNull()) return standardized();
    double x0 = std::min(minX(), o.minX());
    double y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX());
    double y1 = std::max(maxY(), o.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  // Half-open: the max edges are outside.
  bool contains(const Point& p) const {
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  // Edges are inclusive here, unlike the point test, so a rectangle contains itself.
  bool contains(const Rect& o) const {
    if (isNull() || o.isNull()) return false;
    return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
  }
  // Shrinks by dx on both sides horizontally and dy vertically; null when nothing is left.
  Rect insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    // Width 10 with dx 3 leaves 4, dx 5 leaves an empty but non-null rectangle, and dx 6 gives
    // null. Negative values grow the rectangle.
    double w = width() - 2 * dx;
    double h = height() - 2 * dy;
    if (w < 0 || h < 0) return null();
    return Rect(minX() + dx, minY() + dy, w, h);
  }
  Rect inset(const EdgeInsets& in) const {
    if (isNull()) return *this;
    double w = width() - in.left - in.right;
    double h = height() - in.top - in.bottom;
    if (w < 0 || h < 0) return null();
    return Rect(minX() + in.left, minY() + in.top, w, h);
  }
  // Keeps the sign of the sizes; the result is not standardized.
  Rect offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
  }

  // Two null rectangles are equal whatever their coordinates. Others compare by the area covered:
  // Rect(10, 0, -4, 2) equals Rect(6, 0, 4, 2).
  bool operator==(const Rect& o) const {
    if (isNull() || o.isNull()) return isNull() && o.isNull();
    return standardized().origin == o.standardized().origin && standardized().size == o.standardized().size;
  }
};

// 2-D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
  // The defaults form the identity. The field order matters, as the factories below fill the
  // struct by position.
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return AffineTransform{}; }
  static AffineTransform makeTranslation(double x, double y) { return AffineTransform{1, 0, 0, 1, x, y}; }
  static AffineTransform makeScale(double sx, double sy) { return AffineTransform{sx, 0, 0, sy, 0, 0}; }
  // With y growing downwards a positive angle turns clockwise on screen: a quarter turn takes (1,
  // 0) to (0, 1).
  static AffineTransform makeRotation(double radians) {
    double cs = std::cos(radians), sn = std::sin(radians);
    return AffineTransform{cs, sn, -sn, cs, 0, 0};
  }

  // Exact comparison, so rounding left by a rotation and its reverse can make this false.
  bool isIdentity() const { return *this == identity(); }

  // This transform followed by `t`.
  AffineTransform concat(const AffineTransform& t) const {
    // Matrix product of this and `t`. Order matters: scale 2 then translate 5 maps x to 2x + 5,
    // the reverse order to 2x + 10.
    return AffineTransform{a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
                           c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
  }
  // Transforms applied before this one, matching the phone platform's translate/scale/rotate.
  AffineTransform translatedBy(double x, double y) const { return makeTranslation(x, y).concat(*this); }
  // makeTranslation(5, 0).scaledBy(2, 2) maps x to 2x + 5: the new scale acts first.
  AffineTransform scaledBy(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
  AffineTransform rotatedBy(double radians) const { return makeRotation(radians).concat(*this); }

  // A singular transform is returned unchanged, as the phone platform does.
  AffineTransform inverted() const {
    // For 2x + 10 and 2y, det is 4 and the inverse has a = 0.5 and tx = (0 - 2 * 10) / 4 = -5.
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return *this;
    return AffineTransform{
        d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }

  Point apply(const Point& p) const { return Point{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // A size has no position, so the translation is left out. The result can be negative.
  Size apply(const Size& s) const { return Size{a * s.width + c * s.height, b * s.width + d * s.height}; }
  // The bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const {
    if (r.isNull()) return r;
    // Rotation or a negative scale can make any corner the extreme one, so all four are mapped. A
    // 10 by 4 rectangle at the origin, turned a quarter, spans x -4..0 and y 0..10.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                  apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
      x0 = std::min(x0, q.x);
      x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y);
      y1 = std::max(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }

  bool operator==(const AffineTransform&) const = default;
};

}  // namespace phone
