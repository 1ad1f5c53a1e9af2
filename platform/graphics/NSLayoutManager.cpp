/*
 * Turns text and a container into line fragments and draws them. Measuring first looks in a
 * process-wide cache keyed by text and container settings; on a miss it builds a layout, copies
 * out its lines and keeps the layout for drawing. Drawing reuses that layout only in the text
 * context that made it. Changing the text or container drops both results, and the next call that
 * needs one builds it again.
 */
#include "platform/graphics/NSLayoutManager.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/graphics/PangoSupport.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIGraphics.h"

namespace phone {

namespace {

text_layout::Params paramsFor(const NSTextContainer* c) {
  text_layout::Params p;
  if (!c) return p;
  p.width = c->size.width;
  // Very large heights count as unbounded, including the maximum double that lineFragmentsForText
  // passes.
  p.height = c->size.height >= 1e15 ? std::numeric_limits<double>::infinity() : c->size.height;
  p.padding = c->lineFragmentPadding;
  p.maximumNumberOfLines = c->maximumNumberOfLines;
  p.lineBreakMode = c->lineBreakMode;
  return p;
}

// Line fragments by layout key, shared by every thread: snapshots lay the same unchanged labels out
// again and again. Two generations bound it: when the young one is full it becomes the old one and the
// previous old one goes; an old entry used again moves back to the young one.
class LineCache {
 public:
  using Lines = std::shared_ptr<const std::vector<NSLineFragment>>;
  Lines find(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = young_.find(key); it != young_.end()) return it->second;
    auto it = old_.find(key);
    if (it == old_.end()) return nullptr;
    Lines lines = it->second;
    // Erase before inserting: insert may replace the whole old generation, which would leave `it`
    // dangling. `lines` already holds its own reference.
    old_.erase(it);
    insert(key, lines);
    return lines;
  }
  void store(const std::string& key, Lines lines) {
    std::lock_guard lock(mutex_);
    insert(key, std::move(lines));
  }

 private:
  static constexpr std::size_t kGeneration = 256;
  // The caller must hold the mutex, which can't be locked twice by one thread. Each generation
  // holds at most 256 entries, so the cache keeps no more than 512.
  void insert(const std::string& key, Lines lines) {
    if (young_.size() >= kGeneration) {
      old_ = std::move(young_);
      // A moved-from map has unspecified contents, so it is emptied explicitly.
      young_.clear();
    }
    young_.insert_or_assign(key, std::move(lines));
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Lines> young_, old_;
};

LineCache& lineCache() {
  static auto* cache = new LineCache;  // never destroyed: threads may lay text out during exit
  return *cache;
}

}  // namespace

// Defined here because the header only declares the layout class, and destroying the unique_ptr
// needs its full type.
NSLayoutManager::NSLayoutManager() = default;
NSLayoutManager::~NSLayoutManager() = default;

void NSLayoutManager::invalidateLayout() {
  // The old lines stay in place until lineFragments is next called and clears them.
  valid_ = false;
  drawing_.reset();
}

NSLayoutManagerRef NSLayoutManager::layoutManager(NSAttributedStringRef text, NSTextContainerRef container) {
  auto lm = std::make_shared<NSLayoutManager>();
  lm->setTextStorage(std::move(text));
  lm->addTextContainer(std::move(container));
  return lm;
}

std::vector<NSLineFragment> NSLayoutManager::lineFragmentsForText(NSAttributedStringRef text, double width,
                                                                  std::size_t numberOfLines,
                                                                  NSLineBreakMode lineBreakMode,
                                                                  double padding) {
  auto container = std::make_shared<NSTextContainer>(Size{width, std::numeric_limits<double>::max()});
  container->lineFragmentPadding = padding;
  container->maximumNumberOfLines = numberOfLines;
  container->lineBreakMode = lineBreakMode;
  // The lines are returned by copy, since the temporary manager that owns them dies with this
  // statement.
  return layoutManager(std::move(text), std::move(container))->lineFragments();
}

void NSLayoutManager::setTextStorage(NSAttributedStringRef text) {
  invalidateLayout();
  text_ = std::move(text);
}

void NSLayoutManager::addTextContainer(NSTextContainerRef container) {
  invalidateLayout();
  container_ = std::move(container);
}

const std::vector<NSLineFragment>& NSLayoutManager::lineFragments() {
  if (valid_) return lines_;
  lines_.clear();
  // Set before the check for text and container, so a manager lacking either answers with no lines
  // until a setter invalidates it.
  valid_ = true;
  if (!text_ || !container_) return lines_;
  text_layout::Params params = paramsFor(container_.get());
  std::string key;
  // Longer texts skip the cache in both directions and build no key.
  const bool kept = text_->string().size() <= text_layout::kMaxKeptTextBytes;
  if (kept) {
    text_layout::appendKey(key, *text_);
    text_layout::appendKey(key, params);
    if (auto cached = lineCache().find(key)) {
      // A hit builds no layout; drawGlyphsInContext makes one if the text is then drawn.
      lines_ = *cached;
      return lines_;
    }
  }
  // Kept for drawing on this thread: text measured is mostly drawn next.
  drawing_ = std::make_unique<text_layout::Layout>(*text_, params);
  drawingContext_ = pango_support::threadContext();
  for (const auto& l : drawing_->lines()) lines_.push_back({l.rect, l.usedRect, l.range, l.baseline});
  if (kept) lineCache().store(key, std::make_shared<const std::vector<NSLineFragment>>(lines_));
  return lines_;
}

void NSLayoutManager::enumerateLineFragmentsForGlyphRange(
    NSRange glyphRange, const std::function<void(const Rect&, const Rect&, NSRange, bool&)>& block) {
  // Caps the end instead of letting it wrap: {5, SIZE_MAX} would otherwise end at 4 and match
  // almost nothing.
  std::size_t end = glyphRange.length > SIZE_MAX - glyphRange.location ? SIZE_MAX : glyphRange.max();
  bool stop = false;
  for (const NSLineFragment& l : lineFragments()) {
    bool touches = l.range.location < end && l.range.max() > glyphRange.location;
    // An empty line fails the overlap test when it sits exactly at the start of the range, such as
    // {0,0} against {0, SIZE_MAX}, so it is checked by its location.
    if (!touches &&
        !(l.range.length == 0 && l.range.location >= glyphRange.location && l.range.location < end))
      continue;
    block(l.rect, l.usedRect, l.range, stop);
    if (stop) return;
  }
}

NSRange NSLayoutManager::glyphRangeForTextContainer() {
  const auto& lines = lineFragments();
  if (lines.empty()) return {};
  // Lines {0,5} and {5,3} give {0,8}.
  return {lines.front().range.location, lines.back().range.max() - lines.front().range.location};
}

Rect NSLayoutManager::usedRectForTextContainer() {
  const auto& lines = lineFragments();
  if (lines.empty()) return Rect();
  // Starting from the first line rather than a zero rect keeps the origin out of the union.
  Rect r = lines.front().usedRect;
  for (const auto& l : lines) r = r.unionWith(l.usedRect);
  return r;
}

void NSLayoutManager::drawGlyphsAtPoint(const Point& origin, const CGColor& defaultColor) {
  // Without a current context nothing is drawn.
  if (CGContextRef ctx = UIGraphicsGetCurrentContext()) drawGlyphsInContext(*ctx, origin, defaultColor);
}

void NSLayoutManager::drawGlyphsInContext(CGContext& ctx, const Point& origin, const CGColor& defaultColor) {
  if (!text_ || !container_) return;
  // A layout belongs to the text context that made it: text drawn in another is laid out afresh.
  const void* context = pango_support::threadContext();
  // This path leaves the measured lines alone, so drawing does not make them valid.
  if (!drawing_ || drawingContext_ != context) {
    drawing_ = std::make_unique<text_layout::Layout>(*text_, paramsFor(container_.get()));
    drawingContext_ = context;
  }
  drawing_->draw(ctx, origin, defaultColor);
}

}  // namespace phone
