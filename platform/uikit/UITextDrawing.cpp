// Text of labels, text fields and text views, laid out as the views lay it out.

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/quartz/CALayerDisplayList.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIViewDrawing.h"

namespace phone::view_drawing {

namespace {

NSLayoutManagerRef layoutIn(const NSAttributedStringRef& text, const Size& size, double padding,
                            std::size_t lines, NSLineBreakMode mode) {
  auto container = std::make_shared<NSTextContainer>(size);
  container->lineFragmentPadding = padding;
  container->maximumNumberOfLines = lines;
  container->lineBreakMode = mode;
  return NSLayoutManager::layoutManager(text, container);
}

// Plain text with the view's font, colour, alignment and break mode as one attributed run; attributes
// already in `text` win.
NSAttributedStringRef styledText(const NSAttributedStringRef& text, const UIFontRef& font,
                                 const UIColorRef& color, NSTextAlignment alignment, NSLineBreakMode mode) {
  if (!text || text->length() == 0) return text;
  auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
  style->alignment = alignment;
  style->lineBreakMode = mode;
  Dictionary base{{Value(NSFontAttributeName), Value(font ? font : UIFont::systemFontOfSize(17))},
                  {Value(NSParagraphStyleAttributeName), Value(style)}};
  if (color) base.set(Value(NSForegroundColorAttributeName), Value(color));
  auto out = std::make_shared<NSMutableAttributedString>(text->string(), base);
  for (const auto& run : text->runs()) out->addAttributes(run.attributes, run.range);
  return out;
}

struct KeptLayout : CALayerDrawCache::Entry {
  NSLayoutManagerRef layout;
};

// layoutIn, kept in the cache (when there is one) for the next draw of the same text in the same room.
NSLayoutManagerRef keptLayoutIn(CALayerDrawCache* cache, const NSAttributedStringRef& text, const Size& size,
                                double padding, std::size_t lines, NSLineBreakMode mode) {
  if (!cache || text->string().size() > text_layout::kMaxKeptTextBytes)
    return layoutIn(text, size, padding, lines, mode);
  std::string key = "layoutIn";
  text_layout::appendKey(key, *text);
  text_layout::Params container;
  container.width = size.width;
  container.height = size.height;
  container.padding = padding;
  container.maximumNumberOfLines = lines;
  container.lineBreakMode = mode;
  text_layout::appendKey(key, container);
  if (auto kept = std::dynamic_pointer_cast<KeptLayout>(cache->findContent(key))) return kept->layout;
  auto kept = std::make_shared<KeptLayout>();
  kept->layout = layoutIn(text, size, padding, lines, mode);
  cache->storeContent(std::move(key), kept);
  return kept->layout;
}

// A text field: one line in `textRect`, centred vertically, clipped at its edge.
void drawFieldText(CGContext& ctx, CALayerDrawCache* cache, const Rect& textRect,
                   const NSAttributedStringRef& text) {
  if (!text || text->length() == 0 || textRect.isEmpty()) return;
  auto lm = keptLayoutIn(cache, text, Size{textRect.width(), 1e300}, 0, 1, NSLineBreakMode::ByClipping);
  double h = lm->usedRectForTextContainer().height();
  ctx.saveGState();
  ctx.clipToRect(textRect);
  lm->drawGlyphsInContext(ctx, Point{textRect.minX(), textRect.minY() + (textRect.height() - h) / 2},
                          CGColor::deviceGray(0, 1));
  ctx.restoreGState();
}

// A text view: wrapped to the width inside the insets (with the 5-point line padding), scrolled by the
// content offset.
void drawTextViewText(CGContext& ctx, CALayerDrawCache* cache, const Rect& bounds,
                      const NSAttributedStringRef& text, const EdgeInsets& inset,
                      const Point& contentOffset) {
  if (!text || text->length() == 0 || bounds.isEmpty()) return;
  double width = std::max(0.0, bounds.width() - inset.left - inset.right);
  auto lm = keptLayoutIn(cache, text, Size{width, 1e300}, 5, 0, NSLineBreakMode::ByWordWrapping);
  ctx.saveGState();
  ctx.clipToRect(bounds);
  lm->drawGlyphsInContext(
      ctx, Point{bounds.minX() + inset.left - contentOffset.x, bounds.minY() + inset.top - contentOffset.y},
      CGColor::deviceGray(0, 1));
  ctx.restoreGState();
}

}  // namespace

namespace {

// The layout of a label's text for one drawing state, kept across frames for any label that shows the
// same text in the same way and size (cells reused while scrolling show texts seen before).
struct LabelLayout : CALayerDrawCache::Entry {
  NSLayoutManagerRef layout;
  double textHeight = 0;
};

// All of the state that the layout depends on; not where the label is, nor whether it is enabled.
std::string labelLayoutKey(const UILabel::DrawingState& state) {
  std::string key = "UILabel";
  if (state.attributed) {
    key += 'a';
    text_layout::appendKey(key, *state.attributed);
  } else {
    key += 't';
    text_layout::appendString(key, state.text);
  }
  text_layout::appendKey(key, state.font.get());
  text_layout::appendKey(key, state.textColor.get());
  text_layout::appendRaw(key, state.alignment);
  text_layout::appendRaw(key, state.numberOfLines);
  text_layout::appendRaw(key, state.lineBreakMode);
  text_layout::appendRaw(key, state.bounds.size.width);
  text_layout::appendRaw(key, state.bounds.size.height);
  return key;
}

std::shared_ptr<LabelLayout> layLabelOut(const UILabel::DrawingState& state) {
  auto out = std::make_shared<LabelLayout>();
  auto text = UILabel::effectiveAttributedText(state);
  if (!text || text->length() == 0) return out;
  Rect rect = UILabel::drawingTextRect(state);
  out->textHeight = rect.height();
  auto lines = static_cast<std::size_t>(std::max<std::int64_t>(0, state.numberOfLines));
  // A hair of extra height so that rounding in the text rect never drops the last line.
  out->layout = layoutIn(text, Size{rect.width(), rect.height() + 0.5}, 0, lines, state.lineBreakMode);
  return out;
}

}  // namespace

ContentDrawing captureTextContent(UIView& view) {
  if (auto* label = dynamic_cast<UILabel*>(&view)) {
    return [state = label->drawingState()](CGContext& ctx, CALayerDrawCache* cache) {
      std::shared_ptr<LabelLayout> laid;
      std::string key;
      if (cache && state.text.size() <= text_layout::kMaxKeptTextBytes) {
        key = labelLayoutKey(state);
        laid = std::dynamic_pointer_cast<LabelLayout>(cache->findContent(key));
      }
      if (!laid) {
        laid = layLabelOut(state);
        if (!key.empty()) cache->storeContent(std::move(key), laid);
      }
      if (!laid->layout) return;
      const Rect& b = state.bounds;
      // Where drawingTextRect puts it: centred vertically in the bounds.
      Point origin{b.minX(), b.minY() + std::floor((b.height() - laid->textHeight) / 2)};
      ctx.saveGState();
      if (!state.enabled) ctx.setAlpha(0.5);
      laid->layout->drawGlyphsInContext(ctx, origin, CGColor::deviceGray(0, 1));
      ctx.restoreGState();
    };
  }
  if (auto* field = dynamic_cast<UITextField*>(&view)) {
    Rect b = field->bounds();
    UITextBorderStyle border = field->borderStyle();
    std::string shown = field->displayedText();
    bool placeholder = shown.empty();
    if (placeholder) shown = field->placeholder();
    NSAttributedStringRef text;
    Rect textRect;
    if (!shown.empty()) {
      text = styledText(std::make_shared<NSAttributedString>(shown), field->font(),
                        placeholder ? UIColor::placeholderTextColor() : field->textColor(),
                        field->textAlignment(), NSLineBreakMode::ByClipping);
      textRect = placeholder ? field->placeholderRectForBounds(b) : field->textRectForBounds(b);
    }
    return [b, border, text, textRect](CGContext& ctx, CALayerDrawCache* cache) {
      switch (border) {
        case UITextBorderStyle::RoundedRect: {
          auto path = CGPath::createWithRoundedRect(b.insetBy(0.25, 0.25), 5, 5);
          ctx.setFillColor(CGColor::deviceGray(1, 1));
          ctx.addPath(*path);
          ctx.fillPath();
          ctx.setStrokeColor(CGColor::deviceGray(0.8, 1));
          ctx.setLineWidth(0.5);
          ctx.addPath(*path);
          ctx.strokePath();
          break;
        }
        case UITextBorderStyle::Line:
        case UITextBorderStyle::Bezel:
          ctx.setStrokeColor(border == UITextBorderStyle::Line ? CGColor::deviceGray(0, 1)
                                                               : CGColor::deviceGray(0.5, 1));
          ctx.strokeRectWithWidth(b.insetBy(0.5, 0.5), 1);
          break;
        case UITextBorderStyle::None:
          break;
      }
      drawFieldText(ctx, cache, textRect, text);
    };
  }
  if (auto* textView = dynamic_cast<UITextView*>(&view)) {
    // Laid out when drawn rather than through the view's own layout manager, which the main thread owns.
    return [b = textView->bounds(), text = textView->effectiveAttributedText(),
            inset = textView->textContainerInset()](CGContext& ctx, CALayerDrawCache* cache) {
      drawTextViewText(ctx, cache, b, text, inset, b.origin);
    };
  }
  return nullptr;
}

bool drawTextContent(UIView& view, CGContext& ctx) {
  ContentDrawing draw = captureTextContent(view);
  if (!draw) return false;
  draw(ctx, nullptr);
  return true;
}

}  // namespace phone::view_drawing
