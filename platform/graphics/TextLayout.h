#pragma once

// The platform's text layout engine on Pango, behind NSLayoutManager and string drawing. Never
// included by SDK code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/NSAttributedString.h"
#include "platform/graphics/NSParagraphStyle.h"
#include "platform/graphics/PangoSupport.h"

namespace phone {

class CGContext;
class UIColor;
class UIFont;

namespace text_layout {

struct Params {
  double width = std::numeric_limits<double>::infinity();           // container width; not finite: unbounded
  double height = std::numeric_limits<double>::infinity();          // lines below it are dropped
  double padding = 0;                                               // line fragment padding on each side
  std::size_t maximumNumberOfLines = 0;                             // 0: no limit
  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;  // applies to the last allowed line
};

struct Line {
  Rect rect;      // the line fragment: container width (or used width when unbounded), line height
  Rect usedRect;  // the part holding glyphs, padding included
  NSRange range;  // characters (UTF-16)
  double baseline = 0;
  double drawX = 0;
  PangoLayoutLine* pangoLine = nullptr;
};

// Appends to `key` all that a layout of `text` with `params` reads: the characters, each run's font and
// colour, the paragraph style and the container. Texts with equal keys lay out into equal lines.
void appendKey(std::string& key, const NSAttributedString& text);
void appendKey(std::string& key, const Params& params);
// The parts of such keys, for caches that key other state with them: a plain value's bytes, a string
// with its length, a font or a colour (or that there is none).
template <class T>
void appendRaw(std::string& key, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}
void appendString(std::string& key, const std::string& s);
void appendKey(std::string& key, const UIFont* font);
void appendKey(std::string& key, const UIColor* color);

// Text longer than this (in bytes) is not worth keeping layouts of: long documents change as they are
// typed into, and each kept copy would cost as much as the document.
inline constexpr std::size_t kMaxKeptTextBytes = 4096;

// Layouts made by this process so far (any thread).
std::uint64_t layoutCount();

// Lays out on the calling thread; keep and draw it on that thread only.
class Layout {
 public:
  Layout(const NSAttributedString& text, const Params& params);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  // Union of the used rects; zero for no lines.
  Rect usedRect() const;
  // Draws with the top left of the container at `origin` (user space of `ctx`), clipped to the
  // container width when it is bounded. Runs without a colour use `defaultColor`.
  void draw(CGContext& ctx, const Point& origin, const CGColor& defaultColor) const;

 private:
  PangoLayout* makeLayout(std::size_t byteStart, std::size_t byteEnd, bool singleLine, NSLineBreakMode mode,
                          double availWidth);
  const NSAttributedString& text_;
  std::string pangoText_;  // the text with bytes Pango cannot take replaced, same length
  Params params_;
  std::vector<PangoLayout*> layouts_;
  std::vector<Line> lines_;
};

}  // namespace text_layout
}  // namespace phone
