/*
 * Draws the gray placeholder image once and serves it through a single shared frame that stands in
 * wherever nothing is rendered. Building that frame pulls in the image, and both are
 * function-local statics, so the first call creates them, even with several threads calling.
 */
#include "src/core/VTSnapshot.h"

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

namespace vistrel {

VTNoRenderingSnapshot::VTNoRenderingSnapshot() {
  image = sharedImage();
}

std::shared_ptr<VTNoRenderingSnapshot> VTNoRenderingSnapshot::shared() {
  static const std::shared_ptr<VTNoRenderingSnapshot> snapshot = std::make_shared<VTNoRenderingSnapshot>();
  return snapshot;
}

phone::UIImageRef VTNoRenderingSnapshot::sharedImage() {
  static const phone::UIImageRef image = [] {
    phone::UIGraphicsBeginImageContextWithOptions(phone::Size{1, 1}, false,
                                                  phone::UIScreen::mainScreen().scale());
    phone::UIImageRef made;
    // Without a context the image stays null, and the static keeps that result for the rest of the
    // process.
    if (phone::CGContextRef ctx = phone::UIGraphicsGetCurrentContext()) {
      ctx->setFillColor(phone::UIColor::grayColor()->CGColor());
      ctx->fillRect(phone::Rect{0, 0, 1, 1});
      made = phone::UIGraphicsGetImageFromCurrentImageContext();
    }
    phone::UIGraphicsEndImageContext();
    return made;
  }();
  return image;
}

}  // namespace vistrel
