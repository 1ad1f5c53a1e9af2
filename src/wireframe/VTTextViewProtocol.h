#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/UIColor.h"

namespace phone {
class UIView;
}

namespace vistrel {

// What the wireframe styles ask of the text classes (labels, text fields, text views): a hash of the
// text, one rect per laid-out line in the view's coordinates, and the text's average colour.
// Each text class answers with its own line layout. Main thread.
class VTTextViewProtocol {
 public:
  // The view is a label, text field or text view.
  static bool conforms(const phone::UIView& view);
  // Hash of the view's text; 0 for other views.
  static std::uint64_t textHash(const phone::UIView& view);
  static void enumerateTextLineRectsUsingBlock(phone::UIView& view,
                                               const std::function<void(const phone::Rect& rect)>& block);
  static phone::UIColorRef averageTextColor(const phone::UIView& view);

  // A copy in which clipping and truncating paragraphs wrap at words, so a truncated label reports the
  // lines it would need. Empty or missing text comes back unchanged.
  static phone::NSAttributedStringRef correctParagraphStyleInAttributedString(
      const phone::NSAttributedStringRef& text);
  // The runs' foreground colours averaged by their lengths; runs without a colour count as the text's
  // default colour.
  static phone::UIColorRef averageForegroundColor(const phone::NSAttributedString& text);
};

}  // namespace vistrel
