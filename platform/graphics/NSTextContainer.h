#pragma once

#include <limits>
#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/NSParagraphStyle.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class NSTextContainer;
using NSTextContainerRef = std::shared_ptr<NSTextContainer>;

// The region text is laid out in: a width to wrap at, a height that drops lines beyond it, a line limit
// and the break mode of the last line shown. Text always wraps (character wrapping when the paragraph
// asks for it, else at words); when lines are left out, the last line shown is truncated by the
// container's truncating mode, else by the paragraph's, else clipped, as labels show their text.
class NSTextContainer : public Object {
  VT_RUNTIME_CLASS(NSTextContainer, Object)

 public:
  explicit NSTextContainer(Size size = Size{std::numeric_limits<double>::max(),
                                            std::numeric_limits<double>::max()})
      : size(size) {}

  Size size;
  double lineFragmentPadding = 5.0;
  std::size_t maximumNumberOfLines = 0;  // 0: no limit
  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
};

}  // namespace phone
