/*
 * Chooses an icon number for a view by its class and turns such a number into a shape layer
 * centred in a tile. Each drawing is built in its own small coordinate space, and layerForPath
 * alone fits it to the frame, so a drawing's absolute size does not matter, only its proportions.
 * The drawings depend on the even-odd fill rule set there: a point is painted when an odd number
 * of shapes cover it. Shapes that overlap by accident therefore leave a hole.
 */
#include "src/wireframe/VTWireframeIcons.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/webkit/WKWebView.h"

namespace vistrel {

namespace {

using phone::Point;
using phone::Rect;
using phone::UIBezierPath;

// Drawings are made of filled shapes; a shape inside another cuts a hole (even-odd), so outlines are a
// shape with a smaller one inside.
struct Drawing {
  phone::UIBezierPathRef path = UIBezierPath::bezierPath();
  void add(const phone::UIBezierPathRef& part) { path->appendPath(*part); }
  void rect(double x, double y, double w, double h) {
    add(UIBezierPath::bezierPathWithRect(Rect(x, y, w, h)));
  }
  void rounded(double x, double y, double w, double h, double r) {
    add(UIBezierPath::bezierPathWithRoundedRect(Rect(x, y, w, h), r));
  }
  void circle(double cx, double cy, double r) {
    add(UIBezierPath::bezierPathWithOvalInRect(Rect(cx - r, cy - r, 2 * r, 2 * r)));
  }
  // Starts a new subpath at the first point, joins the rest with lines and closes it, so the last
  // point need not repeat the first.
  void polygon(std::initializer_list<Point> points) {
    bool first = true;
    for (const Point& p : points) {
      first ? path->moveToPoint(p) : path->addLineToPoint(p);
      first = false;
    }
    path->closePath();
  }
};

// A track with the thumb a third of the way along.
phone::UIBezierPathRef sliderPath() {
  // The track is two pieces that stop at the thumb, which spans x 12 to 30. One track running
  // underneath would cut a stripe through the thumb under even-odd.
  Drawing d;
  d.rounded(0, 7, 12, 4, 2);
  d.circle(21, 9, 9);
  d.rounded(32, 7, 28, 4, 2);
  return d.path;
}

// A pill with the knob on the right: on.
phone::UIBezierPathRef switchPath() {
  Drawing d;
  // Three nested shapes: the outer pill is filled, the inner one empties it to a ring 3 wide, and
  // the knob, covered three times, is filled again.
  d.rounded(0, 0, 60, 30, 15);
  d.rounded(3, 3, 54, 24, 12);
  d.circle(45, 15, 9.5);
  return d.path;
}

// A calendar sheet: binder rings, a header band and a grid of days.
phone::UIBezierPathRef datePickerPath() {
  Drawing d;
  d.rounded(11, 0, 5, 5, 1.5);
  d.rounded(34, 0, 5, 5, 1.5);
  // The sheet starts at y 6, just below the rings that end at 5, so they do not cut each other.
  // The window from y 17 leaves the header band, and the day squares inside it are filled again.
  d.rounded(0, 6, 50, 44, 4);
  d.rect(4, 17, 42, 29);
  for (double y : {21.0, 33.0})
    for (double x : {9.0, 21.0, 33.0}) d.rect(x, y, 8, 8);
  return d.path;
}

// Two buttons side by side, minus and plus.
phone::UIBezierPathRef stepperPath() {
  Drawing d;
  d.rounded(0, 0, 60, 28, 6);
  d.rect(2.5, 2.5, 26, 23);
  d.rect(31.5, 2.5, 26, 23);
  d.rect(8, 12.5, 15, 3);
  // The plus is one twelve-point outline because two crossed bars would leave a hole where they
  // overlap.
  d.polygon({{43, 6.5},
             {46, 6.5},
             {46, 12.5},
             {52, 12.5},
             {52, 15.5},
             {46, 15.5},
             {46, 21.5},
             {43, 21.5},
             {43, 15.5},
             {37, 15.5},
             {37, 12.5},
             {43, 12.5}});
  return d.path;
}

// A row of page dots, the second one current.
phone::UIBezierPathRef pagerPath() {
  Drawing d;
  for (int i = 0; i < 5; ++i) {
    double cx = 3.5 + 10 * i;
    d.circle(cx, 3.5, 3.5);
    // The smaller circle hollows a dot into a ring; skipping it for index 1 leaves the second dot
    // solid.
    if (i != 1) d.circle(cx, 3.5, 2);
  }
  return d.path;
}

// A map folded in three with a pin cut out of the middle panel.
phone::UIBezierPathRef mapPath() {
  Drawing d;
  d.polygon({{0, 6}, {17, 0}, {17, 40}, {0, 46}});
  d.polygon({{19, 0}, {37, 6}, {37, 46}, {19, 40}});
  d.polygon({{39, 6}, {56, 0}, {56, 40}, {39, 46}});
  // The pin is a tip 13 below the centre of a round head. The angle a = 0.5 radians sets where the
  // straight sides meet the head: the left one at about (23.2, 19.6), the right one mirrored at
  // (32.8, 19.6).
  const double cx = 28, cy = 17, r = 5.5, a = 0.5;
  d.path->moveToPoint(Point{cx, cy + 13});
  d.path->addLineToPoint(
      Point{cx + r * std::cos(std::numbers::pi - a), cy + r * std::sin(std::numbers::pi - a)});
  // Runs over the top of the head, since y grows downwards, from the left joint to the right one.
  // closePath then draws the right side back to the tip.
  d.path->addArcWithCenter(Point{cx, cy}, r, std::numbers::pi - a, 2 * std::numbers::pi + a, true);
  d.path->closePath();
  return d.path;
}

// A picture frame with a sun over two mountains.
phone::UIBezierPathRef imagePath() {
  Drawing d;
  d.rounded(0, 0, 60, 44, 4);
  // Empties the frame to a border 4 wide; the mountains and the sun lie inside this hole without
  // touching each other, so both come out filled.
  d.rect(4, 4, 52, 36);
  d.polygon({{6, 38}, {21, 19}, {31, 30}, {39, 22}, {54, 38}});
  d.circle(43, 13, 4.5);
  return d.path;
}

// Lines of a paragraph, the last one short.
phone::UIBezierPathRef textPath() {
  Drawing d;
  d.rounded(0, 0, 60, 7, 2);
  d.rounded(0, 13, 60, 7, 2);
  d.rounded(0, 26, 60, 7, 2);
  d.rounded(0, 39, 36, 7, 2);
  return d.path;
}

// A compass: the browser's mark.
phone::UIBezierPathRef browserPath() {
  Drawing d;
  d.circle(25, 25, 25);
  d.circle(25, 25, 21.5);
  // The needle's tips lie about 17 from the centre on the diagonal, while the four dots sit at 18
  // on the axes, so they never overlap.
  d.polygon({{37, 13}, {28, 28}, {13, 37}, {22, 22}});
  for (int i = 0; i < 4; ++i) {
    double angle = i * std::numbers::pi / 2;
    double x = 25 + 18 * std::cos(angle), y = 25 + 18 * std::sin(angle);
    d.circle(x, y, 1.3);
  }
  return d.path;
}

// A cube drawn by its edges: any object.
phone::UIBezierPathRef genericPath() {
  Drawing d;
  d.polygon({{30, 0}, {56, 14}, {56, 44}, {30, 58}, {4, 44}, {4, 14}});
  // The three faces are cut out of the hexagon, and the strips left between them are the cube's
  // edges.
  d.polygon({{30, 4}, {51, 15}, {30, 26}, {9, 15}});
  d.polygon({{7, 18}, {28, 29.5}, {28, 54}, {7, 42}});
  d.polygon({{32, 29.5}, {53, 18}, {53, 42}, {32, 54}});
  return d.path;
}

// Looking classes up by name avoids linking the map libraries; a class the process does not have
// gives null.
const phone::Class* classNamed(const char* name) {
  return phone::NSClassFromString(name);
}

bool isMap(const phone::Object& object) {
  // Looked up once, at the first call; null entries are skipped below.
  static const phone::Class* const maps[] = {classNamed("MKMapView"), classNamed("GMSMapView"),
                                             classNamed("MGLMapView")};
  for (const phone::Class* cls : maps)
    if (cls && phone::isKindOfClass(&object, cls)) return true;
  return false;
}

}  // namespace

// The casts also match subclasses, so a host's own slider subclass still gets the slider icon. A
// view with no match, such as a plain container, gets Generic.
std::uint64_t VTWireframeIcons::iconForObject(const phone::Object& object) {
  if (dynamic_cast<const phone::UISlider*>(&object)) return Slider;
  if (dynamic_cast<const phone::UISwitch*>(&object)) return Switch;
  if (dynamic_cast<const phone::UIDatePicker*>(&object)) return DatePicker;
  if (dynamic_cast<const phone::UIStepper*>(&object)) return Stepper;
  if (dynamic_cast<const phone::UIPageControl*>(&object)) return Pager;
  if (isMap(object)) return Map;
  if (dynamic_cast<const phone::UIImageView*>(&object)) return Image;
  if (dynamic_cast<const phone::UILabel*>(&object) || dynamic_cast<const phone::UITextField*>(&object) ||
      dynamic_cast<const phone::UITextView*>(&object))
    return Text;
  if (dynamic_cast<const phone::WKWebView*>(&object)) return Browser;
  return Generic;
}

phone::CAShapeLayerRef VTWireframeIcons::layerForIcon(std::uint64_t icon, const Rect& frame,
                                                      const phone::UIColorRef& color) {
  switch (icon) {
    case Slider:
      return sliderLayerInFrame(frame, color);
    case Switch:
      return switcherLayerInFrame(frame, color);
    case DatePicker:
      return datePickerLayerInFrame(frame, color);
    case Browser:
      return safariLayerInFrame(frame, color);
    case Map:
      return mapLayerInFrame(frame, color);
    case Stepper:
      return stepperLayerInFrame(frame, color);
    case Pager:
      return pagerLayerInFrame(frame, color);
    case Image:
      return imageLayerInFrame(frame, color);
    case Text:
      return textLayerInFrame(frame, color);
    // Takes Generic itself as well as numbers outside the enum, such as 1.
    default:
      return genericObjectLayerInFrame(frame, color);
  }
}

// The last three arguments are maxSize, minSize and minInset. With 0 and 6 the inset never
// shrinks, so a tile needs more than 12 points on both sides to get an icon.
phone::CAShapeLayerRef VTWireframeIcons::sliderLayerInFrame(const Rect& frame,
                                                            const phone::UIColorRef& color) {
  return layerForPath(*sliderPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::switcherLayerInFrame(const Rect& frame,
                                                              const phone::UIColorRef& color) {
  return layerForPath(*switchPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::datePickerLayerInFrame(const Rect& frame,
                                                                const phone::UIColorRef& color) {
  return layerForPath(*datePickerPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::stepperLayerInFrame(const Rect& frame,
                                                             const phone::UIColorRef& color) {
  return layerForPath(*stepperPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::pagerLayerInFrame(const Rect& frame,
                                                           const phone::UIColorRef& color) {
  // The row is 47 by 7, so width decides: in a 100 by 44 tile it would fit at 88 wide, and the cap
  // of 26 brings it down to 26 by about 3.9.
  return layerForPath(*pagerPath(), color, frame, 26, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::mapLayerInFrame(const Rect& frame, const phone::UIColorRef& color) {
  return layerForPath(*mapPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::imageLayerInFrame(const Rect& frame,
                                                           const phone::UIColorRef& color) {
  // May give up its whole inset to keep 20 points free, so tiles down to 20 points a side still
  // get a picture.
  return layerForPath(*imagePath(), color, frame, 60, 20, 0);
}
phone::CAShapeLayerRef VTWireframeIcons::textLayerInFrame(const Rect& frame, const phone::UIColorRef& color) {
  // Keeps 18 points free with an inset of at least 1: a tile 20 high gets its lines, one 19 high
  // gets none.
  return layerForPath(*textPath(), color, frame, 60, 18, 1);
}
phone::CAShapeLayerRef VTWireframeIcons::safariLayerInFrame(const Rect& frame,
                                                            const phone::UIColorRef& color) {
  return layerForPath(*browserPath(), color, frame, 60, 0, 6);
}
phone::CAShapeLayerRef VTWireframeIcons::genericObjectLayerInFrame(const Rect& frame,
                                                                   const phone::UIColorRef& color) {
  return layerForPath(*genericPath(), color, frame, 60, 0, 6);
}

// Works in order: choose the inset, move the drawing to the origin, scale it to the free area, cap
// its size, centre it. For the image icon in a 100 by 24 tile, the inset drops from 6 to 2 to
// leave 20 points of height. The 60 by 44 drawing is then scaled by 20/44 to about 27.3 by 20 and
// placed at about (36.4, 2).
phone::CAShapeLayerRef VTWireframeIcons::layerForPath(const UIBezierPath& source,
                                                      const phone::UIColorRef& color, const Rect& frame,
                                                      double maxSize, double minSize, double minInset) {
  const double w = frame.width(), h = frame.height();
  double inset = 6;
  auto tooSmall = [&] { return std::min(h - 2 * inset, w - 2 * inset) < minSize; };
  while (tooSmall() && inset > minInset) inset -= 1;
  // The second test rejects a minInset above the starting 6, which the loop cannot reach.
  if (tooSmall() || inset < minInset) return nullptr;

  UIBezierPath path;
  path.setCGPath(source.CGPath());
  Rect box = path.bounds();
  // The sizes are divisors below; writing the tests as negated comparisons also turns away NaN.
  if (box.isNull() || !(box.width() > 0) || !(box.height() > 0)) return nullptr;
  // Scaling is about the origin, so the drawing is moved there first to keep its corner in place.
  path.applyTransform(phone::AffineTransform::makeTranslation(-box.minX(), -box.minY()));
  double fit = std::min((h - 2 * inset) / box.height(), (w - 2 * inset) / box.width());
  path.applyTransform(phone::AffineTransform::makeScale(fit, fit));
  box = path.bounds();
  // The 1.0 makes this step shrink only. A 50 by 50 drawing in a 200 by 200 tile is first scaled
  // to 188, then by 60/188 to 60.
  double cap = std::min(std::min(maxSize / box.width(), 1.0), maxSize / box.height());
  path.applyTransform(phone::AffineTransform::makeScale(cap, cap));
  box = path.bounds();
  // Centred by the frame's size without its origin, because the path is in the layer's own
  // coordinates.
  path.applyTransform(phone::AffineTransform::makeTranslation((w - box.width()) / 2 - box.minX(),
                                                              (h - box.height()) / 2 - box.minY()));
  // A tile exactly 12 points on one side passes the size test with nothing free and arrives here
  // with a fit of 0.
  if (!(fit > 0) || !std::isfinite(fit)) return nullptr;

  auto layer = phone::CAShapeLayer::layer();
  layer->setFrame(frame);
  layer->setPath(std::make_shared<phone::CGPath>(path.CGPath()));
  // Without a colour the icon is opaque black.
  auto cg = color ? color->CGColor() : phone::CGColor::deviceRGB(0, 0, 0, 1);
  layer->setStrokeColor(cg);
  layer->setFillColor(cg);
  // With the default non-zero rule, nested shapes drawn in the same direction would fill solid and
  // the outlines would vanish.
  layer->setFillRule("even-odd");
  return layer;
}

}  // namespace vistrel
