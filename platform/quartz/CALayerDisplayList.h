#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGImageScaleCache.h"
#include "platform/graphics/CGPath.h"

namespace phone {

class CALayer;
class TextContext;

// Results kept from one frame to the next (text layouts of labels that did not change, pictures shrunk to
// the size they are drawn at), by the object they belong to, with the text context they are made in. One
// thread at a time (a serial queue).
class CALayerDrawCache {
 public:
  CALayerDrawCache();
  ~CALayerDrawCache();
  CALayerDrawCache(const CALayerDrawCache&) = delete;
  CALayerDrawCache& operator=(const CALayerDrawCache&) = delete;
  struct Entry {
    virtual ~Entry() = default;
  };
  // The entry kept for `owner`, or null; a found entry survives the next endFrame.
  std::shared_ptr<Entry> find(const void* owner);
  void store(const void* owner, std::shared_ptr<Entry> entry);
  // The same by what the result is made from, for results that any owner with the same content can use
  // (the layout of a label's text, whichever label shows it). These outlive a frame without use, as
  // screens come back after a few frames of another one, but only the most recently used
  // kMaxContentEntries are kept.
  std::shared_ptr<Entry> findContent(const std::string& content);
  void storeContent(std::string content, std::shared_ptr<Entry> entry);
  static constexpr std::size_t kMaxContentEntries = 256;
  // Drops the owners' entries that no draw asked for since the previous call, so those hold one
  // frame's worth, and the content entries used least recently beyond the bound.
  void endFrame();
  std::size_t size() const { return entries_.size() + contentEntries_.size(); }
  TextContext& textContext() { return *text_; }
  CGImageScaleCache& imageScaleCache() { return images_; }

 private:
  struct Slot {
    std::shared_ptr<Entry> entry;
    std::uint64_t frame = 0;
  };
  std::unique_ptr<TextContext> text_;
  std::unordered_map<const void*, Slot> entries_;
  std::unordered_map<std::string, Slot> contentEntries_;
  CGImageScaleCache images_;
  std::uint64_t frame_ = 1;
};

// What a layer's delegate draws (a view's text, image placement, control shapes), copied from it when
// the tree is captured, so it can be drawn later on any thread. Immutable once captured.
class CALayerContent {
 public:
  virtual ~CALayerContent() = default;
  // Draws the layer's contents bitmap in the delegate's own way and answers true; false leaves the
  // default, the bitmap stretched over the bounds.
  virtual bool drawContents(CGContext&, const CGImage&) const { return false; }
  // Content after the background and contents, before the sublayers, in the layer's bounds space.
  virtual void draw(CGContext&, CALayerDrawCache&) const {}
};
using CALayerContentRef = std::shared_ptr<const CALayerContent>;

// Registered once by the interface toolkit. Called on the capturing thread with the tree lock held, so
// it copies values and calls nothing of the host's; work that must run without the lock (a view's
// custom drawing) is handed back through `deferred` and run once the lock is released, before the
// capture returns.
struct CALayerCaptureContext {
  double scale = 1;  // pixels per point the capture will be drawn at
  std::vector<std::function<void()>>* deferred = nullptr;
};
using CALayerContentCapture = CALayerContentRef (*)(CALayer& layer, Object& delegate,
                                                    const CALayerCaptureContext& context);
void CALayerSetContentCapture(CALayerContentCapture capture);

// Sees each layer of a capture in tree order, with the tree lock held (so it must not call out to the
// host either). `shown` carries the values on screen (the presentation copy while the layer animates).
class CALayerCaptureVisitor {
 public:
  virtual ~CALayerCaptureVisitor() = default;
  // Before the sublayers. False: the sublayers are not visited (they are still captured for drawing).
  virtual bool enterLayer(CALayer& model, const CALayer& shown) = 0;
  // After the sublayers of a layer whose enterLayer answered true.
  virtual void leaveLayer(CALayer& model) = 0;
};

// One layer of a display list, in the list's pre-order.
struct CALayerDisplayItem {
  AffineTransform toParent;  // this layer's bounds space to its parent's
  Rect bounds;
  double opacity = 1;
  double cornerRadius = 0;
  double borderWidth = 0;
  std::optional<CGColor> backgroundColor;
  CGColor borderColor;
  bool masksToBounds = false;
  bool evenOddFill = false;
  CGImageRef contents;
  CGPathRef path;  // shape layers
  std::optional<CGColor> fillColor, strokeColor;
  double lineWidth = 0;
  CALayerContentRef content;
  std::uint32_t end = 0;  // index one past the last item of this layer's subtree
};

// A copy of a layer tree as it is on screen: geometry, transforms, clipping, colours, bitmaps by
// reference, shapes and the delegates' content. Taken in one pass under the tree lock (on the main
// thread, where the tree changes), then drawn on any thread without the lock: the tree may change
// meanwhile, the frame shows the moment of the capture. Draws the same pixels as CALayerRenderTree
// with presentation values. Hidden and fully transparent layers are left out.
class CALayerDisplayList {
 public:
  CALayerDisplayList() = default;
  // Hands its item storage to the next capture.
  ~CALayerDisplayList();
  CALayerDisplayList(const CALayerDisplayList&) = delete;
  CALayerDisplayList& operator=(const CALayerDisplayList&) = delete;

  static std::shared_ptr<const CALayerDisplayList> capture(CALayer& root,
                                                           const CALayerCaptureContext& context,
                                                           CALayerCaptureVisitor* visitor = nullptr);
  // Walks the tree for the visitor alone, under one hold of the lock, capturing nothing.
  static void visit(CALayer& root, CALayerCaptureVisitor& visitor);

  // Draws the root in its own bounds space.
  void draw(CGContext& ctx, CALayerDrawCache& cache) const;
  const std::vector<CALayerDisplayItem>& items() const { return items_; }

 private:
  friend class CALayerDisplayListBuilder;
  std::size_t drawItem(std::size_t index, CGContext& ctx, CALayerDrawCache& cache) const;
  std::vector<CALayerDisplayItem> items_;
};
using CALayerDisplayListRef = std::shared_ptr<const CALayerDisplayList>;

}  // namespace phone
