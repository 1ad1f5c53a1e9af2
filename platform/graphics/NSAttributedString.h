#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/NSParagraphStyle.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// Attribute names, with the phone's values. Values are objects: UIFont, UIColor, NSParagraphStyle.
inline constexpr const char* NSFontAttributeName = "NSFont";
inline constexpr const char* NSForegroundColorAttributeName = "NSColor";
inline constexpr const char* NSBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr const char* NSParagraphStyleAttributeName = "NSParagraphStyle";

// A range of UTF-16 code units.
struct NSRange {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t max() const { return location + length; }
  bool operator==(const NSRange&) const = default;
};

class NSAttributedString;
class NSMutableAttributedString;
using NSAttributedStringRef = std::shared_ptr<NSAttributedString>;
using NSMutableAttributedStringRef = std::shared_ptr<NSMutableAttributedString>;

enum NSStringDrawingOptions : unsigned {
  NSStringDrawingUsesLineFragmentOrigin = 1 << 0,
  NSStringDrawingUsesFontLeading = 1 << 1,
  NSStringDrawingTruncatesLastVisibleLine = 1 << 5,
};

// Text (UTF-8) with attribute runs over UTF-16 ranges. Every character belongs to exactly one run.
class NSAttributedString : public Object {
  VT_RUNTIME_CLASS(NSAttributedString, Object)

 public:
  struct Run {
    NSRange range;
    Dictionary attributes;
  };

  NSAttributedString() = default;
  explicit NSAttributedString(std::string text, Dictionary attributes = {});

  const std::string& string() const { return text_; }
  // In UTF-16 code units.
  std::size_t length() const { return length_; }
  const std::vector<Run>& runs() const { return runs_; }

  // Attributes at `index` (an empty dictionary beyond the end); `effectiveRange` gets the run's range.
  const Dictionary& attributesAtIndex(std::size_t index, NSRange* effectiveRange = nullptr) const;
  const Value& attributeAtIndex(const std::string& name, std::size_t index,
                                NSRange* effectiveRange = nullptr) const;
  // Calls `block` for each stretch of `range` where the attribute's value is constant (null where it is
  // absent). The range is clipped to the string.
  void enumerateAttribute(
      const std::string& name, NSRange range,
      const std::function<void(const Value& value, NSRange range, bool& stop)>& block) const;
  void enumerateAttributes(
      NSRange range,
      const std::function<void(const Dictionary& attrs, NSRange range, bool& stop)>& block) const;

  NSAttributedStringRef attributedSubstringFromRange(NSRange range) const;
  NSMutableAttributedStringRef mutableCopy() const;
  bool isEqualToAttributedString(const NSAttributedString& other) const;

  // Drawing and measuring (text layout on Pango), in the current context.
  // Size of the text on one line per paragraph, unbounded.
  Size size() const;
  // Bounding rect of the text laid out for `size` (width wraps with UsesLineFragmentOrigin).
  Rect boundingRectWithSize(const Size& size, unsigned options = NSStringDrawingUsesLineFragmentOrigin) const;
  void drawAtPoint(const Point& point) const;
  void drawInRect(const Rect& rect) const;
  // At most `numberOfLines` lines (0: as many as fit), the last one broken by `lineBreakMode`.
  void drawInRect(const Rect& rect, std::size_t numberOfLines, NSLineBreakMode lineBreakMode) const;

  std::string description() const override { return text_; }
  bool isEqual(const Object& other) const override;

 protected:
  void normalize();  // merges neighbouring runs with equal attributes
  std::string text_;
  std::size_t length_ = 0;
  std::vector<Run> runs_;
};

class NSMutableAttributedString : public NSAttributedString {
  VT_RUNTIME_CLASS(NSMutableAttributedString, NSAttributedString)

 public:
  using NSAttributedString::NSAttributedString;

  void setAttributes(const Dictionary& attributes, NSRange range);
  void addAttribute(const std::string& name, const Value& value, NSRange range);
  void addAttributes(const Dictionary& attributes, NSRange range);
  void removeAttribute(const std::string& name, NSRange range);
  void appendAttributedString(const NSAttributedString& other);
  // Replaced characters take the attributes of the first replaced one (or the one before).
  void replaceCharactersInRange(NSRange range, const std::string& text);

 private:
  // Splits runs so that `range` starts and ends on run boundaries; returns the first run inside.
  std::size_t splitAt(std::size_t index);
  template <class F>
  void editRange(NSRange range, F f);
};

}  // namespace phone
