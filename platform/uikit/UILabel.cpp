/*
 * Stores a label's text and style, and turns them into an attributed string and the rectangle it
 * is drawn in. Setters change a field under the layer-tree lock, release it, and then ask for a
 * redraw. Measuring and drawing both go through effectiveAttributedText, which fills in defaults,
 * and labelTextRect, which runs the layout. The static versions work from a DrawingState copy
 * alone, so they can run without touching the label again.
 */
#include "platform/uikit/UILabel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/NSTextContainer.h"
#include "platform/quartz/LayerTreeLock.h"

namespace phone {

UILabel::UILabel(const Rect& frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

// Makes a locked getter and setter for fields that need no extra handling. The inner braces in the
// setter end the lock's scope before setNeedsDisplay is called.
#define VT_LABEL_FIELD(Type, Getter, Setter, field) \
  Type UILabel::Getter() const {                    \
    LayerTreeLock lock;                             \
    return field;                                   \
  }                                                 \
  void UILabel::Setter(Type value) {                \
    {                                               \
      LayerTreeLock lock;                           \
      field = std::move(value);                     \
    }                                               \
    setNeedsDisplay();                              \
  }
VT_LABEL_FIELD(NSTextAlignment, textAlignment, setTextAlignment, alignment_)
VT_LABEL_FIELD(NSLineBreakMode, lineBreakMode, setLineBreakMode, lineBreakMode_)
VT_LABEL_FIELD(bool, isEnabled, setEnabled, enabled_)
#undef VT_LABEL_FIELD

std::string UILabel::text() const {
  LayerTreeLock lock;
  // The attributed text wins when there is one; text_ is used only when attributed_ is null.
  return attributed_ ? attributed_->string() : text_;
}

void UILabel::setText(std::string text) {
  {
    LayerTreeLock lock;
    text_ = std::move(text);
    // Without this reset the old attributed text would go on hiding the new plain text, both in
    // text() and when drawing.
    attributed_.reset();
  }
  setNeedsDisplay();
}

NSAttributedStringRef UILabel::attributedText() const {
  LayerTreeLock lock;
  return attributed_;
}

void UILabel::setAttributedText(NSAttributedStringRef text) {
  {
    LayerTreeLock lock;
    attributed_ = std::move(text);
    // Keeps the plain copy in step with the attributed one. Passing null clears both, so the label
    // ends up empty rather than going back to an earlier plain text.
    text_ = attributed_ ? attributed_->string() : std::string();
  }
  setNeedsDisplay();
}

UIFontRef UILabel::font() const {
  LayerTreeLock lock;
  // The default is worked out on each read and not stored, so font_ stays null until a font is
  // set.
  return font_ ? font_ : UIFont::systemFontOfSize(UIFont::labelFontSize());
}

void UILabel::setFont(UIFontRef font) {
  {
    LayerTreeLock lock;
    font_ = std::move(font);
  }
  setNeedsDisplay();
}

UIColorRef UILabel::textColor() const {
  LayerTreeLock lock;
  return textColor_ ? textColor_ : UIColor::labelColor();
}

void UILabel::setTextColor(UIColorRef color) {
  {
    LayerTreeLock lock;
    textColor_ = std::move(color);
  }
  setNeedsDisplay();
}

std::int64_t UILabel::numberOfLines() const {
  LayerTreeLock lock;
  return numberOfLines_;
}

void UILabel::setNumberOfLines(std::int64_t lines) {
  {
    LayerTreeLock lock;
    // Negative counts become 0, which means no limit: -3 is stored as 0.
    numberOfLines_ = std::max<std::int64_t>(0, lines);
  }
  setNeedsDisplay();
}

NSAttributedStringRef UILabel::effectiveAttributedText() const {
  return effectiveAttributedText(drawingState());
}

UILabel::DrawingState UILabel::drawingState() const {
  // One lock covers all the copies, so the text, style and bounds belong to the same moment and no
  // setter can slip in between them.
  LayerTreeLock lock;
  return DrawingState{text_,          attributed_,    font_,    textColor_,       alignment_,
                      numberOfLines_, lineBreakMode_, enabled_, layer()->bounds()};
}

bool UILabel::DrawingState::sameDrawingAs(const DrawingState& o) const {
  // Shared pointers compare by address: two attributed strings, fonts or colours with equal
  // content but separate objects count as different. That can only cause an extra redraw, while
  // changing such an object in place would go unnoticed.
  return text == o.text && attributed == o.attributed && font == o.font && textColor == o.textColor &&
         alignment == o.alignment && numberOfLines == o.numberOfLines && lineBreakMode == o.lineBreakMode &&
         enabled == o.enabled && bounds == o.bounds;
}

NSAttributedStringRef UILabel::effectiveAttributedText(const DrawingState& state) {
  auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
  style->alignment = state.alignment;
  style->lineBreakMode = state.lineBreakMode;
  Dictionary defaults{
      {NSFontAttributeName,
       Value(state.font ? state.font : UIFont::systemFontOfSize(UIFont::labelFontSize()))},
      {NSForegroundColorAttributeName, Value(state.textColor ? state.textColor : UIColor::labelColor())},
      {NSParagraphStyleAttributeName, Value(style)}};
  // Plain text is a single run that takes all the defaults.
  if (!state.attributed) return std::make_shared<NSAttributedString>(state.text, defaults);
  // The label's values fill in what the runs leave out.
  auto out = state.attributed->mutableCopy();
  NSRange all{0, out->length()};
  // Walks the original while writing to the copy, so added attributes cannot disturb the
  // enumeration. A run that sets only a font gains the label's colour and paragraph style; a run
  // with its own paragraph style keeps it whole, so the label's alignment and line-break mode do
  // not reach it.
  state.attributed->enumerateAttributes(all, [&](const Dictionary& attrs, NSRange range, bool&) {
    for (auto& [key, value] : defaults.entries())
      if (!attrs.contains(key)) out->addAttribute(key.string(), value, range);
  });
  return out;
}

namespace {

// Lays the text out in a container of the bounds' size and returns the space used, placed at the
// bounds' origin. Sizes are rounded up so that fractions of a point are not cut off, then held to
// the bounds: 40.2 by 19.1 used in a 100 by 50 box gives 41 by 20. Empty text gives a zero size
// without any layout.
Rect labelTextRect(const NSAttributedStringRef& text, const Rect& bounds, std::int64_t numberOfLines,
                   NSLineBreakMode mode) {
  if (text->length() == 0) return Rect(bounds.origin, Size{0, 0});
  auto container = std::make_shared<NSTextContainer>(
      Size{bounds.width(), bounds.height() > 0 ? bounds.height() : std::numeric_limits<double>::max()});
  container->lineFragmentPadding = 0;
  container->maximumNumberOfLines = static_cast<std::size_t>(std::max<std::int64_t>(0, numberOfLines));
  container->lineBreakMode = mode;
  auto layout = NSLayoutManager::layoutManager(text, container);
  Rect used = layout->usedRectForTextContainer();
  double w = std::min(std::ceil(used.maxX()), bounds.width());
  double h = std::min(std::ceil(used.maxY()), bounds.height());
  return Rect(bounds.origin, Size{w, h});
}

}  // namespace

Rect UILabel::drawingTextRect(const DrawingState& state) {
  const Rect& b = state.bounds;
  Rect t = labelTextRect(effectiveAttributedText(state), b, state.numberOfLines, state.lineBreakMode);
  // The offset is rounded down to whole points: a text 21 high in bounds 44 high starts at
  // floor(23 / 2) = 11. The full width is kept because alignment within the line is left to the
  // paragraph style.
  return Rect(b.minX(), b.minY() + std::floor((b.height() - t.height()) / 2), b.width(), t.height());
}

Rect UILabel::textRectForBounds(const Rect& bounds, std::int64_t numberOfLines) const {
  return labelTextRect(effectiveAttributedText(), bounds, numberOfLines, lineBreakMode());
}

// Goes through the virtual textRectForBounds, so a subclass's override takes effect here, unlike
// in the static version.
Rect UILabel::drawingTextRect() const {
  Rect b = bounds();
  Rect t = textRectForBounds(b, numberOfLines());
  return Rect(b.minX(), b.minY() + std::floor((b.height() - t.height()) / 2), b.width(), t.height());
}

Size UILabel::sizeThatFits(const Size& size) const {
  // A width or height of zero or less means unlimited in that direction.
  double w = size.width > 0 ? size.width : std::numeric_limits<double>::max();
  double h = size.height > 0 ? size.height : std::numeric_limits<double>::max();
  // A single line does not wrap, so it is measured at its natural width, and the result may be
  // wider than the size asked about.
  if (numberOfLines() == 1) w = std::numeric_limits<double>::max();
  Rect r = textRectForBounds(Rect(0, 0, w, h), numberOfLines());
  return r.size;
}

Size UILabel::intrinsicContentSize() const {
  // Zero in both directions means no limits, so the text is measured without wrapping to a width.
  return sizeThatFits(Size{0, 0});
}

}  // namespace phone
