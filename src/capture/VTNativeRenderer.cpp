#include "src/capture/VTNativeRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <typeinfo>

#include <time.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CALayerDisplayList.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKWebView.h"
#include "src/capture/VTFrameBufferPool.h"
#include "src/capture/VTPrivacyPainting.h"
#include "src/capture/VTPrivacyRecordingMask.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/core/VTEventType.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTNativeSnapshotRenderer";
constexpr const char* kTakeSnapshot = "takeSnapshotWithScreenWireframe:completion:";
constexpr double kTrackedDelay = 0.020;
constexpr double kWebAnswerWait = 0.050;
constexpr int kMaxDepth = 256;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: what a step costs that thread, whatever else the machine runs.
double threadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

struct VTNativeSpent {
  double wall = 0, cpu = 0;
};

namespace {

// Runs `body`, adding its duration (wall and the thread's CPU) to `total`.
template <class F>
void timed(VTNativeSpent& total, F&& body) {
  const double start = now(), startCpu = threadCpuNow();
  auto add = [&] {
    total.wall += now() - start;
    total.cpu += threadCpuNow() - startCpu;
  };
  try {
    body();
  } catch (...) {
    add();
    throw;
  }
  add();
}

// The video is smaller than the screen: pixels beyond the scale it needs are thrown away by the writer,
// so a frame is captured at the least whole scale that still covers the video (at most the screen's).
// At scale 3 that keeps a 1125 x 2436 frame (11 MB, and its copies) out of memory.
double captureScale(const std::shared_ptr<VTSession>& session) {
  const double screenScale = phone::UIScreen::mainScreen().scale();
  const double ratio = session ? session->videoScaleRatio() : 0;
  if (!(ratio > 0)) return screenScale;
  return std::clamp(std::ceil(ratio), 1.0, std::max(1.0, screenScale));
}

// Draws into `buffer`, a frame of `g`'s size; false when no context can be made on it. `clear` wipes
// what a reused buffer holds from the last frame.
bool drawIntoBuffer(const VTNativeFrameGeometry& g, bool opaque, std::vector<std::uint8_t>& buffer,
                    bool clear, const std::function<void(phone::CGContext&)>& draw) {
  const std::size_t stride = g.width * 4;
  // The base scale is the vertical one (patterns and text are made at it); the width's few percent of
  // difference is a transform.
  phone::CGContextRef ctx =
      phone::CGContext::createBitmap(buffer.data(), g.width, g.height, stride, opaque, g.sy);
  if (!ctx) return false;
  if (clear)
    ctx->clearRect(
        phone::Rect(0, 0, static_cast<double>(g.width) / g.sy, static_cast<double>(g.height) / g.sy));
  if (g.sx != g.sy) ctx->scaleCTM(g.sx / g.sy, 1);
  // Drawing code that asks for the current context finds this one.
  {
    const phone::UIGraphicsContextScope current(ctx);
    draw(*ctx);
  }
  ctx->data();  // flushes the drawing into the buffer
  return true;
}

bool usableGeometry(const VTNativeFrameGeometry& g) {
  return g.width && g.height && g.width <= (1 << 15) && g.height <= (1 << 15);
}

// The image hands the buffer back to the pool when it goes.
phone::UIImageRef imageOfBuffer(const VTNativeFrameGeometry& g, bool opaque, VTFrameBufferPool& pool,
                                std::vector<std::uint8_t>&& buffer) {
  phone::CGImageRef image = phone::CGImage::createWithBuffer(std::move(buffer), g.width, g.height,
                                                             g.width * 4, opaque, pool.recycler());
  return image ? phone::UIImage::imageWithCGImage(image, g.sy) : nullptr;
}

// Draws one frame into a buffer of the pool.
phone::UIImageRef imageOfContext(const VTNativeFrameGeometry& g, bool opaque, VTFrameBufferPool& pool,
                                 const std::function<void(phone::CGContext&)>& draw) {
  if (!usableGeometry(g)) return nullptr;
  std::vector<std::uint8_t> buffer = pool.acquire(g.width * 4 * g.height);
  if (!drawIntoBuffer(g, opaque, buffer, true, draw)) return nullptr;
  return imageOfBuffer(g, opaque, pool, std::move(buffer));
}

}  // namespace

// One snapshot from request to completion. Main-thread fields are set before the job goes to the
// snapshot queue; `mutex` guards the web answers until the job is sealed.
struct VTNativeSnapshotJob {
  std::shared_ptr<phone::UIWindow> window;
  VTSnapshotTransformation transformation;
  double scale = 1;
  VTNativeFrameGeometry frame;
  bool tracked = false;
  bool masked = false;
  bool outlineFirstResponder = false;
  phone::ObjectRef firstResponder;  // held, so its address cannot pass to another view meanwhile
  VTSnapshotRenderer::Completion completion;
  phone::UIImageRef captured;
  // A frame to be masked keeps its pixels unwrapped: the masks are drawn onto them in place.
  std::vector<std::uint8_t> capturedPixels;
  // The window as it was at the request, drawn on the snapshot queue without the tree lock.
  phone::CALayerDisplayListRef displayList;
  VTNativeOverlayRef r1, r2;
  VTNativeOverlayMap m1, m2;
  // Where the final frame is masked, in its pixels; the snapshot queue's until the finish.
  std::vector<phone::Rect> maskedAreas;

  std::mutex mutex;
  bool sealed = false;
  std::vector<VTNativeOverlayRef> processingWebviewOverlays;

  VTNativeSpent main, queue;
};

namespace {

// The same boxes the compositing paints, in the frame's pixels: through the orientation transform and
// the frame's scale, as imageOfContext sets up its context.
std::vector<phone::Rect> maskedAreasOfJob(const VTNativeSnapshotJob& job) {
  std::vector<phone::Rect> areas;
  const phone::AffineTransform ctm =
      job.transformation.transform.concat(phone::AffineTransform::makeScale(job.frame.sx, job.frame.sy));
  const phone::Rect clip(0, 0, static_cast<double>(job.frame.width), static_cast<double>(job.frame.height));
  if (job.r1) collectMaskedAreas(*job.r1, ctm, clip, areas);
  if (job.r2) collectMaskedAreas(*job.r2, ctm, clip, areas);
  if (auto rects = processedRecordingMask())
    for (const phone::Rect& r : *rects) {
      const phone::Rect box = ctm.apply(r).intersection(clip);
      if (!box.isEmpty()) areas.push_back(box);
    }
  return areas;
}

}  // namespace

VTNativeFrameGeometry VTNativeFrameGeometry::make(const phone::Size& canvas, double scale,
                                                  const phone::Size& video) {
  VTNativeFrameGeometry g;
  if (!(canvas.width > 0) || !(canvas.height > 0)) return g;
  if (video.width >= 16 && video.height >= 16) {
    const double sx = video.width / canvas.width, sy = video.height / canvas.height;
    // Only when the canvas has the video's shape (the video's sides are rounded up to 16 pixels); a
    // turned canvas is drawn as before and fitted by the writer until the next segment.
    if (std::abs(sx / sy - 1) <= 0.02 && sx <= std::max(1.0, scale)) {
      g.width = static_cast<std::size_t>(video.width);
      g.height = static_cast<std::size_t>(video.height);
      g.sx = sx;
      g.sy = sy;
      return g;
    }
  }
  g.width = phone::UIGraphicsPixelExtent(canvas.width, scale);
  g.height = phone::UIGraphicsPixelExtent(canvas.height, scale);
  g.sx = g.sy = scale;
  return g;
}

VTNativeSnapshotRenderer::VTNativeSnapshotRenderer() : framePool_(std::make_shared<VTFrameBufferPool>()) {}
VTNativeSnapshotRenderer::~VTNativeSnapshotRenderer() = default;

VTNativeSnapshotRenderer::Timings VTNativeSnapshotRenderer::lastTimings() const {
  std::lock_guard lock(timingsMutex_);
  return lastTimings_;
}

const std::string& VTNativeSnapshotRenderer::webElementsScript() {
  static const std::string script =
      "\tvar rectanglesToOverlay = new Array();\t\tvar elementsToHide = "
      "document.querySelectorAll('.vistrel-hide,input:not([type=\"button\"]):not([type=\"submit\"]):not(."
      "vistrel-show)');\t\telementsToHide.forEach(function (elem, index) {\tvar rect = "
      "elem.getBoundingClientRect();\trectanglesToOverlay.push([rect.left, rect.top, rect.width, "
      "rect.height]);\t});\t\trectanglesToOverlay;\t";
  return script;
}

phone::UIViewRef VTNativeSnapshotRenderer::viewForViewLayer(const phone::CALayerRef& layer) {
  int depth = 0;
  for (phone::CALayerRef l = layer; l && depth < kMaxDepth; l = l->superlayer(), ++depth)
    if (auto view = std::dynamic_pointer_cast<phone::UIView>(l->delegate())) return view;
  return nullptr;
}

phone::CALayerRef VTNativeSnapshotRenderer::vtPresentationLayer(const phone::CALayerRef& layer) {
  if (!layer || !layer->hasAnimations()) return layer;
  auto view = viewForViewLayer(layer);
  if (view && view->className() == "__AVPlayerLayerView") return layer;
  auto presentation = layer->presentationLayer();
  return presentation ? presentation : layer;
}

bool VTNativeSnapshotRenderer::isViewSolid(const phone::UIView& view) {
  const phone::CALayerRef& own = view.layer();
  if (!own) return false;
  const phone::CALayer::Geometry g =
      own->hasAnimations() ? vtPresentationLayer(own)->geometry() : own->geometry();
  return g.opacity >= 1.0 && g.backgroundColor && g.backgroundColor->alpha() >= 1.0;
}

void VTNativeSnapshotRenderer::drawCustomRecordingMaskInContext(phone::CGContext& ctx) {
  auto rects = processedRecordingMask();
  if (!rects) return;
  const phone::CGColor gray = phone::UIColor::grayColor()->CGColor();
  for (const phone::Rect& r : *rects) PaintSensitiveOverlay(ctx, r, gray);
}

void VTNativeSnapshotRenderer::overlaysForWebView(const std::shared_ptr<phone::WKWebView>& webView,
                                                  const VTNativeOverlayRef& overlay,
                                                  const std::shared_ptr<VTNativeSnapshotJob>& job) {
  {
    std::lock_guard lock(job->mutex);
    job->processingWebviewOverlays.push_back(overlay);
  }
  std::weak_ptr<VTNativeSnapshotJob> weakJob = job;
  std::weak_ptr<phone::WKWebView> weakView = webView;
  webView->evaluateJavaScript(
      webElementsScript(),
      [weakJob, weakView, overlay](const phone::Value& result, const std::shared_ptr<phone::NSError>&) {
        VTHelper::guardedVoid(kClass, "overlaysForWebView:inParentOverlay:overlayDict:", [&] {
          const phone::Array* rects = result.arrayIf();
          // A failed script leaves the web view pending, so it is masked whole.
          if (!rects) return;
          auto view = weakView.lock();
          const double z = view && view->scrollView() ? view->scrollView()->zoomScale() : 1.0;
          std::vector<VTNativeOverlayRef> elements;
          for (const phone::Value& entry : *rects) {
            const phone::Array* r = entry.arrayIf();
            if (!r || r->size() < 4) continue;
            const double x = static_cast<float>((*r)[0].doubleValue()),
                         y = static_cast<float>((*r)[1].doubleValue());
            const double w = static_cast<float>((*r)[2].doubleValue()),
                         h = static_cast<float>((*r)[3].doubleValue());
            auto element = std::make_shared<VTNativeOverlay>();
            element->isSensitive = true;
            element->isSolid = true;
            element->bounds = phone::Rect(0, 0, z * w, z * h);
            element->position = phone::Point{z * x + z * w * 0.5, z * y + z * h * 0.5};
            element->anchorPoint = phone::Point{0.5, 0.5};
            element->overlayColor = phone::UIColor::blackColor();
            elements.push_back(std::move(element));
          }
          // A further main-queue step, as the answer's own hand-over.
          phone::DispatchQueue::main().async([weakJob, overlay, elements = std::move(elements)] {
            auto job = weakJob.lock();
            if (!job) return;
            std::lock_guard lock(job->mutex);
            if (job->sealed) return;
            overlay->subOverlays.insert(overlay->subOverlays.end(), elements.begin(), elements.end());
            std::erase(job->processingWebviewOverlays, overlay);
          });
        });
      });
}

// Builds an overlay tree while the layer tree is walked, one overlay per layer of a visible view; the
// walk stops at sensitive views and web views. Runs with the tree lock held, so web views are only
// collected here and asked for their elements once the walk is over.
class VTNativeOverlayTreeBuilder final : public phone::CALayerCaptureVisitor {
 public:
  VTNativeOverlayTreeBuilder(VTNativeOverlayMap& map, const phone::Object* firstResponder)
      : map_(map), firstResponder_(firstResponder) {}

  VTNativeOverlayRef root;
  std::vector<std::pair<std::shared_ptr<phone::WKWebView>, VTNativeOverlayRef>> webViews;

  bool enterLayer(phone::CALayer& model, const phone::CALayer& presented) override {
    const bool entered = enter(model, presented);
    // The lists' lock is held for the walk only, not for the drawing code that runs after it.
    if (!entered && stack_.empty()) sensitivity_.release();
    return entered;
  }

  void leaveLayer(phone::CALayer&) override {
    if (!stack_.empty()) stack_.pop_back();
    if (stack_.empty()) sensitivity_.release();
  }

 private:
  bool enter(phone::CALayer& model, const phone::CALayer& presented) {
    auto* view = dynamic_cast<phone::UIView*>(model.delegateUnretained());
    if (!view) view = stack_.empty() ? viewOf(model) : stack_.back().view;
    if (!view || view->isHidden()) return false;
    // A view being destroyed is not drawn.
    if (view->weak_from_this().expired()) return false;
    // Player layers are shown as they are, not as their animations say.
    const phone::CALayer& shown =
        &presented != &model && view->className() == "__AVPlayerLayerView" ? model : presented;
    auto overlay = std::make_shared<VTNativeOverlay>();
    const bool sensitive = sensitivity_.isSensitive(*view);
    auto* webView = isWebViewType(*view) ? dynamic_cast<phone::WKWebView*>(view) : nullptr;
    if (sensitive) {
      map_[view] = overlay;
      auto superview = view->superview();
      overlay->globalFrame = superview ? superview->convertRectToView(shown.frame(), nullptr) : shown.frame();
    }
    const phone::CALayer::Geometry g = shown.geometry();
    overlay->isFirstResponder = firstResponder_ && view == firstResponder_;
    overlay->isSensitive = sensitive;
    // A view's own layer: its solidity is in the values just read.
    overlay->isSolid = view->layer().get() == &model && &shown == &presented
                           ? g.opacity >= 1.0 && g.backgroundColor && g.backgroundColor->alpha() >= 1.0
                           : VTNativeSnapshotRenderer::isViewSolid(*view);
    overlay->bounds = g.bounds;
    overlay->position = g.position;
    overlay->transform = g.transform;
    overlay->anchorPoint = &shown == &model ? g.anchorPoint : model.anchorPoint();
    overlay->masksToBounds = g.masksToBounds;
    overlay->overlayHidden = g.opacity <= 0;
    // Only sensitive and web overlays are ever painted in a colour.
    if (sensitive || webView) overlay->overlayColor = vtOverlay(view->shared_from_this());
    if (!stack_.empty()) {
      auto& siblings = stack_.back().overlay->subOverlays;
      // Most views here have a few subviews: one allocation instead of three growths.
      if (siblings.empty()) siblings.reserve(4);
      siblings.push_back(overlay);
    } else if (!root) {
      root = overlay;
    }
    if (sensitive) return false;
    if (webView) {
      map_[view] = overlay;
      webViews.emplace_back(std::static_pointer_cast<phone::WKWebView>(view->shared_from_this()), overlay);
      return false;
    }
    stack_.push_back(Frame{view, overlay.get()});
    return true;
  }

  struct Frame {
    phone::UIView* view;
    VTNativeOverlay* overlay;
  };
  // A failed cast searches the whole class tree; each walk asks once per view class instead.
  bool isWebViewType(phone::UIView& view) {
    const std::type_info* type = &typeid(view);
    for (const auto& [known, web] : webViewTypes_)
      if (known == type) return web;
    const bool web = dynamic_cast<phone::WKWebView*>(&view) != nullptr;
    webViewTypes_.emplace_back(type, web);
    return web;
  }
  static phone::UIView* viewOf(phone::CALayer& layer) {
    int depth = 0;
    for (phone::CALayerRef l = layer.superlayer(); l && depth < kMaxDepth; l = l->superlayer(), ++depth)
      if (auto* view = dynamic_cast<phone::UIView*>(l->delegateUnretained())) return view;
    return nullptr;
  }

  VTNativeOverlayMap& map_;
  const phone::Object* firstResponder_;
  std::vector<Frame> stack_;
  VTSensitivityReader sensitivity_;
  std::vector<std::pair<const std::type_info*, bool>> webViewTypes_;
};

VTNativeOverlayRef VTNativeSnapshotRenderer::buildTree(const std::shared_ptr<VTNativeSnapshotJob>& job,
                                                       VTNativeOverlayMap& map, bool withDisplayList) {
  if (!job->window) return nullptr;
  VTNativeOverlayTreeBuilder builder(map, job->firstResponder.get());
  if (withDisplayList) {
    phone::CALayerCaptureContext context;
    context.scale = job->scale;
    job->displayList = phone::CALayerDisplayList::capture(*job->window->layer(), context, &builder);
  } else {
    phone::CALayerDisplayList::visit(*job->window->layer(), builder);
  }
  for (auto& [webView, overlay] : builder.webViews) overlaysForWebView(webView, overlay, job);
  return builder.root;
}

void VTNativeSnapshotRenderer::takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                                               Completion completion) {
  auto job = std::make_shared<VTNativeSnapshotJob>();
  job->completion = std::move(completion);
  try {
    timed(job->main, [&] {
      auto controller = VTRecordingState::shared();
      controller->setIsRenderingSnapshot(true);
      job->window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow());
      job->transformation = transformationForCurrentInterfaceOrientation();
      job->firstResponder = controller->savedFirstResponderView();
      job->outlineFirstResponder = controller->shouldTrackEventType(VTEventTypeFocus);
      // Custom drawings are made at the largest scale the frame may be drawn at.
      job->scale = captureScale(controller->activeSession());
      job->r1 = buildTree(job, job->m1, true);
      job->tracked = !job->m1.empty();
      job->masked = customRecordingMask().count() > 0;
      if (job->tracked) job->scale = 1.0;
      auto session = controller->activeSession();
      job->frame = VTNativeFrameGeometry::make(job->transformation.rect.size, job->scale,
                                               session ? session->videoSize() : phone::Size{});
    });
  } catch (...) {
    VTHelper::handleException(std::current_exception(), kClass, kTakeSnapshot);
    finish(job, nullptr);
    return;
  }
  auto self = std::static_pointer_cast<VTNativeSnapshotRenderer>(shared_from_this());
  auto toQueue = [self, job] { self->snapshotQueue()->async([self, job] { self->capture(job); }); };
  // Web answers and moving views get a moment to settle; a plain screen is captured at once.
  if (job->tracked)
    phone::DispatchQueue::main().after(kTrackedDelay, toQueue);
  else
    toQueue();
}

void VTNativeSnapshotRenderer::capture(const std::shared_ptr<VTNativeSnapshotJob>& job) {
  auto controller = VTRecordingState::shared();
  if (controller->hasBeenRecentMemoryWarning()) {
    controller->setIsRenderingSnapshot(false);
    return;
  }
  try {
    timed(job->queue, [&] {
      const VTSnapshotTransformation& t = job->transformation;
      auto drawWindow = [&](phone::CGContext& ctx) {
        ctx.concatCTM(t.transform);
        // The window's own bounds space is its content's: drawn at the origin, as the window shows it.
        if (job->displayList && !job->displayList->items().empty()) {
          const phone::Rect b = job->displayList->items().front().bounds;
          ctx.translateCTM(-b.minX(), -b.minY());
          job->displayList->draw(ctx, drawCache_);
        }
      };
      if ((job->tracked || job->masked) && usableGeometry(job->frame)) {
        job->capturedPixels = framePool_->acquire(job->frame.width * 4 * job->frame.height);
        if (!drawIntoBuffer(job->frame, true, job->capturedPixels, true, drawWindow))
          job->capturedPixels = {};
      } else {
        job->captured = imageOfContext(job->frame, true, *framePool_, drawWindow);
      }
      drawCache_.endFrame();
      // Nothing of the tree is needed any more; the pictures it holds go with it.
      job->displayList.reset();
    });
  } catch (...) {
    VTHelper::handleException(std::current_exception(), kClass, kTakeSnapshot);
    phone::DispatchQueue::main().async(
        [self = std::static_pointer_cast<VTNativeSnapshotRenderer>(shared_from_this()), job] {
          self->finish(job, nullptr);
        });
    return;
  }
  auto self = std::static_pointer_cast<VTNativeSnapshotRenderer>(shared_from_this());
  if (!job->tracked && !job->masked) {
    phone::DispatchQueue::main().async([self, job] { self->finish(job, job->captured); });
    return;
  }
  phone::DispatchQueue::main().async([self, job] {
    try {
      timed(job->main, [&] {
        if (job->tracked) job->r2 = self->buildTree(job, job->m2, false);
      });
    } catch (...) {
      VTHelper::handleException(std::current_exception(), kClass, kTakeSnapshot);
    }
    self->snapshotQueue()->async([self, job] { self->composite(job); });
  });
}

void VTNativeSnapshotRenderer::composite(const std::shared_ptr<VTNativeSnapshotJob>& job) {
  phone::UIImageRef final;
  try {
    timed(job->queue, [&] {
      // Bounded wait for web answers, on the clock and in real time, so a stopped virtual clock
      // cannot hold the queue.
      const double realStart = now(), clockStart = phone::Clock::shared().mediaTime();
      std::vector<VTNativeOverlayRef> unanswered;
      for (;;) {
        {
          std::lock_guard lock(job->mutex);
          const bool waited = now() - realStart >= kWebAnswerWait ||
                              phone::Clock::shared().mediaTime() - clockStart >= kWebAnswerWait;
          if (job->processingWebviewOverlays.empty() || waited) {
            job->sealed = true;
            unanswered = job->processingWebviewOverlays;
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (const VTNativeOverlayRef& o : unanswered) o->isSensitive = true;

      // A sensitive view in both trees is masked once, over both of its positions.
      for (const auto& [key, b] : job->m2) {
        auto it = job->m1.find(key);
        if (it == job->m1.end()) continue;
        const VTNativeOverlayRef& a = it->second;
        if (!a || !b || !a->isSensitive || !b->isSensitive) continue;
        const phone::Rect u = a->globalFrame.unionWith(b->globalFrame);
        b->bounds =
            phone::Rect(b->bounds.origin.x, b->bounds.origin.y, std::max(b->bounds.size.width, u.size.width),
                        std::max(b->bounds.size.height, u.size.height));
        b->position.x += u.midX() - b->globalFrame.midX();
        b->position.y += u.midY() - b->globalFrame.midY();
        a->overlayHidden = true;
      }

      const VTSnapshotTransformation& t = job->transformation;
      phone::UIImageRef overlays = imageOfContext(job->frame, false, *framePool_, [&](phone::CGContext& ctx) {
        ctx.concatCTM(t.transform);
        if (job->r1) drawOverlay(*job->r1, ctx, job->outlineFirstResponder);
        if (job->r2) drawOverlay(*job->r2, ctx, job->outlineFirstResponder);
        drawCustomRecordingMaskInContext(ctx);
      });
      job->maskedAreas = maskedAreasOfJob(*job);
      // The captured frame is opaque and the same size: the masks go over its own pixels, with no third
      // frame to clear and copy it into.
      if (!job->capturedPixels.empty() &&
          drawIntoBuffer(job->frame, true, job->capturedPixels, false, [&](phone::CGContext& ctx) {
            const phone::Rect r(0, 0, t.rect.size.width, t.rect.size.height);
            if (overlays && overlays->CGImage()) ctx.drawImage(r, *overlays->CGImage());
          }))
        final = imageOfBuffer(job->frame, true, *framePool_, std::move(job->capturedPixels));
    });
  } catch (...) {
    VTHelper::handleException(std::current_exception(), kClass, kTakeSnapshot);
    final = nullptr;
  }
  auto self = std::static_pointer_cast<VTNativeSnapshotRenderer>(shared_from_this());
  phone::DispatchQueue::main().async([self, job, final] { self->finish(job, final); });
}

void VTNativeSnapshotRenderer::finish(const std::shared_ptr<VTNativeSnapshotJob>& job,
                                      phone::UIImageRef image) {
  const double start = now(), startCpu = threadCpuNow();
  VTHelper::guardedVoid(kClass, kTakeSnapshot, [&] {
    auto controller = VTRecordingState::shared();
    try {
      if (controller->hasBeenRecentMemoryWarning()) {
        controller->setIsRenderingSnapshot(false);
        return;
      }
      if (!image) {
        // Nothing reaches the writer, which would otherwise hand the flag back.
        controller->setIsRenderingSnapshot(false);
        if (job->completion) job->completion(nullptr);
        return;
      }
      const phone::Size size = job->transformation.rect.size;
      auto snapshot = std::make_shared<VTSnapshot>(image, 0, static_cast<std::int64_t>(size.width),
                                                   static_cast<std::int64_t>(size.height));
      snapshot->maskedAreas = std::move(job->maskedAreas);
      if (job->completion) job->completion(snapshot);
    } catch (...) {
      controller->setIsRenderingSnapshot(false);
      throw;
    }
  });
  job->main.wall += now() - start;
  job->main.cpu += threadCpuNow() - startCpu;
  std::lock_guard lock(timingsMutex_);
  lastTimings_ =
      Timings{job->main.wall, job->queue.wall, job->tracked || job->masked, job->main.cpu, job->queue.cpu};
}

}  // namespace vistrel
