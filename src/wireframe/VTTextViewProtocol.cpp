/*
 * Answers questions about the text of labels, text fields and text views by casting to each class
 * in turn. For line rects, labels and fields get a text container and layout made for the one
 * call, while a text view lends the layout it already has. Each line's used rect is then moved
 * into the view's coordinates and handed to the caller's block. Average colours weigh each run of
 * the attributed text by its length. Nothing is kept between calls.
 */
#include "src/wireframe/VTTextViewProtocol.h"

#include <cmath>
#include <string_view>

#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/NSTextContainer.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"

namespace vistrel {

namespace {

using phone::NSLineBreakMode;
using phone::Rect;

bool isClippingOrTruncating(NSLineBreakMode mode) {
  return mode == NSLineBreakMode::ByClipping || mode == NSLineBreakMode::ByTruncatingHead ||
         mode == NSLineBreakMode::ByTruncatingTail || mode == NSLineBreakMode::ByTruncatingMiddle;
}

// Only a missing colour or one with all four parts at 0 counts; a red with alpha 0 still has its
// red part and does not.
bool isClear(const phone::UIColorRef& color) {
  if (!color) return true;
  double r = 0, g = 0, b = 0, a = 0;
  color->getRed(&r, &g, &b, &a);
  return r == 0 && g == 0 && b == 0 && a == 0;
}

// std::hash promises equal results only within one run of the program, so these values are for
// comparing, not for storing.
std::uint64_t hashText(std::string_view text) {
  return static_cast<std::uint64_t>(std::hash<std::string_view>{}(text));
}

// The layout of a label's text: wraps as wide as the label, as many lines as it allows.
void labelLineRects(phone::UILabel& label, const std::function<void(const Rect&)>& block) {
  auto text = VTTextViewProtocol::correctParagraphStyleInAttributedString(label.effectiveAttributedText());
  if (!text || text->length() == 0) return;
  Rect bounds = label.bounds();
  std::int64_t lines = label.numberOfLines();
  NSLineBreakMode mode = label.lineBreakMode();
  // A height of 2^63 means that the number of lines, not the space, ends the layout.
  auto container =
      std::make_shared<phone::NSTextContainer>(phone::Size{label.frame().width(), std::ldexp(1.0, 63)});
  // The default padding would narrow the lines and break them elsewhere than the label does.
  container->lineFragmentPadding = 0;
  // Zero means no limit, for the label and for the container alike.
  container->maximumNumberOfLines = static_cast<std::size_t>(lines);
  container->lineBreakMode = isClippingOrTruncating(mode) ? NSLineBreakMode::ByWordWrapping : mode;
  auto layout = phone::NSLayoutManager::layoutManager(text, container);
  Rect t = label.textRectForBounds(bounds, lines);
  // Taken off above and below each line, so the bars of neighbouring lines stay 2.2 apart; a
  // single line has no neighbour and keeps its full height.
  double inset = lines == 1 ? 0 : 1.1;
  // Centres the text block as a label does. With bounds 60 high and text 40 high the shift is 10,
  // so a first line at 0 with height 20 in a multi-line label ends up at 11.1 with height 17.8.
  double shift = bounds.height() / 2 - t.height() / 2;
  Rect visible(0, 0, bounds.width(), bounds.height());
  for (const phone::NSLineFragment& line : layout->lineFragments()) {
    Rect u = line.usedRect;
    if (u.size.width == 0 && u.size.height == 0) continue;
    u = Rect(u.minX(), u.minY() + inset + shift, u.width(), u.height() - 2 * inset);
    // A line lower than 2.2 has nothing left after the inset.
    if (u.size.height < 0) continue;
    // Lines beyond the label are clipped, not skipped, so the block has to cope with an empty
    // rect.
    block(u.intersection(visible));
  }
}

// One line in the field's text rect, centred vertically.
void fieldLineRects(phone::UITextField& field, const std::function<void(const Rect&)>& block) {
  std::string shown = field.displayedText();
  if (shown.empty()) return;
  phone::Dictionary attributes{{phone::NSFontAttributeName, phone::Value(field.font())},
                               {phone::NSForegroundColorAttributeName, phone::Value(field.textColor())}};
  auto text = std::make_shared<phone::NSAttributedString>(std::move(shown), attributes);
  Rect bounds = field.bounds();
  auto container = std::make_shared<phone::NSTextContainer>(bounds.size);
  container->maximumNumberOfLines = 1;
  auto layout = phone::NSLayoutManager::layoutManager(text, container);
  Rect t = field.textRectForBounds(bounds);
  for (const phone::NSLineFragment& line : layout->lineFragments()) {
    const Rect& u = line.usedRect;
    if (u.size.width == 0 && u.size.height == 0) continue;
    block(Rect(t.minX(), (bounds.height() - u.height()) / 2, std::min(u.width(), t.width()), u.height()));
  }
}

// The view's own layout, moved by its inset and scrolling, without the line padding.
void textViewLineRects(phone::UITextView& view, const std::function<void(const Rect&)>& block) {
  auto layout = view.layoutManager();
  if (!layout) return;
  phone::EdgeInsets inset = view.textContainerInset();
  phone::Point offset = view.contentOffset();
  Rect frame = view.frame();
  Rect visible(0, 0, frame.width(), frame.height());
  // The range is meant to cover all glyphs, however many there are.
  layout->enumerateLineFragmentsForGlyphRange(
      phone::NSRange{0, SIZE_MAX}, [&](const Rect&, const Rect& used, phone::NSRange, bool&) {
        if (used.size.width == 0 && used.size.height == 0) return;
        // With a top inset of 8, a left inset of 0 and no scrolling, a used rect at (0, 0) of 200
        // x 20 becomes (4, 9.5) with 190 x 17. Scrolled down by 100, its top is at -90.5 and the
        // clipping below removes it.
        Rect u(used.minX() + inset.left - offset.x + 4.0, used.minY() + inset.top - offset.y + 1.5,
               used.width() - 10.0, used.height() - 3.0);
        if (u.size.width <= 0 || u.size.height <= 0) return;
        block(u.intersection(visible));
      });
}

}  // namespace

// The casts accept subclasses, so an app's own label class counts as well.
bool VTTextViewProtocol::conforms(const phone::UIView& view) {
  return dynamic_cast<const phone::UILabel*>(&view) || dynamic_cast<const phone::UITextField*>(&view) ||
         dynamic_cast<const phone::UITextView*>(&view);
}

// Covers the characters only: a change of font or colour leaves the hash as it was.
std::uint64_t VTTextViewProtocol::textHash(const phone::UIView& view) {
  if (auto* label = dynamic_cast<const phone::UILabel*>(&view)) return hashText(label->text());
  if (auto* field = dynamic_cast<const phone::UITextField*>(&view)) return hashText(field->text());
  if (auto* textView = dynamic_cast<const phone::UITextView*>(&view)) return hashText(textView->text());
  return 0;
}

// The block runs before this returns, once per reported line in layout order; for other views it
// is not called.
void VTTextViewProtocol::enumerateTextLineRectsUsingBlock(phone::UIView& view,
                                                          const std::function<void(const Rect&)>& block) {
  if (auto* label = dynamic_cast<phone::UILabel*>(&view))
    labelLineRects(*label, block);
  else if (auto* field = dynamic_cast<phone::UITextField*>(&view))
    fieldLineRects(*field, block);
  else if (auto* textView = dynamic_cast<phone::UITextView*>(&view))
    textViewLineRects(*textView, block);
}

phone::UIColorRef VTTextViewProtocol::averageTextColor(const phone::UIView& view) {
  if (auto* label = dynamic_cast<const phone::UILabel*>(&view)) {
    auto text = label->effectiveAttributedText();
    if (text && text->length() > 0) {
      auto average = averageForegroundColor(*text);
      // A fully clear average says nothing useful, so the label's own text colour is tried next
      // and the system label colour last.
      if (!isClear(average)) return average;
    }
    auto color = label->textColor();
    return isClear(color) ? phone::UIColor::labelColor() : color;
  }
  if (auto* field = dynamic_cast<const phone::UITextField*>(&view)) return field->textColor();
  if (auto* textView = dynamic_cast<const phone::UITextView*>(&view)) {
    auto text = textView->effectiveAttributedText();
    if (text && text->length() > 0) return averageForegroundColor(*text);
    return textView->textColor();
  }
  return phone::UIColor::labelColor();
}

phone::NSAttributedStringRef VTTextViewProtocol::correctParagraphStyleInAttributedString(
    const phone::NSAttributedStringRef& text) {
  if (!text || text->length() == 0) return text;
  auto copy = text->mutableCopy();
  // Runs are read from the original while the changes go into the copy, so the enumeration is not
  // disturbed by its own edits.
  text->enumerateAttribute(phone::NSParagraphStyleAttributeName, phone::NSRange{0, text->length()},
                           [&](const phone::Value& value, phone::NSRange range, bool&) {
                             auto style = value.objectAs<phone::NSParagraphStyle>();
                             if (!style || !isClippingOrTruncating(style->lineBreakMode)) return;
                             // A style object can be shared by other text, so a copy of it is
                             // changed.
                             auto wrapped = style->mutableCopy();
                             wrapped->lineBreakMode = NSLineBreakMode::ByWordWrapping;
                             copy->addAttribute(phone::NSParagraphStyleAttributeName, phone::Value(wrapped),
                                                range);
                           });
  return copy;
}

// Three red characters and one blue one give red 0.75 and blue 0.25; alpha is averaged the same
// way.
phone::UIColorRef VTTextViewProtocol::averageForegroundColor(const phone::NSAttributedString& text) {
  std::size_t length = text.length();
  // Also keeps the division below from dividing by zero.
  if (length == 0) return phone::UIColor::labelColor();
  double sum[4] = {0, 0, 0, 0};
  text.enumerateAttribute(phone::NSForegroundColorAttributeName, phone::NSRange{0, length},
                          [&](const phone::Value& value, phone::NSRange range, bool&) {
                            auto color = value.objectAs<phone::UIColor>();
                            // Runs without the attribute are reported too, with an empty value.
                            // Counting them keeps the weights adding up to the full length.
                            if (!color) color = phone::UIColor::labelColor();
                            double c[4] = {0, 0, 0, 0};
                            color->getRed(&c[0], &c[1], &c[2], &c[3]);
                            for (int i = 0; i < 4; ++i) sum[i] += c[i] * static_cast<double>(range.length);
                          });
  double n = static_cast<double>(length);
  return phone::UIColor::colorWithRed(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
}

}  // namespace vistrel
