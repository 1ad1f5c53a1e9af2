#pragma once

#include <string>

#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/NSParagraphStyle.h"
#include "platform/graphics/UIFont.h"
#include "platform/uikit/UIView.h"

namespace phone {

// Read-only text. Plain text takes the label's font, colour, alignment and line-break mode; attributed
// text brings its own runs (foreground colours, fonts) and falls back to those for what it leaves out.
// Labels ignore touches unless told otherwise.
class UILabel : public UIView {
  VT_RUNTIME_CLASS(UILabel, UIView)
 public:
  explicit UILabel(const Rect& frame = Rect());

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
  std::int64_t numberOfLines() const;
  void setNumberOfLines(std::int64_t lines);
  NSLineBreakMode lineBreakMode() const;
  void setLineBreakMode(NSLineBreakMode mode);
  bool isEnabled() const;
  void setEnabled(bool enabled);

  // The text with the label's defaults filled in: what is drawn.
  NSAttributedStringRef effectiveAttributedText() const;
  // Where the text goes inside `bounds` with at most `numberOfLines` lines (0: no limit): the
  // bounds' origin and the size the laid-out lines use, no larger than the bounds.
  virtual Rect textRectForBounds(const Rect& bounds, std::int64_t numberOfLines) const;
  // The rectangle the text is drawn in: the text rect centred vertically in the bounds.
  Rect drawingTextRect() const;
  Size sizeThatFits(const Size& size) const override;
  Size intrinsicContentSize() const override;

  // What drawing the label takes, copied in one go (snapshots copy it on the main thread and lay the
  // text out elsewhere). Unset font and colour stay null: the defaults are filled in when drawn.
  struct DrawingState {
    std::string text;
    NSAttributedStringRef attributed;
    UIFontRef font;
    UIColorRef textColor;
    NSTextAlignment alignment = NSTextAlignment::Natural;
    std::int64_t numberOfLines = 1;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    bool enabled = true;
    Rect bounds;
    // Same text, attributes (by identity), settings and bounds: the same drawing.
    bool sameDrawingAs(const DrawingState& other) const;
  };
  DrawingState drawingState() const;
  static NSAttributedStringRef effectiveAttributedText(const DrawingState& state);
  // The drawing text rect of the label's own layout (textRectForBounds as this class lays it out).
  static Rect drawingTextRect(const DrawingState& state);

 private:
  std::string text_;
  NSAttributedStringRef attributed_;
  UIFontRef font_;
  UIColorRef textColor_;
  NSTextAlignment alignment_ = NSTextAlignment::Natural;
  std::int64_t numberOfLines_ = 1;
  NSLineBreakMode lineBreakMode_ = NSLineBreakMode::ByTruncatingTail;
  bool enabled_ = true;
};

}  // namespace phone
