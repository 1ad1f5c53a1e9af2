/*
 * Turns a layer tree into a flat list of draw items and later paints that list without going back
 * to the layers. Capture walks the tree under one hold of the tree lock and writes items in
 * parent-first order, each knowing where its subtree ends. Drawing recurses over those indices
 * with a cache that keeps entries between frames. A visitor can share the capture walk or run
 * alone, with no list being built. Item storage is recycled between lists through a small pool
 * guarded by a mutex.
 */
#include "platform/quartz/CALayerDisplayList.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "platform/graphics/TextContext.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/quartz/LayerTreeLock.h"

namespace phone {

namespace {

// A builder loads this once when it is constructed, so a change applies from the next walk and
// never in the middle of one. While it is null, items get no content object.
std::atomic<CALayerContentCapture> gCapture{nullptr};

// Deep trees are host bugs (or cycles); stop rather than overflow the stack.
constexpr int kMaxDepth = 256;

// Replaces the context's current path and leaves the new one pending, so the caller decides
// whether to fill, clip or stroke it.
void addShape(CGContext& ctx, const Rect& r, double radius) {
  ctx.beginPath();
  if (radius > 0) {
    CGPath p;
    p.addRoundedRect(r, radius, radius);
    ctx.addPath(p);
  } else {
    ctx.addRect(r);
  }
}

// Item storage of finished lists, for the next captures: a capture per frame would otherwise allocate
// (and touch anew) a block of a few hundred items each time, freed on the drawing thread.
struct ItemStorage {
  std::mutex mutex;
  std::vector<std::vector<CALayerDisplayItem>> kept;
};
constexpr std::size_t kKeptStorages = 2;
constexpr std::size_t kMaxKeptItems = 4096;

ItemStorage& itemStorage() {
  static auto* storage = new ItemStorage();  // never destroyed: lists may go at exit
  return *storage;
}

std::vector<CALayerDisplayItem> takeItemStorage() {
  ItemStorage& s = itemStorage();
  {
    std::lock_guard lock(s.mutex);
    if (!s.kept.empty()) {
      // Pooled vectors were cleared before they were put back, so this one is empty and brings
      // only its capacity.
      std::vector<CALayerDisplayItem> items = std::move(s.kept.back());
      s.kept.pop_back();
      return items;
    }
  }
  std::vector<CALayerDisplayItem> items;
  items.reserve(256);
  return items;
}

}  // namespace

CALayerDisplayList::~CALayerDisplayList() {
  // The items' pictures and contents go here, the storage stays.
  items_.clear();
  // Storage that grew past the limit is freed, so one huge tree does not pin its memory for good.
  // The items are already destroyed by now, so their destructors do not run under the pool mutex.
  if (items_.capacity() > kMaxKeptItems) return;
  ItemStorage& s = itemStorage();
  std::lock_guard lock(s.mutex);
  if (s.kept.size() < kKeptStorages) s.kept.push_back(std::move(items_));
}

CALayerDrawCache::CALayerDrawCache() : text_(std::make_unique<TextContext>()) {}

// Entries go first: their layouts belong to the text context.
CALayerDrawCache::~CALayerDrawCache() {
  entries_.clear();
  contentEntries_.clear();
}

// A hit also stamps the entry with the current frame, which is what keeps it through the next
// endFrame. An entry neither found nor stored during a frame is dropped at its end.
std::shared_ptr<CALayerDrawCache::Entry> CALayerDrawCache::find(const void* owner) {
  auto it = entries_.find(owner);
  if (it == entries_.end()) return nullptr;
  it->second.frame = frame_;
  return it->second.entry;
}

void CALayerDrawCache::store(const void* owner, std::shared_ptr<Entry> entry) {
  entries_[owner] = Slot{std::move(entry), frame_};
}

std::shared_ptr<CALayerDrawCache::Entry> CALayerDrawCache::findContent(const std::string& content) {
  auto it = contentEntries_.find(content);
  if (it == contentEntries_.end()) return nullptr;
  it->second.frame = frame_;
  return it->second.entry;
}

void CALayerDrawCache::storeContent(std::string content, std::shared_ptr<Entry> entry) {
  contentEntries_.insert_or_assign(std::move(content), Slot{std::move(entry), frame_});
}

// Entries keyed by owner survive only if used in this frame. Entries keyed by content outlive
// frames of disuse and are trimmed by age once they exceed the limit.
void CALayerDrawCache::endFrame() {
  std::erase_if(entries_, [&](const auto& e) { return e.second.frame != frame_; });
  if (contentEntries_.size() > kMaxContentEntries) {
    std::vector<std::uint64_t> frames;
    frames.reserve(contentEntries_.size());
    for (const auto& e : contentEntries_) frames.push_back(e.second.frame);
    // Entries last used before the cut-off frame go; a frame that alone uses more keeps all it used.
    auto cut = frames.begin() + static_cast<std::ptrdiff_t>(frames.size() - kMaxContentEntries);
    // With a limit of 3 and last-used frames 5, 7, 7, 8, 9, the cut is index 2, which holds 7.
    // Only the entry of frame 5 goes; ties at the cut-off stay, so four remain.
    std::nth_element(frames.begin(), cut, frames.end());
    const std::uint64_t oldestKept = *cut;
    std::erase_if(contentEntries_, [&](const auto& e) { return e.second.frame < oldestKept; });
  }
  images_.endFrame();
  // Must come after the trimming above, which compares stamps with the frame that is just ending.
  ++frame_;
}

void CALayerSetContentCapture(CALayerContentCapture capture) {
  gCapture.store(capture);
}

// Reads the layers' fields directly: the whole walk runs under one hold of the tree lock.
class CALayerDisplayListBuilder {
 public:
  CALayerDisplayListBuilder(CALayerDisplayList* list, const CALayerCaptureContext& context,
                            CALayerCaptureVisitor* visitor)
      : list_(list), context_(context), visitor_(visitor), capture_(gCapture.load()) {}

  // Captures `model` (when `draw`) and shows it to the visitor (when `visit`).
  void walk(CALayer& model, bool draw, bool visit, int depth) {
    if (depth > kMaxDepth || (!draw && !visit)) return;
    if (!model.animations_.empty()) model.pruneFinishedAnimations();
    // An animated layer is read through its presentation copy, and `presented` keeps that copy
    // alive as long as L refers to it. Sublayers, the delegate and the visitor's identity still
    // come from the model.
    CALayerRef presented = model.animations_.empty() ? nullptr : model.presentationLayer();
    const CALayer& L = presented ? *presented : model;
    // Only drawing stops here, for the whole subtree; a visitor still gets to see hidden layers.
    // The negated comparison also rejects a NaN opacity.
    if (draw && (L.hidden_ || !(L.opacity_ > 0))) draw = false;
    const bool entered = visit && visitor_ && visitor_->enterLayer(model, L);
    if (!draw && !entered) return;

    std::size_t index = 0;
    if (draw) {
      // An index is kept because the recursion below appends to the same vector and may reallocate
      // it, which would leave `item` dangling.
      index = list_->items_.size();
      CALayerDisplayItem& item = list_->items_.emplace_back();
      const Rect& b = L.bounds_;
      item.bounds = b;
      item.opacity = L.opacity_;
      // Limits the radius to half the shorter side: bounds of 100 by 40 with radius 30 give 20.
      // Negative radii become 0.
      item.cornerRadius = std::max(0.0, std::min(L.cornerRadius_, std::min(b.width(), b.height()) / 2));
      if (L.backgroundColor_ && L.backgroundColor_->alpha() > 0) item.backgroundColor = L.backgroundColor_;
      item.borderWidth = L.borderWidth_;
      item.borderColor = L.borderColor_;
      item.masksToBounds = L.masksToBounds_;
      item.contents = L.contents_;
      const double ax = b.origin.x + L.anchorPoint_.x * b.size.width;
      const double ay = b.origin.y + L.anchorPoint_.y * b.size.height;
      // Moves the anchor to the origin, transforms, then moves it to the position. With bounds 100
      // by 50 at the origin, anchor (0.5, 0.5), position (200, 100) and no transform, the corner
      // (0, 0) goes to (-50, -25) and then (150, 75).
      item.toParent = AffineTransform::makeTranslation(-ax, -ay)
                          .concat(CATransform3DGetAffineTransform(L.transform_))
                          .concat(AffineTransform::makeTranslation(L.position_.x, L.position_.y));
      if (auto* shape = isShapeType(L) ? dynamic_cast<const CAShapeLayer*>(&L) : nullptr;
          shape && shape->path_ && !shape->path_->isEmpty()) {
        item.path = shape->path_;
        item.fillColor = shape->fillColor_;
        item.strokeColor = shape->strokeColor_;
        item.lineWidth = shape->lineWidth_;
        item.evenOddFill = shape->fillRule_ == "even-odd";
      }
      if (capture_ && model.delegate_) item.content = capture_(model, *model.delegate_, context_);
    }

    const auto& subs = model.sublayers_;
    // Siblings normally share z 0 and need no sorting, which saves the temporary vector. Otherwise
    // the stable sort keeps tree order among equal z values. The z compared is the model's, not an
    // animated one.
    const bool sorted =
        std::all_of(subs.begin(), subs.end(), [](const CALayerRef& s) { return !s || s->zPosition_ == 0; });
    if (sorted) {
      for (const CALayerRef& s : subs)
        if (s) walk(*s, draw, entered, depth + 1);
    } else {
      std::vector<CALayer*> order;
      order.reserve(subs.size());
      for (const CALayerRef& s : subs)
        if (s) order.push_back(s.get());
      std::stable_sort(order.begin(), order.end(),
                       [](const CALayer* x, const CALayer* y) { return x->zPosition_ < y->zPosition_; });
      for (CALayer* s : order) walk(*s, draw, entered, depth + 1);
    }
    // One past the last item of this subtree. A root with children A and B, where A has one child,
    // gives items root, A, child, B with ends 4, 3, 3, 4.
    if (draw) list_->items_[index].end = static_cast<std::uint32_t>(list_->items_.size());
    if (entered) visitor_->leaveLayer(model);
  }

 private:
  // A failed cast searches the whole class tree; a capture asks once per layer class instead.
  bool isShapeType(const CALayer& layer) {
    const std::type_info* type = &typeid(layer);
    for (const auto& [known, shape] : shapeTypes_)
      if (known == type) return shape;
    const bool shape = dynamic_cast<const CAShapeLayer*>(&layer) != nullptr;
    shapeTypes_.emplace_back(type, shape);
    return shape;
  }

  std::vector<std::pair<const std::type_info*, bool>> shapeTypes_;
  CALayerDisplayList* list_;
  const CALayerCaptureContext& context_;
  CALayerCaptureVisitor* visitor_;
  CALayerContentCapture capture_;
};

CALayerDisplayListRef CALayerDisplayList::capture(CALayer& root, const CALayerCaptureContext& context,
                                                  CALayerCaptureVisitor* visitor) {
  auto list = std::make_shared<CALayerDisplayList>();
  std::vector<std::function<void()>> deferred;
  CALayerCaptureContext ctx = context;
  // Set on a local copy, so the caller's context is untouched. Capture hooks can queue work here,
  // and it runs on this thread once the tree lock is released, before the list is returned.
  ctx.deferred = &deferred;
  {
    list->items_ = takeItemStorage();
    LayerTreeLock lock;
    CALayerDisplayListBuilder(list.get(), ctx, visitor).walk(root, true, visitor != nullptr, 0);
  }
  for (auto& work : deferred) work();
  return list;
}

void CALayerDisplayList::visit(CALayer& root, CALayerCaptureVisitor& visitor) {
  LayerTreeLock lock;
  CALayerCaptureContext ctx;
  // The null list is fine because draw is false from the root down, and the walk touches the list
  // only when drawing.
  CALayerDisplayListBuilder(nullptr, ctx, &visitor).walk(root, false, true, 0);
}

void CALayerDisplayList::draw(CGContext& ctx, CALayerDrawCache& cache) const {
  TextContextScope text(cache.textContext());
  struct ScaleCacheScope {
    CGContext& ctx;
    CGImageScaleCache* previous;
    ~ScaleCacheScope() { ctx.setImageScaleCache(previous); }
  } scope{ctx, ctx.imageScaleCache()};
  ctx.setImageScaleCache(&cache.imageScaleCache());
  // The root's own toParent is not applied, so the caller must set up the context in the root's
  // bounds coordinates. A hidden root leaves the list empty and nothing is painted.
  if (!items_.empty()) drawItem(0, ctx, cache);
}

std::size_t CALayerDisplayList::drawItem(std::size_t index, CGContext& ctx, CALayerDrawCache& cache) const {
  const CALayerDisplayItem& item = items_[index];
  const Rect& b = item.bounds;
  cairo_t* cr = ctx.cairoContext();
  ctx.saveGState();
  // A translucent layer is painted with its sublayers and border into a group, which is then
  // blended once. Fading each part separately would let overlapping parts show through each other.
  const bool group = item.opacity < 1;
  if (group) cairo_push_group(cr);

  if (item.backgroundColor) {
    ctx.setFillColor(*item.backgroundColor);
    addShape(ctx, b, item.cornerRadius);
    ctx.fillPath();
  }
  // This inner state confines the bounds clip to contents, path and sublayers. It is restored
  // before the border, which is therefore not clipped and lies above the sublayers.
  ctx.saveGState();
  if (item.masksToBounds) {
    addShape(ctx, b, item.cornerRadius);
    ctx.clip();
  }
  if (item.contents) {
    bool drawn = false;
    if (item.content) {
      ctx.saveGState();
      drawn = item.content->drawContents(ctx, *item.contents);
      ctx.restoreGState();
    }
    if (!drawn) ctx.drawImage(b, *item.contents);
  }
  if (item.path) {
    if (item.fillColor && item.fillColor->alpha() > 0) {
      ctx.setFillColor(*item.fillColor);
      ctx.beginPath();
      ctx.addPath(*item.path);
      item.evenOddFill ? ctx.eoFillPath() : ctx.fillPath();
    }
    if (item.strokeColor && item.strokeColor->alpha() > 0 && item.lineWidth > 0) {
      ctx.setStrokeColor(*item.strokeColor);
      ctx.setLineWidth(item.lineWidth);
      ctx.beginPath();
      ctx.addPath(*item.path);
      ctx.strokePath();
    }
  }
  if (item.content) {
    ctx.saveGState();
    item.content->draw(ctx, cache);
    ctx.restoreGState();
  }
  std::size_t child = index + 1;
  // Each call returns the end of the subtree it drew, which is the index of the next sibling, so
  // grandchildren are not drawn twice.
  while (child < item.end) {
    ctx.saveGState();
    ctx.concatCTM(items_[child].toParent);
    const std::size_t next = drawItem(child, ctx, cache);
    ctx.restoreGState();
    child = next;
  }
  ctx.restoreGState();

  if (item.borderWidth > 0 && item.borderColor.alpha() > 0) {
    // A stroke is centred on its path, so insetting by half the width keeps it inside the bounds.
    // Width 4 insets by 2 and covers 0 to 4 from the edge, and a corner radius of 10 becomes 8.
    Rect inner = b.insetBy(item.borderWidth / 2, item.borderWidth / 2);
    if (!inner.isNull()) {
      ctx.setStrokeColor(item.borderColor);
      ctx.setLineWidth(item.borderWidth);
      addShape(ctx, inner, std::max(0.0, item.cornerRadius - item.borderWidth / 2));
      ctx.strokePath();
    }
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, item.opacity);
  }
  ctx.restoreGState();
  return item.end;
}

}  // namespace phone
