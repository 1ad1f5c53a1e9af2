#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/NSTextContainer.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class CGContext;
class NSLayoutManager;
namespace text_layout {
class Layout;
}
using NSLayoutManagerRef = std::shared_ptr<NSLayoutManager>;

// One laid-out line, in the container's coordinates (origin at its top left).
struct NSLineFragment {
  Rect rect;      // the full line fragment
  Rect usedRect;  // the part holding glyphs, padding included
  NSRange range;  // characters of the line; on this platform glyph indices equal character indices
  double baseline = 0;
};

// Lays out attributed text in one text container. Layout runs on demand and is cached until the text
// or the container changes (call invalidateLayout after changing the container's fields). Line
// fragments of equal text in equal containers are shared by all layout managers of the process, and a
// layout made to measure is kept for drawing on the same thread. One thread at a time; drawing on
// another thread lays out afresh there.
class NSLayoutManager : public Object {
  VT_RUNTIME_CLASS(NSLayoutManager, Object)

 public:
  NSLayoutManager();
  ~NSLayoutManager() override;
  static NSLayoutManagerRef layoutManager(NSAttributedStringRef text, NSTextContainerRef container);
  // The lines of `text` in a container `width` wide and unbounded in height, with at most
  // `numberOfLines` lines (0: any), the last one broken by `lineBreakMode`, and `padding` on each side.
  static std::vector<NSLineFragment> lineFragmentsForText(NSAttributedStringRef text, double width,
                                                          std::size_t numberOfLines,
                                                          NSLineBreakMode lineBreakMode, double padding = 0);

  void setTextStorage(NSAttributedStringRef text);
  const NSAttributedStringRef& textStorage() const { return text_; }
  void addTextContainer(NSTextContainerRef container);
  const NSTextContainerRef& textContainer() const { return container_; }
  void invalidateLayout();

  const std::vector<NSLineFragment>& lineFragments();
  std::size_t numberOfLines() { return lineFragments().size(); }
  // Calls `block` for each line whose characters intersect `glyphRange` (an empty-length range at 0
  // with length SIZE_MAX covers everything).
  void enumerateLineFragmentsForGlyphRange(NSRange glyphRange,
                                           const std::function<void(const Rect& rect, const Rect& usedRect,
                                                                    NSRange lineRange, bool& stop)>& block);
  NSRange glyphRangeForTextContainer();
  // Union of the lines' used rects; zero without text.
  Rect usedRectForTextContainer();

  // Draws the laid-out lines with the container's top left at `origin`, in the current context. The
  // drawing layout is kept for the next draw on the same thread, until the text or container changes.
  // Characters without a foreground colour are drawn in `defaultColor`.
  void drawGlyphsAtPoint(const Point& origin, const CGColor& defaultColor = CGColor::deviceGray(0, 1));
  // The same into a given context.
  void drawGlyphsInContext(CGContext& ctx, const Point& origin,
                           const CGColor& defaultColor = CGColor::deviceGray(0, 1));

 private:
  NSAttributedStringRef text_;
  NSTextContainerRef container_;
  std::vector<NSLineFragment> lines_;
  bool valid_ = false;
  std::unique_ptr<text_layout::Layout> drawing_;
  const void* drawingContext_ = nullptr;  // the text context the drawing layout belongs to
};

}  // namespace phone
