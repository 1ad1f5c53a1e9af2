/*
 * Pairs a bitmap with its scale and draws it into the calling thread's current context. The
 * factories decode PNG input and meet in imageWithCGImage, which turns a null bitmap into a null
 * image. The drawing calls all end in the overload that takes an alpha.
 */
#include "platform/graphics/UIImage.h"

#include "platform/graphics/UIGraphics.h"

namespace phone {

UIImageRef UIImage::imageWithCGImage(CGImageRef image, double scale) {
  if (!image) return nullptr;
  return std::make_shared<UIImage>(std::move(image), scale);
}

UIImageRef UIImage::imageWithContentsOfFile(const std::string& path) {
  double scale = 1.0;
  std::size_t dot = path.rfind('.');
  std::string stem = path.substr(0, dot == std::string::npos ? path.size() : dot);
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) scale = 2.0;
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) scale = 3.0;
  return imageWithCGImage(phone::CGImage::createWithPNGFile(path), scale);
}

UIImageRef UIImage::imageWithData(const Data& png, double scale) {
  return imageWithCGImage(phone::CGImage::createWithPNGData(png), scale);
}

Size UIImage::size() const {
  if (!image_) return {};
  return Size{image_->width() / scale_, image_->height() / scale_};
}

void UIImage::drawInRect(const Rect& rect) const {
  drawInRect(rect, 1.0);
}

void UIImage::drawInRect(const Rect& rect, double alpha) const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx || !image_) return;
  ctx->saveGState();
  // Multiplies with the alpha already set: 0.5 inside a context at 0.5 draws at 0.25.
  ctx->setAlpha(ctx->alpha() * alpha);
  ctx->drawImage(rect, *image_);
  ctx->restoreGState();
}

void UIImage::drawAtPoint(const Point& point) const {
  drawInRect(Rect(point, size()));
}

Data UIImagePNGRepresentation(const UIImageRef& image) {
  if (!image || !image->CGImage()) return {};
  return image->CGImage()->PNGRepresentation();
}

}  // namespace phone
