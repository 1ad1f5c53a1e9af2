#pragma once

#include <memory>

#include "platform/foundation/Object.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// Values as on the phone.
enum class NSLineBreakMode {
  ByWordWrapping = 0,
  ByCharWrapping = 1,
  ByClipping = 2,
  ByTruncatingHead = 3,
  ByTruncatingTail = 4,
  ByTruncatingMiddle = 5,
};

enum class NSTextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

class NSParagraphStyle;
using NSParagraphStyleRef = std::shared_ptr<NSParagraphStyle>;

// Paragraph settings of attributed text. Held as an attribute value; treat a shared one as immutable
// and change a mutableCopy().
class NSParagraphStyle : public Object {
  VT_RUNTIME_CLASS(NSParagraphStyle, Object)

 public:
  static NSParagraphStyleRef defaultParagraphStyle();
  NSParagraphStyleRef mutableCopy() const { return std::make_shared<NSParagraphStyle>(*this); }

  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
  NSTextAlignment alignment = NSTextAlignment::Natural;
  double lineSpacing = 0;  // extra points between lines

  NSParagraphStyle() = default;
  NSParagraphStyle(const NSParagraphStyle& o)
      : Object(), lineBreakMode(o.lineBreakMode), alignment(o.alignment), lineSpacing(o.lineSpacing) {}

  bool isEqual(const Object& other) const override;
};

}  // namespace phone
