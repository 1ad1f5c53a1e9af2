#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/quartz/CALayer.h"
#include "platform/quartz/CALayerDisplayList.h"
#include "platform/uikit/UIView.h"
#include "src/capture/VTNativeRendererOverlay.h"
#include "src/capture/VTSnapshotRenderer.h"

namespace phone {
class WKWebView;
}

namespace vistrel {

struct VTNativeSnapshotJob;
class VTFrameBufferPool;

// The pixels of a snapshot's frames and the scale from canvas points to them. While a segment records,
// frames are drawn at the video's own size, so the writer converts them without scaling and no larger
// frame exists in between; otherwise at the uniform `scale`.
struct VTNativeFrameGeometry {
  std::size_t width = 0, height = 0;
  double sx = 1, sy = 1;
  // `video` is the active segment's video size (none: zero).
  static VTNativeFrameGeometry make(const phone::Size& canvas, double scale, const phone::Size& video);
};

// The renderer of real pixels: draws the main window on its snapshot queue and masks sensitive views,
// sensitive web elements and the host's recording mask before the frame leaves it.
//
// The pixels come from a display list of the window, copied on the main thread at the request in the
// same walk as the first overlay tree and drawn on the snapshot queue without the platform's tree
// lock: the main thread never waits for a snapshot, and host drawing code runs on the main thread.
// Masks come from overlay trees, light copies of the window's layer tree made on the main thread: one
// with the capture and one after it, so a sensitive view that moved meanwhile is masked over both
// positions. Web views report their sensitive elements through their script engine; a web view that
// has not answered 50 ms into compositing is masked whole. A screen with nothing to mask is captured at
// the screen's scale with no delay and no compositing; anything to mask makes the frame 1 point per
// pixel, which keeps compositing cheap.
//
// Hand-over: a job's trees and its list of unanswered web views are shared with the main thread (web
// answers) only until compositing begins; then the job is sealed under its lock, later answers are
// dropped (they would only reach trees that are not painted again), and the snapshot queue owns the
// trees alone.
class VTNativeSnapshotRenderer : public VTSnapshotRenderer {
  VT_RUNTIME_CLASS(VTNativeSnapshotRenderer, VTSnapshotRenderer)
 public:
  VTNativeSnapshotRenderer();
  ~VTNativeSnapshotRenderer() override;

  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                       Completion completion) override;

  // The view a layer belongs to: its delegate when that is a view, else its superlayer's view.
  static phone::UIViewRef viewForViewLayer(const phone::CALayerRef& layer);
  // The layer as on screen: its presentation copy while it animates (not for player layers).
  static phone::CALayerRef vtPresentationLayer(const phone::CALayerRef& layer);
  // Fully opaque layer with a fully opaque background.
  static bool isViewSolid(const phone::UIView& view);
  // Paints the host's recording-mask rectangles (window points) in the context's current space.
  static void drawCustomRecordingMaskInContext(phone::CGContext& ctx);

  // The script that lists the page's elements to mask: every ".vistrel-hide" element and every input
  // that is not a button, a submit input or ".vistrel-show", as [left, top, width, height].
  static const std::string& webElementsScript();

  // Where the last finished job spent its time: main-thread steps (tree builds, hand-overs, finish)
  // and snapshot-queue steps (capture, compositing, the wait for web answers included); wall time, and
  // the CPU time of the thread that ran them.
  struct Timings {
    double mainThreadSeconds = 0;
    double snapshotQueueSeconds = 0;
    bool composited = false;
    double mainThreadCpuSeconds = 0;
    double snapshotQueueCpuSeconds = 0;
  };
  Timings lastTimings() const;

 private:
  void overlaysForWebView(const std::shared_ptr<phone::WKWebView>& webView, const VTNativeOverlayRef& overlay,
                          const std::shared_ptr<VTNativeSnapshotJob>& job);
  // The overlay tree of the window, and with `withDisplayList` the job's display list, in one walk.
  VTNativeOverlayRef buildTree(const std::shared_ptr<VTNativeSnapshotJob>& job, VTNativeOverlayMap& map,
                               bool withDisplayList);
  void capture(const std::shared_ptr<VTNativeSnapshotJob>& job);
  void composite(const std::shared_ptr<VTNativeSnapshotJob>& job);
  void finish(const std::shared_ptr<VTNativeSnapshotJob>& job, phone::UIImageRef image);

  // Text layouts of unchanged labels, from frame to frame; the snapshot queue's alone.
  phone::CALayerDrawCache drawCache_;
  // Frames and the compositing layers are drawn into reused buffers.
  std::shared_ptr<VTFrameBufferPool> framePool_;
  mutable std::mutex timingsMutex_;
  Timings lastTimings_;
};

}  // namespace vistrel
