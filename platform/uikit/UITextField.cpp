/*
 * Keeps the state of an editable line of text behind the layer tree lock and reports changes to
 * it. An edit from the keyboard changes the text under the lock, lets the lock go, then passes
 * through textChanged(), which asks for a redraw, sends the control event and posts the
 * notification. Text set through setText() only asks for a redraw. Focus callbacks update the
 * editing flag first, so handlers asking isEditing() get the new state.
 */
#include "platform/uikit/UITextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITouch.h"

namespace phone {

UITextField::UITextField(const Rect& frame) : UIControl(frame) {
  setOpaque(false);
}

// The setter's inner scope drops the lock before setNeedsDisplay(), which is sent as a message and
// may reach an override.
#define VT_FIELD(Type, Getter, Setter, field) \
  Type UITextField::Getter() const {          \
    LayerTreeLock lock;                       \
    return field;                             \
  }                                           \
  void UITextField::Setter(Type value) {      \
    {                                         \
      LayerTreeLock lock;                     \
      field = std::move(value);               \
    }                                         \
    setNeedsDisplay();                        \
  }
VT_FIELD(std::string, text, setText, text_)
VT_FIELD(std::string, placeholder, setPlaceholder, placeholder_)
VT_FIELD(NSTextAlignment, textAlignment, setTextAlignment, alignment_)
VT_FIELD(UITextBorderStyle, borderStyle, setBorderStyle, borderStyle_)
VT_FIELD(bool, isSecureTextEntry, setSecureTextEntry, secure_)
#undef VT_FIELD

UIFontRef UITextField::font() const {
  LayerTreeLock lock;
  // The fallback is chosen at each read; font_ itself stays null until a font is set.
  return font_ ? font_ : UIFont::systemFontOfSize(UIFont::systemFontSize());
}

void UITextField::setFont(UIFontRef font) {
  LayerTreeLock lock;
  font_ = std::move(font);
}

UIColorRef UITextField::textColor() const {
  LayerTreeLock lock;
  return textColor_ ? textColor_ : UIColor::labelColor();
}

void UITextField::setTextColor(UIColorRef color) {
  LayerTreeLock lock;
  textColor_ = std::move(color);
}

bool UITextField::isEditing() const {
  LayerTreeLock lock;
  return editing_;
}

Rect UITextField::textRectForBounds(const Rect& bounds) const {
  switch (borderStyle()) {
    case UITextBorderStyle::None:
      return bounds;
    case UITextBorderStyle::Line:
    case UITextBorderStyle::Bezel:
      // Bounds of 100 by 30 give a text area of 88 by 22. Where the inset yields a null rect,
      // callers get an empty one at the bounds' origin.
      return bounds.insetBy(6, 4).isNull() ? Rect(bounds.origin, Size{}) : bounds.insetBy(6, 4);
    case UITextBorderStyle::RoundedRect:
      break;
  }
  Rect r = bounds.insetBy(7, 4);
  return r.isNull() ? Rect(bounds.origin, Size{}) : r;
}

std::string UITextField::displayedText() const {
  LayerTreeLock lock;
  if (!secure_) return text_;
  std::string dots;
  // Continuation bytes (10xxxxxx) are skipped, giving one dot per code point: the two bytes C3 A9
  // of "é" make one dot.
  for (unsigned char c : text_)
    if ((c & 0xC0) != 0x80) dots += "\u2022";
  return dots;
}

void UITextField::textChanged() {
  setNeedsDisplay();
  sendActionsForControlEvents(UIControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidChangeNotification, shared_from_this());
}

void UITextField::insertText(const std::string& text) {
  if (text.empty()) return;
  {
    LayerTreeLock lock;
    text_ += text;
  }
  textChanged();
}

void UITextField::deleteBackward() {
  {
    LayerTreeLock lock;
    // Nothing to delete means no event and no notification.
    if (text_.empty()) return;
    // Drop the last UTF-8 character.
    std::size_t i = text_.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
    // For the bytes 61 C3 A9, i steps back from 2 to 1, and the erase leaves 61.
    text_.erase(i);
  }
  textChanged();
}

void UITextField::returnKeyPressed() {
  // Sent before the focus is given up, so its handlers still find the field editing.
  sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
  resignFirstResponder();
}

void UITextField::didBecomeFirstResponder() {
  {
    LayerTreeLock lock;
    editing_ = true;
  }
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidBeginEditingNotification, shared_from_this());
}

void UITextField::didResignFirstResponder() {
  {
    LayerTreeLock lock;
    editing_ = false;
  }
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  NotificationCenter::defaultCenter().post(UITextFieldTextDidEndEditingNotification, shared_from_this());
}

void UITextField::endTracking(const UITouch& touch, const UIEventRef&) {
  // A finger lifted outside the bounds leaves the focus alone.
  if (bounds().contains(touch.locationInView(this))) becomeFirstResponder();
}

}  // namespace phone
