// Plain drawings of the standard controls, in the phone's light appearance.

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGPath.h"
#include "platform/graphics/UIColor.h"
#include "platform/quartz/CALayerDisplayList.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewDrawing.h"

namespace phone::view_drawing {

namespace {

// Takes channels from 0 to 255 but alpha from 0 to 1.
CGColor rgb255(int r, int g, int b, double a = 1) {
  return CGColor::deviceRGB(r / 255.0, g / 255.0, b / 255.0, a);
}

void fillRounded(CGContext& ctx, const Rect& r, double radius, const CGColor& color) {
  // Null and empty rectangles draw nothing, so callers may pass a bar of zero width, such as an
  // unfilled track.
  if (r.isNull() || r.isEmpty()) return;
  ctx.setFillColor(color);
  ctx.beginPath();
  ctx.addPath(*CGPath::createWithRoundedRect(r, radius, radius));
  ctx.fillPath();
}

void fillCircle(CGContext& ctx, const Point& c, double radius, const CGColor& fill, const CGColor& outline) {
  Rect r(c.x - radius, c.y - radius, 2 * radius, 2 * radius);
  ctx.setFillColor(fill);
  ctx.fillEllipseInRect(r);
  ctx.setStrokeColor(outline);
  ctx.setLineWidth(0.5);
  // The inset is half the line width, which puts the outer edge of the outline on the edge of the
  // disc.
  ctx.strokeEllipseInRect(r.insetBy(0.25, 0.25));
}

void drawSwitch(CGContext& ctx, const Rect& b, bool on, const CGColor& onTint, const CGColor& thumb) {
  // The track is at most 51 by 31, kept at the left and centred vertically. In bounds of 60 by 40
  // it starts 4.5 below the top.
  double h = std::min(b.height(), 31.0), w = std::min(b.width(), 51.0);
  Rect track(b.minX(), b.minY() + (b.height() - h) / 2, w, h);
  fillRounded(ctx, track, h / 2, on ? onTint : rgb255(233, 233, 235));
  double d = h - 4;
  // The thumb keeps a gap of 2 to the track's end. For a 51 by 31 track its diameter is 27, so its
  // centre is at 35.5 when on and 15.5 when off.
  double cx = on ? track.maxX() - 2 - d / 2 : track.minX() + 2 + d / 2;
  fillCircle(ctx, Point{cx, track.midY()}, d / 2, thumb, CGColor::deviceGray(0, 0.12));
}

void drawSlider(CGContext& ctx, const Rect& b, double fraction, const CGColor& minTint,
                const CGColor& maxTint) {
  // Clamping alone would let a NaN through, so values that are not finite become 0 first.
  fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  double d = std::min(28.0, b.height());
  double x0 = b.minX() + d / 2, x1 = b.maxX() - d / 2, y = b.midY();
  // In bounds narrower than the knob the two ends of its travel would cross, so they collapse into
  // one point.
  if (x1 < x0) x1 = x0;
  // The knob's centre travels between points half a knob inside the bounds, so the knob stays
  // within them at both ends. With a width of 200 and a knob of 28 it runs from 14 to 186, and a
  // fraction of 0.25 puts it at 57.
  double tx = x0 + (x1 - x0) * fraction;
  // The whole track is drawn in the maximum colour first; the minimum colour then covers it up to
  // the knob's centre, and the knob hides the join.
  fillRounded(ctx, Rect(b.minX(), y - 2, b.width(), 4), 2, maxTint);
  fillRounded(ctx, Rect(b.minX(), y - 2, tx - b.minX(), 4), 2, minTint);
  fillCircle(ctx, Point{tx, y}, d / 2, CGColor::deviceGray(1, 1), CGColor::deviceGray(0, 0.15));
}

void drawSeparator(CGContext& ctx, const Rect& b, double leftInset) {
  ctx.setFillColor(rgb255(60, 60, 67, 0.29));
  // A line half a point high along the bottom edge. With a width of 320 and an inset of 16 it is
  // 304 long; an inset beyond the width gives length 0 rather than a negative one.
  ctx.fillRect(Rect(b.minX() + leftInset, b.maxY() - 0.5, std::max(0.0, b.width() - leftInset), 0.5));
}

// Eight grey spokes fading round the circle.
void drawSpinner(CGContext& ctx, const Rect& b, double size) {
  constexpr double kPi = 3.14159265358979323846;
  double r = size / 2, cx = b.midX(), cy = b.midY();
  ctx.setLineWidth(size / 10);
  ctx.setLineCap(CGLineCap::Round);
  for (int i = 0; i < 8; ++i) {
    double a = i * kPi / 4;
    // Opacity rises evenly from 0.25 for the first spoke to 1 for the eighth.
    ctx.setStrokeColor(rgb255(142, 142, 147, 0.25 + 0.75 * i / 7));
    ctx.beginPath();
    // Spokes run from 0.45 to 0.9 of the radius. The round cap adds half the line width, a tenth
    // of the radius, so the tips reach the full radius: for size 20, the line ends at 9 and the
    // cap at 10.
    ctx.moveToPoint(cx + std::cos(a) * r * 0.45, cy + std::sin(a) * r * 0.45);
    ctx.addLineToPoint(cx + std::cos(a) * r * 0.9, cy + std::sin(a) * r * 0.9);
    ctx.strokePath();
  }
}

void drawAccessory(CGContext& ctx, const Rect& b, UITableViewCellAccessoryType type, const UIColorRef& tint) {
  if (type == UITableViewCellAccessoryType::None) return;
  // The anchor is 20 in from the right edge. The chevron reaches from there to 14 from the edge,
  // and the tick spans from 24 to 12 from it.
  double x = b.maxX() - 20, y = b.midY();
  ctx.setLineWidth(2);
  ctx.setLineCap(CGLineCap::Round);
  ctx.setLineJoin(CGLineJoin::Round);
  ctx.beginPath();
  if (type == UITableViewCellAccessoryType::DisclosureIndicator) {
    ctx.setStrokeColor(rgb255(196, 196, 199));
    ctx.moveToPoint(x, y - 6);
    ctx.addLineToPoint(x + 6, y);
    // Every type other than None and DisclosureIndicator is drawn as a tick in the tint colour, or
    // in system blue without one.
    ctx.addLineToPoint(x, y + 6);
  } else {
    ctx.setStrokeColor(tint ? tint->CGColor() : UIColor::systemBlueColor()->CGColor());
    ctx.moveToPoint(x - 4, y);
    ctx.addLineToPoint(x, y + 5);
    ctx.addLineToPoint(x + 8, y - 6);
  }
  ctx.strokePath();
}

}  // namespace

// Reads what the drawing needs from the view now and returns a function that holds those values
// but no reference to the view, so later changes to the view do not alter a captured drawing. The
// casts also match subclasses, and the first match decides.
ContentDrawing captureControlContent(UIView& view) {
  Rect b = view.bounds();
  if (auto* sw = dynamic_cast<UISwitch*>(&view)) {
    UIColorRef on = sw->onTintColor();
    return [b, isOn = sw->isOn(), onColor = on ? on->CGColor() : UIColor::systemGreenColor()->CGColor()](
               CGContext& ctx, CALayerDrawCache*) {
      drawSwitch(ctx, b, isOn, onColor, CGColor::deviceGray(1, 1));
    };
  }
  if (dynamic_cast<UINavigationBar*>(&view)) {
    // The bar's colour is its background; the title and buttons are subviews.
    return [b](CGContext& ctx, CALayerDrawCache*) { drawSeparator(ctx, b, 0); };
  }
  if (auto* cell = dynamic_cast<UITableViewCell*>(&view)) {
    // Selection shading, then the separator under the row, inset like the row's text.
    return [b, selected = cell->isSelected(), accessory = cell->accessoryType, tint = view.tintColor()](
               CGContext& ctx, CALayerDrawCache*) {
      // The shading covers the whole row, so it is painted before the separator and accessory that
      // must show on top of it.
      if (selected) {
        ctx.setFillColor(rgb255(209, 209, 214));
        ctx.fillRect(b);
      }
      drawSeparator(ctx, b, 16);
      drawAccessory(ctx, b, accessory, tint);
    };
  }
  if (auto* slider = dynamic_cast<UISlider*>(&view)) {
    double span = slider->maximumValue - slider->minimumValue;
    // An empty or reversed range gives 0 instead of dividing by zero or a negative span. A value
    // of 4 between 0 and 10 gives 0.4.
    double fraction = span > 0 ? (slider->value() - slider->minimumValue) / span : 0;
    UIColorRef tint = view.tintColor();
    return [b, fraction, minTint = tint ? tint->CGColor() : UIColor::systemBlueColor()->CGColor()](
               CGContext& ctx, CALayerDrawCache*) {
      drawSlider(ctx, b, fraction, minTint, rgb255(229, 229, 234));
    };
  }
  if (auto* segmented = dynamic_cast<UISegmentedControl*>(&view)) {
    // The control's grey and the segments' titles are its own background and subviews; this is the
    // selected segment's raised tile and the hairlines between the others.
    std::vector<Rect> frames;
    // Frames are copied here because the returned function must not go back to the segment views.
    for (const auto& segment : segmented->segments()) frames.push_back(segment->frame());
    return [frames = std::move(frames), selected = segmented->selectedSegmentIndex()](CGContext& ctx,
                                                                                      CALayerDrawCache*) {
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const Rect& f = frames[i];
        if (static_cast<std::int64_t>(i) == selected) {
          fillRounded(ctx, f.insetBy(2, 2), 7, CGColor::deviceGray(1, 1));
        } else if (i > 0 && static_cast<std::int64_t>(i) - 1 != selected) {
          ctx.setFillColor(rgb255(142, 142, 147, 0.3));
          ctx.fillRect(Rect(f.minX() - 0.5, f.minY() + 6, 1, std::max(0.0, f.height() - 12)));
        }
      }
    };
  }
  if (dynamic_cast<UIPickerView*>(&view)) {
    return [b](CGContext& ctx, CALayerDrawCache*) {
      // A rounded band one row high across the vertical middle, 8 in from each side, marks the
      // selected row.
      fillRounded(ctx,
                  Rect(b.minX() + 8, b.midY() - UIPickerView::kRowHeight / 2, std::max(0.0, b.width() - 16),
                       UIPickerView::kRowHeight),
                  8, rgb255(118, 118, 128, 0.12));
    };
  }
  if (auto* spinner = dynamic_cast<UIActivityIndicatorView*>(&view)) {
    // A stopped spinner that hides returns an empty drawing rather than null, so it still counts
    // as handled and drawControlContent reports true.
    if (!spinner->isAnimating() && spinner->hidesWhenStopped) return [](CGContext&, CALayerDrawCache*) {};
    return [b, size = spinner->style() == UIActivityIndicatorViewStyle::Large ? 37.0 : 20.0](
               CGContext& ctx, CALayerDrawCache*) { drawSpinner(ctx, b, size); };
  }
  if (dynamic_cast<UITabBar*>(&view)) {
    return [b](CGContext& ctx, CALayerDrawCache*) {
      // The tab bar's hairline is on its top edge, where the navigation bar has its own at the
      // bottom.
      ctx.setFillColor(rgb255(0, 0, 0, 0.3));
      ctx.fillRect(Rect(b.minX(), b.minY(), b.width(), 0.5));
    };
  }
  // Null tells the caller that the view is none of the controls above and has no drawing here.
  return nullptr;
}

bool drawControlContent(UIView& view, CGContext& ctx) {
  // Captures and draws at once, without a draw cache, using the same drawing code as a captured
  // one. The result is false when nothing was drawn because the view is not a known control.
  ContentDrawing draw = captureControlContent(view);
  if (!draw) return false;
  draw(ctx, nullptr);
  return true;
}

}  // namespace phone::view_drawing
