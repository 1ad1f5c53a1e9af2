// Images of image views, placed by the view's content mode.

#include <algorithm>

#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIViewDrawing.h"

namespace phone::view_drawing {

// Where an image of `size` goes in `bounds` for `mode`.
Rect imageRectForContentMode(const Rect& bounds, const Size& size, UIViewContentMode mode) {
  double w = size.width, h = size.height;
  // An empty image has no place, and the divisions below need sizes above zero.
  if (w <= 0 || h <= 0) return Rect::null();
  switch (mode) {
    case UIViewContentMode::ScaleToFill:
    case UIViewContentMode::Redraw:
      return bounds;
    case UIViewContentMode::ScaleAspectFit:
    case UIViewContentMode::ScaleAspectFill: {
      // For a 50 x 50 image in 200 x 100 bounds the ratios are 4 and 2. Fit takes 2 and gives 100
      // x 100 at (50, 0); fill takes 4 and gives 200 x 200 at (0, -50), beyond the bounds.
      double sx = bounds.width() / w, sy = bounds.height() / h;
      double s = mode == UIViewContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return Rect(bounds.midX() - w * s / 2, bounds.midY() - h * s / 2, w * s, h * s);
    }
    default:
      break;
  }
  // The other modes keep the image's size and start centred; the switch then moves only the axes
  // its mode names. A 50 x 30 image in 200 x 100 bounds starts at (75, 35), and Bottom changes
  // only y, to 70.
  double x = bounds.midX() - w / 2, y = bounds.midY() - h / 2;
  switch (mode) {
    case UIViewContentMode::Top:
      y = bounds.minY();
      break;
    case UIViewContentMode::Bottom:
      y = bounds.maxY() - h;
      break;
    case UIViewContentMode::Left:
      x = bounds.minX();
      break;
    case UIViewContentMode::Right:
      x = bounds.maxX() - w;
      break;
    case UIViewContentMode::TopLeft:
      x = bounds.minX();
      y = bounds.minY();
      break;
    case UIViewContentMode::TopRight:
      x = bounds.maxX() - w;
      y = bounds.minY();
      break;
    case UIViewContentMode::BottomLeft:
      x = bounds.minX();
      y = bounds.maxY() - h;
      break;
    case UIViewContentMode::BottomRight:
      x = bounds.maxX() - w;
      y = bounds.maxY() - h;
      break;
    default:
      break;
  }
  return Rect(x, y, w, h);
}

bool drawImageContents(UIView& view, CGContext& ctx, const CGImage& contents) {
  // False means the view is not an image view and nothing was drawn; true is returned even when
  // the image has no visible area.
  if (!dynamic_cast<UIImageView*>(&view)) return false;
  double scale = view.layer()->contentsScale();
  // Written this way round so that NaN is caught along with zero and negative scales.
  if (!(scale > 0)) scale = 1;
  // Pixels become points here: 100 x 60 pixels at scale 2 are placed as 50 x 30.
  Rect r = imageRectForContentMode(view.bounds(), Size{contents.width() / scale, contents.height() / scale},
                                   view.contentMode());
  if (!r.isNull() && !r.isEmpty()) ctx.drawImage(r, contents);
  return true;
}

}  // namespace phone::view_drawing
