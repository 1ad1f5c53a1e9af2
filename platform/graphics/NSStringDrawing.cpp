// Measuring and drawing of attributed strings (the string-drawing additions of NSAttributedString).

#include <cmath>

#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIGraphics.h"

namespace phone {

namespace {

// Without the line-fragment option the given size has no effect on wrapping, so text breaks only
// at its own paragraph ends.
text_layout::Params paramsFor(const Size& size, unsigned options) {
  text_layout::Params p;
  if (options & NSStringDrawingUsesLineFragmentOrigin) {
    // A width of zero or less means no limit, not an empty column.
    p.width = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
  } else {
    p.width = std::numeric_limits<double>::infinity();  // one line per paragraph
  }
  if (options & NSStringDrawingTruncatesLastVisibleLine) p.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
  return p;
}

}  // namespace

Size NSAttributedString::size() const {
  text_layout::Layout layout(*this, text_layout::Params{});
  Rect r = layout.usedRect();
  return Size{r.width(), r.height()};
}

Rect NSAttributedString::boundingRectWithSize(const Size& size, unsigned options) const {
  text_layout::Params p = paramsFor(size, options);
  // Height limits the layout only together with the truncation option. Otherwise the result may be
  // taller than the size passed in, which lets a caller measure the full height. Finite values
  // from 1e15 up count as no limit too.
  if (size.height > 0 && std::isfinite(size.height) && size.height < 1e15 &&
      (options & NSStringDrawingTruncatesLastVisibleLine)) {
    p.height = size.height;
  }
  text_layout::Layout layout(*this, p);
  Rect r = layout.usedRect();
  // Only the extent is kept: centred text 40 wide in a width of 100 is used from x = 30, yet the
  // result starts at 0.
  return Rect(0, 0, r.width(), r.height());
}

void NSAttributedString::drawAtPoint(const Point& point) const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  text_layout::Layout layout(*this, text_layout::Params{});
  layout.draw(*ctx, point, CGColor::deviceGray(0, 1));
}

void NSAttributedString::drawInRect(const Rect& rect) const {
  // Zero lines means no line limit; the rectangle's height still drops lines.
  drawInRect(rect, 0, NSLineBreakMode::ByWordWrapping);
}

void NSAttributedString::drawInRect(const Rect& rect, std::size_t numberOfLines,
                                    NSLineBreakMode lineBreakMode) const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx || rect.isNull()) return;
  Rect r = rect.standardized();
  text_layout::Params p;
  p.width = r.width();
  p.height = r.height();
  p.maximumNumberOfLines = numberOfLines;
  p.lineBreakMode = lineBreakMode;
  text_layout::Layout layout(*this, p);
  layout.draw(*ctx, r.origin, CGColor::deviceGray(0, 1));
}

}  // namespace phone
