/*
 * Turns an attributed string and container limits into positioned Pango lines, and draws them
 * through Cairo. The Layout constructor wraps the whole text once, drops lines beyond the line or
 * height limit, may lay out the remaining text again as one ellipsized line, and stores the
 * geometry of each line kept. Measuring and drawing then only read those stored lines. Pango
 * counts UTF-8 bytes while attribute runs and line ranges count UTF-16 units, so offsets are
 * converted on the way in and out. The key functions write the same inputs into a string that
 * caches can compare.
 */
#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CairoSupport.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/Utf16.h"

namespace phone::text_layout {

namespace {

// Finite widths from here up count as unbounded, which covers containers that use the largest
// double for "no limit".
constexpr double kUnboundedWidth = 1e7;

// Pango colour channels are 16 bits wide: 0.5 becomes 32768, and values outside 0 to 1 are clamped
// first.
guint16 channel(double v) {
  return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

bool bounded(double w) {
  return std::isfinite(w) && w > 0 && w < kUnboundedWidth;
}

// The style at the first character governs the whole text, so the text must not be empty. The
// returned reference owns nothing: the string's attributes, or the static default, keep the style
// alive.
const NSParagraphStyle& paragraphStyleOf(const NSAttributedString& s) {
  auto style = s.attributeAtIndex(NSParagraphStyleAttributeName, 0).objectAs<NSParagraphStyle>();
  return style ? *style : *NSParagraphStyle::defaultParagraphStyle();
}

bool truncating(NSLineBreakMode m) {
  return m == NSLineBreakMode::ByTruncatingHead || m == NSLineBreakMode::ByTruncatingTail ||
         m == NSLineBreakMode::ByTruncatingMiddle;
}

PangoEllipsizeMode ellipsizeFor(NSLineBreakMode m) {
  switch (m) {
    case NSLineBreakMode::ByTruncatingHead:
      return PANGO_ELLIPSIZE_START;
    case NSLineBreakMode::ByTruncatingMiddle:
      return PANGO_ELLIPSIZE_MIDDLE;
    case NSLineBreakMode::ByTruncatingTail:
      return PANGO_ELLIPSIZE_END;
    default:
      return PANGO_ELLIPSIZE_NONE;
  }
}

// Pango needs valid UTF-8 without NULs. Each bad byte becomes '?', so byte offsets stay the same.
std::string pangoSafe(const std::string& text) {
  std::string out = text;
  const char* p = out.data();
  const char* end = p + out.size();
  while (p < end) {
    const char* bad = nullptr;
    // Validation resumes just past each replaced byte. A three-byte character cut off after two
    // bytes therefore becomes two '?', not one.
    if (g_utf8_validate(p, end - p, &bad)) break;
    out[bad - out.data()] = '?';
    p = bad + 1;
  }
  return out;
}

// Relaxed ordering is enough, as the counter publishes no other data.
std::atomic<std::uint64_t> gLayoutCount{0};

}  // namespace

// The length prefix keeps neighbouring strings apart: "ab" then "c" gives another key than "a"
// then "bc".
void appendString(std::string& key, const std::string& s) {
  appendRaw(key, s.size());
  key += s;
}

void appendKey(std::string& key, const UIFont* font) {
  if (!font) {
    key += '-';
    return;
  }
  key += 'f';
  appendString(key, font->familyName());
  appendRaw(key, font->pointSize());
  appendRaw(key, font->isBold());
}

void appendKey(std::string& key, const UIColor* color) {
  if (!color) {
    key += '-';
    return;
  }
  key += 'c';
  appendRaw(key, color->CGColor().rgba());
}

// Only attributes that makeLayout() and the constructor read go in. If layout starts to depend on
// another attribute, it must be added here, or different texts will share a key.
void appendKey(std::string& key, const NSAttributedString& text) {
  appendString(key, text.string());
  appendRaw(key, text.runs().size());
  for (const auto& run : text.runs()) {
    appendRaw(key, run.range.location);
    appendRaw(key, run.range.length);
    appendKey(key, run.attributes.get(Value(NSFontAttributeName)).objectAs<UIFont>().get());
    appendKey(key, run.attributes.get(Value(NSForegroundColorAttributeName)).objectAs<UIColor>().get());
    if (auto style = run.attributes.get(Value(NSParagraphStyleAttributeName)).objectAs<NSParagraphStyle>()) {
      key += 'p';
      appendRaw(key, style->lineBreakMode);
      appendRaw(key, style->alignment);
      appendRaw(key, style->lineSpacing);
    } else {
      key += '-';
    }
  }
}

// Fields are appended one by one because the bytes of the whole struct could include padding of no
// fixed value, making equal params differ.
void appendKey(std::string& key, const Params& params) {
  appendRaw(key, params.width);
  appendRaw(key, params.height);
  appendRaw(key, params.padding);
  appendRaw(key, params.maximumNumberOfLines);
  appendRaw(key, params.lineBreakMode);
}

std::uint64_t layoutCount() {
  return gLayoutCount.load(std::memory_order_relaxed);
}

// Lays out bytes b0 up to b1 of the text. The new layout is recorded in layouts_, which holds the
// reference the destructor releases, so callers must not unref it. A negative availWidth turns off
// wrapping.
PangoLayout* Layout::makeLayout(std::size_t b0, std::size_t b1, bool singleLine, NSLineBreakMode mode,
                                double availWidth) {
  const std::string& full = text_.string();
  PangoLayout* layout = pango_layout_new(pango_support::threadContext());
  layouts_.push_back(layout);
  pango_layout_set_text(layout, pangoText_.data() + b0, static_cast<int>(b1 - b0));

  static const UIFontRef kDefaultFont = UIFont::systemFontOfSize(12);
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& run : text_.runs()) {
    // Run ranges are in UTF-16 units: in "éa", index 1 is byte 2. Offsets are computed on the
    // original string but also fit pangoText_, since both have the same length.
    std::size_t r0 = utf8OffsetForUtf16Index(full, run.range.location);
    std::size_t r1 = utf8OffsetForUtf16Index(full, run.range.max());
    // Clips the run to this piece and rebases it. With b0 = 20 and b1 = 50, a run over bytes 10 to
    // 30 covers 0 to 10 of the layout.
    std::size_t a = std::max(r0, b0), b = std::min(r1, b1);
    if (a >= b) continue;
    guint start = static_cast<guint>(a - b0), end = static_cast<guint>(b - b0);
    auto font = run.attributes.get(Value(NSFontAttributeName)).objectAs<UIFont>();
    PangoFontDescription* desc =
        pango_font_description_from_string((font ? font : kDefaultFont)->pangoDescription().c_str());
    PangoAttribute* fa = pango_attr_font_desc_new(desc);
    // The attribute holds its own copy of the description, so this one can go at once.
    pango_font_description_free(desc);
    fa->start_index = start;
    fa->end_index = end;
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attrs, fa);
    // A run without a colour gets no colour attribute, which leaves it to the default colour set
    // in draw().
    if (auto color = run.attributes.get(Value(NSForegroundColorAttributeName)).objectAs<UIColor>()) {
      auto c = color->CGColor().rgba();
      PangoAttribute* fg = pango_attr_foreground_new(channel(c[0]), channel(c[1]), channel(c[2]));
      fg->start_index = start;
      fg->end_index = end;
      pango_attr_list_insert(attrs, fg);
      // Pango reads an alpha of 0 as "unset"; 1/65535 is invisible all the same.
      PangoAttribute* al = pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c[3])));
      al->start_index = start;
      al->end_index = end;
      pango_attr_list_insert(attrs, al);
    }
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  if (availWidth < 0) {
    pango_layout_set_width(layout, -1);
  } else if (singleLine) {
    PangoEllipsizeMode e = ellipsizeFor(mode);
    pango_layout_set_width(layout,
                           e == PANGO_ELLIPSIZE_NONE ? -1 : static_cast<int>(availWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, e);
  } else {
    pango_layout_set_width(layout, static_cast<int>(availWidth * PANGO_SCALE));
    // Word wrapping falls back to breaking inside a word when the word alone is wider than the
    // line.
    pango_layout_set_wrap(layout,
                          mode == NSLineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

Layout::Layout(const NSAttributedString& text, const Params& params) : text_(text), params_(params) {
  // An empty text gets no lines, is not counted, and never reaches paragraphStyleOf(), which reads
  // index 0.
  if (text.length() == 0) return;
  gLayoutCount.fetch_add(1, std::memory_order_relaxed);
  pangoText_ = pangoSafe(text.string());
  const NSParagraphStyle& style = paragraphStyleOf(text);
  const std::string& full = text.string();
  bool isBounded = bounded(params.width);
  // A width of 100 with padding 5 leaves 90 for glyphs; -1 tells makeLayout() not to wrap.
  double avail = isBounded ? std::max(0.0, params.width - 2 * params.padding) : -1;
  // Every mode wraps (at words, or at characters for character wrapping); clipping and truncation
  // apply to the last line shown, as labels do. Truncation comes from the container's mode, else from
  // the paragraph's.
  NSLineBreakMode wrap = style.lineBreakMode == NSLineBreakMode::ByCharWrapping
                             ? NSLineBreakMode::ByCharWrapping
                             : NSLineBreakMode::ByWordWrapping;
  PangoLayout* main = makeLayout(0, full.size(), false, wrap, avail);
  struct Piece {
    PangoLayoutLine* line;
    std::size_t byteOffset;
    bool rest;  // the truncated last line, standing for all remaining text
  };
  std::vector<Piece> pieces;
  int count = pango_layout_get_line_count(main);
  pieces.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // These lines come from a layout of the full text, so their start_index needs no added offset.
  for (int i = 0; i < count; ++i) pieces.push_back({pango_layout_get_line_readonly(main, i), 0, false});

  std::size_t kept = pieces.size();
  if (params.maximumNumberOfLines > 0) kept = std::min(kept, params.maximumNumberOfLines);
  if (std::isfinite(params.height)) {
    double bottom = 0;
    std::size_t fit = 0;
    // Spacing counts only between lines. Three 20-point lines with spacing 5 end at 20, 45 and 70,
    // so a height of 60 keeps two. The small tolerance absorbs rounding in the sums.
    for (; fit < kept; ++fit) {
      PangoRectangle logical;
      pango_layout_line_get_extents(pieces[fit].line, nullptr, &logical);
      bottom += logical.height / double(PANGO_SCALE) + (fit ? style.lineSpacing : 0);
      if (bottom > params.height + 1e-6) break;
    }
    kept = fit;
  }
  NSLineBreakMode truncation = truncating(params.lineBreakMode)  ? params.lineBreakMode
                               : truncating(style.lineBreakMode) ? style.lineBreakMode
                                                                 : NSLineBreakMode::ByClipping;
  if (kept < pieces.size()) {
    pieces.resize(kept);
    // An ellipsis needs a width to fit into, so unbounded text simply loses the extra lines.
    if (kept > 0 && truncating(truncation) && isBounded) {
      // The last line shown carries the rest of the text, truncated.
      std::size_t start = static_cast<std::size_t>(pieces.back().line->start_index);
      PangoLayout* rest = makeLayout(start, full.size(), true, truncation, avail);
      pieces.back() = {pango_layout_get_line_readonly(rest, 0), start, true};
    }
  }

  double y = 0;
  for (const Piece& p : pieces) {
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(p.line, &ink, &logical);
    double h = logical.height / double(PANGO_SCALE);
    double w = logical.width / double(PANGO_SCALE);
    // Checked again because the truncated line was laid out anew and may be taller than the line
    // it replaced.
    if (std::isfinite(params.height) && y + h > params.height + 1e-6) break;
    double offset = 0;
    // With 90 available and a line of 40, centring shifts by 25 and right alignment by 50.
    if (isBounded && w < avail) {
      if (style.alignment == NSTextAlignment::Center) offset = (avail - w) / 2;
      if (style.alignment == NSTextAlignment::Right) offset = avail - w;
    }
    Line line;
    double glyphX = params.padding + offset;
    double fragmentWidth = isBounded ? params.width : w + 2 * params.padding;
    line.rect = Rect(0, y, fragmentWidth, h);
    line.usedRect = Rect(glyphX - params.padding, y, w + 2 * params.padding, h);
    // The truncated line's start_index counts from its own layout's start, so byteOffset brings it
    // back to the full text. Its range runs to the end of the text, hidden characters included.
    std::size_t s = p.byteOffset + static_cast<std::size_t>(p.line->start_index);
    std::size_t e = p.rest ? full.size() : s + static_cast<std::size_t>(p.line->length);
    std::size_t u0 = utf16IndexForUtf8Offset(full, s), u1 = utf16IndexForUtf8Offset(full, e);
    line.range = {u0, u1 - u0};
    // Pango measures from the baseline with y growing downwards, so logical.y is normally
    // negative: a line at y = 20 with logical.y of -15 points has its baseline at 35.
    line.baseline = y - logical.y / double(PANGO_SCALE);
    line.drawX = glyphX - logical.x / double(PANGO_SCALE);
    // This extra reference belongs to lines_ and is dropped in the destructor.
    line.pangoLine = pango_layout_line_ref(p.line);
    lines_.push_back(line);
    y += h + style.lineSpacing;
  }
}

Layout::~Layout() {
  for (Line& l : lines_) pango_layout_line_unref(l.pangoLine);
  for (PangoLayout* l : layouts_) g_object_unref(l);
}

Rect Layout::usedRect() const {
  if (lines_.empty()) return Rect();
  Rect r = lines_.front().usedRect;
  for (const Line& l : lines_) r = r.unionWith(l.usedRect);
  return r;
}

void Layout::draw(CGContext& ctx, const Point& origin, const CGColor& defaultColor) const {
  if (lines_.empty()) return;
  cairo_t* cr = ctx.cairoContext();
  // The save and restore pair confines the clip, operator and source colour to this call.
  cairo_save(cr);
  if (bounded(params_.width)) {
    double h = std::isfinite(params_.height) ? params_.height : lines_.back().rect.maxY();
    cairo_rectangle(cr, origin.x, origin.y, params_.width, h);
    cairo_clip(cr);
  }
  // With a context alpha below 1, all lines are drawn into a group that is blended once. Applying
  // the alpha glyph by glyph would make overlapping glyphs darker.
  bool group = ctx.alpha() < 1.0;
  if (group) cairo_push_group(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Line& l : lines_) {
    cairo_support::setSourceColor(cr, defaultColor);
    cairo_move_to(cr, origin.x + l.drawX, origin.y + l.baseline);
    pango_cairo_show_layout_line(cr, l.pangoLine);
  }
  // Cairo's path is not part of the saved state, so the point left by cairo_move_to is cleared by
  // hand.
  cairo_new_path(cr);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, ctx.alpha());
  }
  cairo_restore(cr);
}

}  // namespace phone::text_layout
