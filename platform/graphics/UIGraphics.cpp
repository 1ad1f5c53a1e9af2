/*
 * Keeps a stack of drawing contexts for each thread and turns bitmap contexts into images. Begin
 * and End manage image entries, Push and Pop manage plain ones, and drawing code uses whichever
 * entry is on top. The renderer skips Begin and End: it makes its own context, pushes it while the
 * actions run, then takes the image from it. Only the default scale is shared between threads, as
 * an atomic.
 */
#include "platform/graphics/UIGraphics.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace phone {

namespace {

struct Entry {
  CGContextRef ctx;
  bool imageContext;
};

std::vector<Entry>& stack() {
  thread_local std::vector<Entry> s;
  return s;
}

std::atomic<double> gDefaultScale{3.0};

double resolveScale(double scale) {
  return scale > 0 && std::isfinite(scale) ? scale : UIGraphicsDefaultScale();
}

CGContextRef makeContext(const Size& size, bool opaque, double scale) {
  scale = resolveScale(scale);
  // Written as !(x > 0) so that NaN is rejected along with zero and negative sizes.
  if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
    return nullptr;
  return CGContext::createBitmap(UIGraphicsPixelExtent(size.width, scale),
                                 UIGraphicsPixelExtent(size.height, scale), scale, opaque);
}

}  // namespace

std::size_t UIGraphicsPixelExtent(double points, double scale) {
  // The small subtraction keeps floating-point noise from adding a pixel: a product of
  // 300.0000000001 gives 300, while 100.5 still gives 101.
  double px = std::ceil(points * scale - 1e-6);
  return px < 1 ? 1 : static_cast<std::size_t>(px);
}

double UIGraphicsDefaultScale() {
  return gDefaultScale.load();
}
void UIGraphicsSetDefaultScale(double scale) {
  if (scale > 0 && std::isfinite(scale)) gDefaultScale.store(scale);
}

void UIGraphicsBeginImageContextWithOptions(const Size& size, bool opaque, double scale) {
  // The platform pushes even for an invalid size so that Begin/End stay paired; it just draws nowhere.
  stack().push_back({makeContext(size, opaque, scale), true});
}

void UIGraphicsBeginImageContext(const Size& size) {
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
}

UIImageRef UIGraphicsGetImageFromCurrentImageContext() {
  auto& s = stack();
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (!it->imageContext) continue;
    // An image context begun with an invalid size answers null here; the search doesn't go on to
    // an outer one.
    if (!it->ctx) return nullptr;
    return UIImage::imageWithCGImage(it->ctx->makeImage(), it->ctx->scale());
  }
  return nullptr;
}

void UIGraphicsEndImageContext() {
  auto& s = stack();
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (it->imageContext) {
      // A reverse iterator's base() points one past its element, so it is advanced first to erase
      // this very entry. Plain contexts pushed above it stay on the stack.
      s.erase(std::next(it).base());
      return;
    }
  }
}

CGContextRef UIGraphicsGetCurrentContext() {
  auto& s = stack();
  return s.empty() ? nullptr : s.back().ctx;
}

void UIGraphicsPushContext(CGContextRef ctx) {
  stack().push_back({std::move(ctx), false});
}

void UIGraphicsPopContext() {
  auto& s = stack();
  // With an image context on top this does nothing, so a surplus Pop can't break a Begin/End pair.
  if (!s.empty() && !s.back().imageContext) s.pop_back();
}

UIImageRef UIGraphicsImageRendererContext::currentImage() const {
  return UIImage::imageWithCGImage(ctx_->makeImage(), ctx_->scale());
}

UIGraphicsImageRenderer::UIGraphicsImageRenderer(Size size, UIGraphicsImageRendererFormat format)
    : size_(size), format_(format) {}

UIImageRef UIGraphicsImageRenderer::imageWithActions(
    const std::function<void(UIGraphicsImageRendererContext&)>& actions) const {
  CGContextRef ctx = makeContext(size_, format_.opaque, format_.scale);
  if (!ctx) return nullptr;
  UIGraphicsImageRendererContext rc(ctx);
  UIGraphicsPushContext(ctx);
  // The context leaves the stack even when the actions throw.
  struct Pop {
    ~Pop() { UIGraphicsPopContext(); }
  } pop;
  if (actions) actions(rc);
  return UIImage::imageWithCGImage(ctx->makeImage(), ctx->scale());
}

}  // namespace phone
