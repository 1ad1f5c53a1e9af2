#pragma once

#include <string>

#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/NSParagraphStyle.h"
#include "platform/graphics/NSTextContainer.h"
#include "platform/graphics/UIFont.h"
#include "platform/uikit/UIScrollView.h"

namespace phone {

// Multi-line text that scrolls. The text is laid out in a text container as wide as the bounds less
// the text-container inset; the layout manager reports its line fragments (container coordinates:
// add the inset for the view's). Editable text views take the focus on a tap and bring up the keyboard.
class UITextView : public UIScrollView {
  VT_RUNTIME_CLASS(UITextView, UIScrollView)
 public:
  explicit UITextView(const Rect& frame = Rect());

  std::string text() const;
  void setText(std::string text);
  NSAttributedStringRef attributedText() const;
  void setAttributedText(NSAttributedStringRef text);
  UIFontRef font() const;
  void setFont(UIFontRef font);
  UIColorRef textColor() const;
  void setTextColor(UIColorRef color);
  NSTextAlignment textAlignment() const;
  void setTextAlignment(NSTextAlignment alignment);
  bool isEditable() const;
  void setEditable(bool editable);
  EdgeInsets textContainerInset() const;
  void setTextContainerInset(const EdgeInsets& inset);

  // Laid out for the current bounds and text.
  NSTextContainerRef textContainer();
  NSLayoutManagerRef layoutManager();
  // The text with the view's defaults filled in: what is drawn.
  NSAttributedStringRef effectiveAttributedText() const;

  bool canBecomeFirstResponder() const override { return isEditable(); }
  bool isTextInput() const override { return isEditable(); }
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void returnKeyPressed() override { insertText("\n"); }

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;

 protected:
  void layoutSubviewsImpl() override;
  void didBecomeFirstResponder() override;
  void didResignFirstResponder() override;

 private:
  void textChanged(bool notify);
  void relayout();

  std::string text_;
  NSAttributedStringRef attributed_;
  UIFontRef font_;
  UIColorRef textColor_;
  NSTextAlignment alignment_ = NSTextAlignment::Natural;
  bool editable_ = true;
  EdgeInsets inset_{8, 0, 8, 0};
  NSTextContainerRef container_;
  NSLayoutManagerRef layoutManager_;
  bool tapping_ = false;
};

}  // namespace phone
