/*
 * Wraps a bitmap as a filter image whose extent starts at the origin and is the bitmap's pixel
 * size.
 */
#include "platform/graphics/CIImage.h"

namespace phone {

CIImageRef CIImage::imageWithCGImage(CGImageRef image) {
  if (!image) return nullptr;
  return std::make_shared<CIImage>(std::move(image));
}

Rect CIImage::extent() const {
  if (!image_) return Rect::null();
  return Rect(0, 0, static_cast<double>(image_->width()), static_cast<double>(image_->height()));
}

}  // namespace phone
