#include "src/capture/VTNativeRendererCapture.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/graphics/CGPath.h"
#include "platform/quartz/CALayerRendering.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UIViewDrawing.h"
#include "platform/uikit/UIWindow.h"

namespace vistrel {

namespace {

constexpr int kMaxDepth = 256;
// Subtrees this small are drawn in one go: the lock is held briefly anyway.
constexpr std::size_t kWholeSubtreeLayers = 4;

void addShape(phone::CGContext& ctx, const phone::Rect& r, double radius) {
  ctx.beginPath();
  if (radius > 0) {
    phone::CGPath p;
    p.addRoundedRect(r, radius, radius);
    ctx.addPath(p);
  } else {
    ctx.addRect(r);
  }
}

phone::AffineTransform toSuperlayer(const phone::CALayer& s) {
  phone::Rect b = s.bounds();
  phone::Point a = s.anchorPoint(), p = s.position();
  double ax = b.origin.x + a.x * b.size.width, ay = b.origin.y + a.y * b.size.height;
  return phone::AffineTransform::makeTranslation(-ax, -ay)
      .concat(phone::CATransform3DGetAffineTransform(s.transform()))
      .concat(phone::AffineTransform::makeTranslation(p.x, p.y));
}

// Holds the tree lock across many chunks, but never much longer than a slice at a time: then it lets
// go for a moment, so a main thread waiting on a view gets its turn (the mutex is not fair, and a lock
// released and taken again at once would starve it).
class TreeLockSlices {
 public:
  TreeLockSlices() : lock_(phone::layerTreeMutex()), since_(std::chrono::steady_clock::now()) {}
  // Only where this is the one level of the lock held by this thread.
  void breathe() {
    auto now = std::chrono::steady_clock::now();
    if (now - since_ < kSlice) return;
    lock_.unlock();
    std::this_thread::sleep_for(kPause);
    lock_.lock();
    since_ = std::chrono::steady_clock::now();
  }

 private:
  static constexpr auto kSlice = std::chrono::microseconds(500);
  static constexpr auto kPause = std::chrono::microseconds(50);
  std::unique_lock<std::recursive_mutex> lock_;
  std::chrono::steady_clock::time_point since_;
};

// Whether the subtree has at most `limit` layers (counting stops there).
bool isSmall(const phone::CALayer& layer, std::size_t limit, std::size_t& seen) {
  if (++seen > limit) return false;
  for (const auto& s : layer.sublayers())
    if (s && !isSmall(*s, limit, seen)) return false;
  return true;
}

void drawLayer(phone::CALayer& model, phone::CGContext& ctx, TreeLockSlices& slices, int depth) {
  if (depth > kMaxDepth) return;
  std::vector<phone::CALayerRef> subs;
  double radius = 0, borderWidth = 0;
  phone::CGColor borderColor;
  phone::Rect b;
  bool whole = false;
  {
    phone::LayerTreeLock lock;
    phone::CALayerRef presented = model.presentationLayer();
    const phone::CALayer& L = presented ? *presented : model;
    const double opacity = L.opacity();
    if (L.isHidden() || !(opacity > 0)) return;
    std::size_t seen = 0;
    // Groups with partial opacity, bitmaps and shapes are the platform renderer's to draw.
    whole = opacity < 1 || L.contents() || dynamic_cast<const phone::CAShapeLayer*>(&L) ||
            isSmall(model, kWholeSubtreeLayers, seen);
    if (whole) {
      phone::CALayerRenderTree(model, ctx, true);
      return;
    }
    b = L.bounds();
    radius = std::max(0.0, std::min(L.cornerRadius(), std::min(b.width(), b.height()) / 2));
    ctx.saveGState();
    if (auto bg = L.backgroundColor(); bg && bg->alpha() > 0) {
      ctx.setFillColor(*bg);
      addShape(ctx, b, radius);
      ctx.fillPath();
    }
    ctx.saveGState();
    if (L.masksToBounds()) {
      addShape(ctx, b, radius);
      ctx.clip();
    }
    model.drawInContext(ctx);
    auto* view = dynamic_cast<phone::UIView*>(model.delegateUnretained());
    if (view && view->layer().get() == &model) {
      ctx.saveGState();
      phone::view_drawing::drawViewContent(*view, ctx);
      ctx.restoreGState();
    }
    subs = model.sublayers();
    std::stable_sort(subs.begin(), subs.end(), [](const phone::CALayerRef& x, const phone::CALayerRef& y) {
      return x->zPosition() < y->zPosition();
    });
    borderWidth = L.borderWidth();
    borderColor = L.borderColor();
  }
  // Between sublayers the main thread may take its turn.
  for (const phone::CALayerRef& s : subs) {
    if (!s) continue;
    slices.breathe();
    ctx.saveGState();
    {
      phone::LayerTreeLock lock;
      phone::CALayerRef sp = s->presentationLayer();
      ctx.concatCTM(toSuperlayer(sp ? *sp : *s));
    }
    drawLayer(*s, ctx, slices, depth + 1);
    ctx.restoreGState();
  }
  ctx.restoreGState();
  if (borderWidth > 0 && borderColor.alpha() > 0) {
    phone::Rect inner = b.insetBy(borderWidth / 2, borderWidth / 2);
    if (!inner.isNull()) {
      ctx.setStrokeColor(borderColor);
      ctx.setLineWidth(borderWidth);
      addShape(ctx, inner, std::max(0.0, radius - borderWidth / 2));
      ctx.strokePath();
    }
  }
  ctx.restoreGState();
}

}  // namespace

bool drawWindowHierarchyInChunks(phone::UIWindow& window, phone::CGContext& ctx, const phone::Rect& rect) {
  if (rect.isNull() || rect.isEmpty()) return false;
  phone::Rect b = window.bounds();
  if (b.isEmpty()) return false;
  phone::Rect r = rect.standardized();
  ctx.saveGState();
  ctx.translateCTM(r.minX(), r.minY());
  ctx.scaleCTM(r.width() / b.width(), r.height() / b.height());
  ctx.translateCTM(-b.minX(), -b.minY());
  TreeLockSlices slices;
  drawLayer(*window.layer(), ctx, slices, 0);
  ctx.restoreGState();
  return true;
}

}  // namespace vistrel
