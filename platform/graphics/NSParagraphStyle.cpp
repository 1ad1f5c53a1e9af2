/*
 * Supplies one shared default paragraph style and compares styles by value.
 */
#include "platform/graphics/NSParagraphStyle.h"

namespace phone {

NSParagraphStyleRef NSParagraphStyle::defaultParagraphStyle() {
  static const NSParagraphStyleRef style = std::make_shared<NSParagraphStyle>();
  return style;
}

// An unrelated object compares unequal because the cast then gives null.
bool NSParagraphStyle::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const NSParagraphStyle*>(&other);
  return o && o->lineBreakMode == lineBreakMode && o->alignment == alignment && o->lineSpacing == lineSpacing;
}

}  // namespace phone
