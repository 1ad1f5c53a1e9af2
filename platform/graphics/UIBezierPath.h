#pragma once

#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class UIBezierPath;
using UIBezierPathRef = std::shared_ptr<UIBezierPath>;

enum UIRectCorner : unsigned {
  UIRectCornerTopLeft = 1 << 0,
  UIRectCornerTopRight = 1 << 1,
  UIRectCornerBottomLeft = 1 << 2,
  UIRectCornerBottomRight = 1 << 3,
  UIRectCornerAllCorners = 0xf,
};

// A path object with its own drawing settings; fill() and stroke() draw into the current context.
class UIBezierPath : public Object {
  VT_RUNTIME_CLASS(UIBezierPath, Object)

 public:
  UIBezierPath() = default;

  static UIBezierPathRef bezierPath() { return std::make_shared<UIBezierPath>(); }
  static UIBezierPathRef bezierPathWithRect(const Rect& r);
  static UIBezierPathRef bezierPathWithOvalInRect(const Rect& r);
  static UIBezierPathRef bezierPathWithRoundedRect(const Rect& r, double cornerRadius);
  static UIBezierPathRef bezierPathWithRoundedRect(const Rect& r, unsigned corners, Size cornerRadii);
  // `clockwise` true sweeps towards growing angles, clockwise on the y-down screen.
  static UIBezierPathRef bezierPathWithArcCenter(Point center, double radius, double startAngle,
                                                 double endAngle, bool clockwise);
  static UIBezierPathRef bezierPathWithCGPath(const CGPath& path);

  void moveToPoint(Point p) { path_.moveToPoint(p.x, p.y); }
  void addLineToPoint(Point p) { path_.addLineToPoint(p.x, p.y); }
  void addCurveToPoint(Point end, Point cp1, Point cp2) {
    path_.addCurveToPoint(cp1.x, cp1.y, cp2.x, cp2.y, end.x, end.y);
  }
  void addQuadCurveToPoint(Point end, Point cp) { path_.addQuadCurveToPoint(cp.x, cp.y, end.x, end.y); }
  void addArcWithCenter(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    path_.addArc(center.x, center.y, radius, startAngle, endAngle, !clockwise);
  }
  void closePath() { path_.closeSubpath(); }
  void removeAllPoints() { path_ = CGPath(); }
  void appendPath(const UIBezierPath& other) { path_.addPath(other.path_); }
  void applyTransform(const AffineTransform& t) { path_.applyTransform(t); }

  const phone::CGPath& CGPath() const { return path_; }
  void setCGPath(const phone::CGPath& p) { path_ = p; }
  bool isEmpty() const { return path_.isEmpty(); }
  // Includes control points, as the phone's path bounds do.
  Rect bounds() const { return path_.boundingBox(); }
  Point currentPoint() const { return path_.currentPoint(); }
  bool containsPoint(Point p) const { return path_.containsPoint(p, usesEvenOddFillRule); }

  double lineWidth = 1.0;
  CGLineCap lineCapStyle = CGLineCap::Butt;
  CGLineJoin lineJoinStyle = CGLineJoin::Miter;
  double miterLimit = 10.0;
  bool usesEvenOddFillRule = false;

  // In the current context with its current fill / stroke colour; nothing without a context.
  void fill() const;
  void stroke() const;
  // Intersects the current context's clip with the path.
  void addClip() const;

 private:
  phone::CGPath path_;
};

}  // namespace phone
