/*
 * Holds text as a plain or an attributed string, lays it out and sizes the scrollable content to
 * fit. Changes to text, font, alignment or inset are stored under the layer tree lock and then go
 * through relayout(), which fills in default attributes, hands the result to the layout manager
 * and sets the content size from the measured height. Keyboard edits also post the change
 * notification, while the text setters do not.
 */
#include "platform/uikit/UITextView.h"

#include <cmath>
#include <limits>

#include "platform/foundation/NotificationCenter.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITouch.h"

namespace phone {

UITextView::UITextView(const Rect& frame)
    : UIScrollView(frame),
      container_(std::make_shared<NSTextContainer>()),
      layoutManager_(std::make_shared<NSLayoutManager>()) {
  // The container must be attached before relayout() asks the manager to measure it.
  layoutManager_->addTextContainer(container_);
  setBackgroundColor(UIColor::systemBackgroundColor());
  relayout();
}

std::string UITextView::text() const {
  LayerTreeLock lock;
  return attributed_ ? attributed_->string() : text_;
}

void UITextView::setText(std::string text) {
  {
    LayerTreeLock lock;
    text_ = std::move(text);
    // Only one form is current: while attributed_ is set it decides what is shown, so plain text
    // has to clear it.
    attributed_.reset();
  }
  textChanged(false);
}

NSAttributedStringRef UITextView::attributedText() const {
  LayerTreeLock lock;
  // A string that was set comes back as it is, without the defaults; plain text comes back with
  // them.
  return attributed_ ? attributed_ : effectiveAttributedText();
}

void UITextView::setAttributedText(NSAttributedStringRef text) {
  {
    LayerTreeLock lock;
    attributed_ = std::move(text);
    // text_ mirrors the attributed string's characters; a null string empties both.
    text_ = attributed_ ? attributed_->string() : std::string();
  }
  textChanged(false);
}

UIFontRef UITextView::font() const {
  LayerTreeLock lock;
  return font_ ? font_ : UIFont::systemFontOfSize(12);
}

void UITextView::setFont(UIFontRef font) {
  {
    LayerTreeLock lock;
    font_ = std::move(font);
  }
  relayout();
}

UIColorRef UITextView::textColor() const {
  LayerTreeLock lock;
  return textColor_ ? textColor_ : UIColor::labelColor();
}

void UITextView::setTextColor(UIColorRef color) {
  LayerTreeLock lock;
  textColor_ = std::move(color);
}

NSTextAlignment UITextView::textAlignment() const {
  LayerTreeLock lock;
  return alignment_;
}

void UITextView::setTextAlignment(NSTextAlignment alignment) {
  {
    LayerTreeLock lock;
    alignment_ = alignment;
  }
  relayout();
}

bool UITextView::isEditable() const {
  LayerTreeLock lock;
  return editable_;
}

void UITextView::setEditable(bool editable) {
  LayerTreeLock lock;
  editable_ = editable;
}

EdgeInsets UITextView::textContainerInset() const {
  LayerTreeLock lock;
  return inset_;
}

void UITextView::setTextContainerInset(const EdgeInsets& inset) {
  {
    LayerTreeLock lock;
    inset_ = inset;
  }
  relayout();
}

NSAttributedStringRef UITextView::effectiveAttributedText() const {
  // font() and textColor() take the lock again below, so this relies on the lock being recursive.
  LayerTreeLock lock;
  auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
  style->alignment = alignment_;
  Dictionary defaults{{NSFontAttributeName, Value(font())},
                      {NSForegroundColorAttributeName, Value(textColor())},
                      {NSParagraphStyleAttributeName, Value(style)}};
  if (!attributed_) return std::make_shared<NSAttributedString>(text_, defaults);
  auto out = attributed_->mutableCopy();
  // Walks the original while adding to the copy, so the ranges being visited do not shift. If only
  // the "a" of "ab" has a font, "a" keeps it and "b" gets the view's font.
  attributed_->enumerateAttributes(NSRange{0, out->length()},
                                   [&](const Dictionary& attrs, NSRange range, bool&) {
                                     for (auto& [key, value] : defaults.entries())
                                       if (!attrs.contains(key))
                                         out->addAttribute(key.string(), value, range);
                                   });
  return out;
}

void UITextView::relayout() {
  EdgeInsets in = textContainerInset();
  Rect b = bounds();
  {
    LayerTreeLock lock;
    // A width of 320 with side insets of 10 leaves 300; insets wider than the view give 0, not a
    // negative width. The height is unbounded because the view scrolls.
    container_->size =
        Size{std::max(0.0, b.width() - in.left - in.right), std::numeric_limits<double>::max()};
    layoutManager_->setTextStorage(effectiveAttributedText());
    layoutManager_->invalidateLayout();
  }
  Rect used = layoutManager_->usedRectForTextContainer();
  // The insets are added back around the text: with the default 8 above and below, text ending at
  // 40.3 gives a height of 41 + 16 = 57.
  setContentSize(Size{b.width(), std::ceil(used.maxY()) + in.top + in.bottom});
  setNeedsDisplay();
}

NSTextContainerRef UITextView::textContainer() {
  return container_;
}

NSLayoutManagerRef UITextView::layoutManager() {
  return layoutManager_;
}

void UITextView::textChanged(bool notify) {
  relayout();
  if (notify)
    NotificationCenter::defaultCenter().post(UITextViewTextDidChangeNotification, shared_from_this());
}

void UITextView::insertText(const std::string& text) {
  if (text.empty()) return;
  {
    LayerTreeLock lock;
    if (attributed_) {
      // Edits a copy, since attributedText() hands out the stored object and its holders must not
      // see it change.
      auto m = attributed_->mutableCopy();
      m->replaceCharactersInRange(NSRange{m->length(), 0}, text);
      attributed_ = m;
      text_ = attributed_->string();
    } else {
      text_ += text;
    }
  }
  textChanged(true);
}

void UITextView::deleteBackward() {
  {
    LayerTreeLock lock;
    std::string t = attributed_ ? attributed_->string() : text_;
    if (t.empty()) return;
    // Steps back over UTF-8 continuation bytes to the start of the last character, so a multi-byte
    // character goes as a whole.
    std::size_t i = t.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
    t.erase(i);
    text_ = t;
    attributed_.reset();
  }
  textChanged(true);
}

void UITextView::layoutSubviewsImpl() {
  // Line breaks depend on the width alone, so a change of height needs no new layout. The formula
  // matches the one in relayout(), which lets the exact comparison settle once laid out.
  if (container_->size.width != std::max(0.0, bounds().width() - inset_.left - inset_.right)) relayout();
  UIScrollView::layoutSubviewsImpl();
}

void UITextView::didBecomeFirstResponder() {
  NotificationCenter::defaultCenter().post(UITextViewTextDidBeginEditingNotification, shared_from_this());
}

void UITextView::didResignFirstResponder() {
  NotificationCenter::defaultCenter().post(UITextViewTextDidEndEditingNotification, shared_from_this());
}

void UITextView::touchesBegan(const UITouchList& touches, const UIEventRef&) {
  tapping_ = touches.size() == 1;
}

void UITextView::touchesEnded(const UITouchList& touches, const UIEventRef&) {
  // A touch that turned into a scroll, or ended outside the bounds, does not take the focus.
  if (tapping_ && !isDragging() && !touches.empty() &&
      bounds().contains(touches.front()->locationInView(this)))
    becomeFirstResponder();
  tapping_ = false;
}

}  // namespace phone
