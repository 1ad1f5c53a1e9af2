#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"

namespace phone {

class CGPath;
using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;

// A path of sub-paths made of lines and Bézier curves, in user-space points (y down). Arcs, ellipses
// and rounded corners are stored as cubic curves, so a path can be measured and transformed exactly.
class CGPath {
 public:
  enum class ElementType { MoveToPoint, AddLineToPoint, AddQuadCurveToPoint, AddCurveToPoint, CloseSubpath };
  struct Element {
    ElementType type;
    // Control points first, end point last: 1 point for moves and lines, 2 for quads, 3 for cubics.
    std::array<Point, 3> points{};
    bool operator==(const Element&) const = default;
  };

  static CGMutablePathRef create() { return std::make_shared<CGPath>(); }
  static CGMutablePathRef createWithRect(const Rect& r);
  static CGMutablePathRef createWithEllipseInRect(const Rect& r);
  static CGMutablePathRef createWithRoundedRect(const Rect& r, double cornerWidth, double cornerHeight);

  void moveToPoint(double x, double y);
  // Without a current point a line, curve or arc starts a sub-path at its start, as the phone does.
  void addLineToPoint(double x, double y);
  void addQuadCurveToPoint(double cpx, double cpy, double x, double y);
  void addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
  void closeSubpath();

  void addRect(const Rect& r);
  void addEllipseInRect(const Rect& r);
  // Corner sizes are clamped to half the rectangle's sides.
  void addRoundedRect(const Rect& r, double cornerWidth, double cornerHeight);
  // Angles in radians from the +x axis towards +y. `clockwise` false sweeps towards growing angles
  // (clockwise on a y-down screen), matching the phone platform's Core-level arc.
  void addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise);
  void addPath(const CGPath& other, const AffineTransform* transform = nullptr);

  bool isEmpty() const { return elements_.empty(); }
  // The end of the last element; (0, 0) for an empty path.
  Point currentPoint() const;
  // Box of all points including control points; the null rectangle for an empty path.
  Rect boundingBox() const;
  // The tight box of the curves themselves.
  Rect pathBoundingBox() const;
  bool containsPoint(const Point& p, bool evenOdd = false) const;

  void applyTransform(const AffineTransform& t);
  CGMutablePathRef copyByTransformingPath(const AffineTransform& t) const;
  CGMutablePathRef mutableCopy() const { return std::make_shared<CGPath>(*this); }

  const std::vector<Element>& elements() const { return elements_; }
  bool operator==(const CGPath& o) const { return elements_ == o.elements_; }

 private:
  void ensureStart(double x, double y);
  std::vector<Element> elements_;
  Point subpathStart_{};
  bool hasCurrentPoint_ = false;
};

}  // namespace phone
