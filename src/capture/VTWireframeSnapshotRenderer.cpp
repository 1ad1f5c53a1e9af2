/*
 * Turns the shape layers of a screen wireframe into a bitmap snapshot away from the caller's
 * thread. takeSnapshotWithScreenWireframe reads the orientation and the tracking mask first,
 * renders on the snapshot queue, then returns to the main queue to build the snapshot and call the
 * completion. The image and its masked areas come from the same transformation, so their
 * coordinates agree. The shared "is rendering" flag is raised before the work is queued and
 * lowered here only when no image results or something throws.
 */
#include "src/capture/VTWireframeSnapshotRenderer.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CAShapeLayer.h"
#include "src/capture/VTFrameBufferPool.h"
#include "src/core/VTEventType.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeColors.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTWireframeSnapshotRenderer";
}

VTWireframeSnapshotRenderer::VTWireframeSnapshotRenderer()
    : framePool_(std::make_shared<VTFrameBufferPool>()) {}
VTWireframeSnapshotRenderer::~VTWireframeSnapshotRenderer() = default;

phone::UIColorRef VTWireframeSnapshotRenderer::responderColor() {
  return VTWireframeColors::vtResponderColor();
}

phone::UIImageRef VTWireframeSnapshotRenderer::imageFromScreenWireframe(
    const VTScreenWireframe& screenWireframe, const VTSnapshotTransformation& transformation,
    bool outlineFirstResponder, VTFrameBufferPool* pool) {
  return VTHelper::guarded(
      kClass, "imageFromScreenWireframe:snapshotTransformation:", [&]() -> phone::UIImageRef {
        // The root is a temporary parent that lets one render call draw all the layers. Its scale
        // of 1.0 matches the bitmap context and the final image, so one unit is one pixel.
        auto root = phone::CALayer::layer();
        root->setContentsScale(1.0);
        for (const VTViewWireframeRef& wireframe : screenWireframe.enumerator()) {
          if (!wireframe || !wireframe->shapeLayer) continue;
          // Frames stay in screen coordinates here; the context's transform turns them upright
          // later. Sublayers draw in the order they are added, so the enumeration order decides
          // what covers what, and an outline lies above its own wireframe.
          wireframe->shapeLayer->setFrame(wireframe->frame);
          root->addSublayer(wireframe->shapeLayer);
          if (wireframe->isFirstResponder && outlineFirstResponder) {
            auto outline = phone::CAShapeLayer::layer();
            outline->setFrame(wireframe->frame);
            // Without a fill only the border is drawn, which leaves the wireframe underneath
            // visible.
            outline->setFillColor(std::nullopt);
            outline->setBorderColor(responderColor()->CGColor());
            outline->setBorderWidth(5.0);
            outline->setCornerRadius(3.0);
            root->addSublayer(outline);
          }
        }
        const phone::Rect& rect = transformation.rect;
        // The negated comparisons also reject NaN, which a plain `<= 0` test would let through.
        if (!(rect.size.width > 0) || !(rect.size.height > 0)) return nullptr;
        const std::size_t width = phone::UIGraphicsPixelExtent(rect.size.width, 1.0);
        const std::size_t height = phone::UIGraphicsPixelExtent(rect.size.height, 1.0);
        // Zero extents and sides above 32768 pixels are refused before the buffer is sized, which
        // bounds the allocation. A canvas 390 wide and 844 high has a stride of 1560 and needs
        // 1,316,640 bytes.
        if (!width || !height || width > (1 << 15) || height > (1 << 15)) return nullptr;
        const std::size_t stride = width * 4;
        std::vector<std::uint8_t> buffer =
            pool ? pool->acquire(stride * height) : std::vector<std::uint8_t>(stride * height);
        phone::CGContextRef ctx =
            phone::CGContext::createBitmap(buffer.data(), width, height, stride, true, 1.0);
        if (!ctx) return nullptr;
        // A reused buffer holds the last frame, also where the turned canvas does not reach.
        ctx->clearRect(phone::Rect(0, 0, static_cast<double>(width), static_cast<double>(height)));
        ctx->setLineWidth(1.0);
        // From here on drawing is in screen coordinates, so the clear of `rect` below goes through
        // the transform, unlike the clear of the whole bitmap above.
        ctx->concatCTM(transformation.transform);
        ctx->clearRect(rect);
        // Drawing code that asks for the current context finds this one.
        {
          const phone::UIGraphicsContextScope current(ctx);
          root->renderInContext(*ctx);
        }
        ctx->data();  // flushes the drawing into the buffer
        // The context draws into the buffer's memory, so it must be flushed and released before
        // the buffer is moved into the image.
        ctx.reset();
        phone::CGImageRef pixels =
            phone::CGImage::createWithBuffer(std::move(buffer), width, height, stride, true,
                                             pool ? pool->recycler() : phone::CGImage::BufferRecycler());
        phone::UIImageRef image = pixels ? phone::UIImage::imageWithCGImage(pixels, 1.0) : nullptr;
        // The layers stay cached on their views; the root must not keep them.
        for (const auto& sublayer : root->sublayers()) sublayer->removeFromSuperlayer();
        return image;
      });
}

// Maps each masked frame as the drawing does and clips it to a canvas starting at 0,0. With an
// identity transform and a 100 by 200 canvas, a frame at (90, 10) sized 30 by 20 becomes (90, 10)
// sized 10 by 20. Frames wholly outside are dropped, as are wireframes without a shape layer,
// which are not drawn either.
std::vector<phone::Rect> VTWireframeSnapshotRenderer::maskedAreasOfScreenWireframe(
    const VTScreenWireframe& screenWireframe, const VTSnapshotTransformation& transformation) {
  std::vector<phone::Rect> areas;
  const phone::Rect canvas(0, 0, transformation.rect.size.width, transformation.rect.size.height);
  for (const VTViewWireframeRef& wireframe : screenWireframe.enumerator()) {
    if (!wireframe || !wireframe->masked || !wireframe->shapeLayer) continue;
    const phone::Rect box = transformation.transform.apply(wireframe->frame).intersection(canvas);
    if (!box.isEmpty()) areas.push_back(box);
  }
  return areas;
}

void VTWireframeSnapshotRenderer::takeSnapshotWithScreenWireframe(
    const std::shared_ptr<VTScreenWireframe>& screenWireframe, Completion completion) {
  auto controller = VTRecordingState::shared();
  controller->setIsRenderingSnapshot(true);
  VTSnapshotTransformation transformation = transformationForCurrentInterfaceOrientation();
  // Read here: the tracking mask belongs to the main thread.
  bool outline = controller->shouldTrackEventType(VTEventTypeFocus);
  // The queued block holds this reference, so the renderer and its frame pool outlive the
  // rendering. The renderer must therefore be owned by a shared pointer.
  auto self = std::static_pointer_cast<VTWireframeSnapshotRenderer>(shared_from_this());
  snapshotQueue()->async(
      [self, screenWireframe, transformation, outline, completion = std::move(completion)] {
        phone::UIImageRef image;
        std::vector<phone::Rect> masked;
        // Without a wireframe the image stays null and the main-queue block takes its failure
        // path, so the completion is still called.
        if (screenWireframe) {
          image = imageFromScreenWireframe(*screenWireframe, transformation, outline, self->framePool_.get());
          if (image)
            masked = VTHelper::guarded(
                kClass, "imageFromScreenWireframe:snapshotTransformation:",
                [&] { return maskedAreasOfScreenWireframe(*screenWireframe, transformation); },
                std::vector<phone::Rect>());
        }
        phone::DispatchQueue::main().async(
            [image, transformation, completion, masked = std::move(masked)]() mutable {
              VTHelper::guardedVoid(kClass, "takeSnapshotWithScreenWireframe:completion:", [&] {
                try {
                  if (!image) {
                    // Lowered before the completion runs: a completion that starts the next
                    // snapshot raises the flag again, and lowering it afterwards would undo that.
                    VTRecordingState::shared()->setIsRenderingSnapshot(false);
                    if (completion) completion(nullptr);
                    return;
                  }
                  auto snapshot = std::make_shared<VTSnapshot>(
                      image, 2, static_cast<std::int64_t>(transformation.rect.size.width),
                      static_cast<std::int64_t>(transformation.rect.size.height));
                  snapshot->maskedAreas = std::move(masked);
                  if (completion) completion(snapshot);
                } catch (...) {
                  // Also reached when the completion itself throws. The flag is lowered first,
                  // then the exception goes on to the surrounding guard.
                  VTRecordingState::shared()->setIsRenderingSnapshot(false);
                  throw;
                }
              });
            });
      });
}

}  // namespace vistrel
