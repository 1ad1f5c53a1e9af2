// Text of labels, text fields and text views, laid out as the views lay it out.

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIViewDrawing.h"

namespace phone::view_drawing {

namespace {

NSLayoutManagerRef layoutIn(const NSAttributedStringRef& text, const Size& size, double padding,
                            std::size_t lines, NSLineBreakMode mode) {
  auto container = std::make_shared<NSTextContainer>(size);
  container->lineFragmentPadding = padding;
  container->maximumNumberOfLines = lines;
  container->lineBreakMode = mode;
  return NSLayoutManager::layoutManager(text, container);
}

// Plain text with the view's font, colour, alignment and break mode as one attributed run; attributes
// already in `text` win.
NSAttributedStringRef styledText(const NSAttributedStringRef& text, const UIFontRef& font,
                                 const UIColorRef& color, NSTextAlignment alignment, NSLineBreakMode mode) {
  if (!text || text->length() == 0) return text;
  auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
  style->alignment = alignment;
  style->lineBreakMode = mode;
  Dictionary base{{Value(NSFontAttributeName), Value(font ? font : UIFont::systemFontOfSize(17))},
                  {Value(NSParagraphStyleAttributeName), Value(style)}};
  if (color) base.set(Value(NSForegroundColorAttributeName), Value(color));
  auto out = std::make_shared<NSMutableAttributedString>(text->string(), base);
  for (const auto& run : text->runs()) out->addAttributes(run.attributes, run.range);
  return out;
}

// A text field: one line in `textRect`, centred vertically, clipped at its edge.
void drawFieldText(CGContext& ctx, const Rect& textRect, const NSAttributedStringRef& text) {
  if (!text || text->length() == 0 || textRect.isEmpty()) return;
  auto lm = layoutIn(text, Size{textRect.width(), 1e300}, 0, 1, NSLineBreakMode::ByClipping);
  double h = lm->usedRectForTextContainer().height();
  ctx.saveGState();
  ctx.clipToRect(textRect);
  lm->drawGlyphsInContext(ctx, Point{textRect.minX(), textRect.minY() + (textRect.height() - h) / 2},
                          CGColor::deviceGray(0, 1));
  ctx.restoreGState();
}

// A text view: wrapped to the width inside the insets (with the 5-point line padding), scrolled by the
// content offset.
void drawTextViewText(CGContext& ctx, const Rect& bounds, const NSAttributedStringRef& text,
                      const EdgeInsets& inset, const Point& contentOffset) {
  if (!text || text->length() == 0 || bounds.isEmpty()) return;
  double width = std::max(0.0, bounds.width() - inset.left - inset.right);
  auto lm = layoutIn(text, Size{width, 1e300}, 5, 0, NSLineBreakMode::ByWordWrapping);
  ctx.saveGState();
  ctx.clipToRect(bounds);
  lm->drawGlyphsInContext(
      ctx, Point{bounds.minX() + inset.left - contentOffset.x, bounds.minY() + inset.top - contentOffset.y},
      CGColor::deviceGray(0, 1));
  ctx.restoreGState();
}

}  // namespace

bool drawTextContent(UIView& view, CGContext& ctx) {
  if (auto* label = dynamic_cast<UILabel*>(&view)) {
    auto text = label->effectiveAttributedText();
    if (!text || text->length() == 0) return true;
    Rect r = label->drawingTextRect();
    auto lines = static_cast<std::size_t>(std::max<std::int64_t>(0, label->numberOfLines()));
    // A hair of extra height so that rounding in the text rect never drops the last line.
    auto lm = layoutIn(text, Size{r.width(), r.height() + 0.5}, 0, lines, label->lineBreakMode());
    ctx.saveGState();
    if (!label->isEnabled()) ctx.setAlpha(0.5);
    lm->drawGlyphsInContext(ctx, r.origin, CGColor::deviceGray(0, 1));
    ctx.restoreGState();
    return true;
  }
  if (auto* field = dynamic_cast<UITextField*>(&view)) {
    Rect b = field->bounds();
    switch (field->borderStyle()) {
      case UITextBorderStyle::RoundedRect: {
        auto path = CGPath::createWithRoundedRect(b.insetBy(0.25, 0.25), 5, 5);
        ctx.setFillColor(CGColor::deviceGray(1, 1));
        ctx.addPath(*path);
        ctx.fillPath();
        ctx.setStrokeColor(CGColor::deviceGray(0.8, 1));
        ctx.setLineWidth(0.5);
        ctx.addPath(*path);
        ctx.strokePath();
        break;
      }
      case UITextBorderStyle::Line:
      case UITextBorderStyle::Bezel:
        ctx.setStrokeColor(field->borderStyle() == UITextBorderStyle::Line ? CGColor::deviceGray(0, 1)
                                                                           : CGColor::deviceGray(0.5, 1));
        ctx.strokeRectWithWidth(b.insetBy(0.5, 0.5), 1);
        break;
      case UITextBorderStyle::None:
        break;
    }
    std::string shown = field->displayedText();
    bool placeholder = shown.empty();
    if (placeholder) shown = field->placeholder();
    if (shown.empty()) return true;
    auto text = styledText(std::make_shared<NSAttributedString>(shown), field->font(),
                           placeholder ? UIColor::placeholderTextColor() : field->textColor(),
                           field->textAlignment(), NSLineBreakMode::ByClipping);
    drawFieldText(ctx, placeholder ? field->placeholderRectForBounds(b) : field->textRectForBounds(b), text);
    return true;
  }
  if (auto* textView = dynamic_cast<UITextView*>(&view)) {
    // Laid out here rather than through the view's own layout manager, which the main thread owns.
    Rect b = textView->bounds();
    drawTextViewText(ctx, b, textView->effectiveAttributedText(), textView->textContainerInset(), b.origin);
    return true;
  }
  return false;
}

}  // namespace phone::view_drawing
