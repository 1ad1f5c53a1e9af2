#pragma once

#include <string>

#include "platform/graphics/NSParagraphStyle.h"
#include "platform/graphics/UIFont.h"
#include "platform/uikit/UIControl.h"

namespace phone {

enum class UITextBorderStyle : std::int64_t { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

// A one-line editable text. Tapping it makes it first responder, which brings up the keyboard; typing
// changes the text and sends editing-changed; beginning and ending editing send their control events and
// post the text-field notifications.
class UITextField : public UIControl {
  VT_RUNTIME_CLASS(UITextField, UIControl)
 public:
  explicit UITextField(const Rect& frame = Rect());

  std::string text() const;
  void setText(std::string text);
  std::string placeholder() const;
  void setPlaceholder(std::string placeholder);
  UIFontRef font() const;
  void setFont(UIFontRef font);
  UIColorRef textColor() const;
  void setTextColor(UIColorRef color);
  NSTextAlignment textAlignment() const;
  void setTextAlignment(NSTextAlignment alignment);
  UITextBorderStyle borderStyle() const;
  void setBorderStyle(UITextBorderStyle style);
  bool isSecureTextEntry() const;
  void setSecureTextEntry(bool secure);
  bool isEditing() const;

  // Where the text is drawn inside `bounds`: inset by the border style.
  virtual Rect textRectForBounds(const Rect& bounds) const;
  virtual Rect editingRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
  virtual Rect placeholderRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
  // The text as shown: dots for secure entry.
  std::string displayedText() const;

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool isTextInput() const override { return true; }
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void returnKeyPressed() override;

 protected:
  void didBecomeFirstResponder() override;
  void didResignFirstResponder() override;
  void endTracking(const UITouch& touch, const UIEventRef& event) override;

 private:
  void textChanged();

  std::string text_;
  std::string placeholder_;
  UIFontRef font_;
  UIColorRef textColor_;
  NSTextAlignment alignment_ = NSTextAlignment::Natural;
  UITextBorderStyle borderStyle_ = UITextBorderStyle::None;
  bool secure_ = false;
  bool editing_ = false;
};

}  // namespace phone
