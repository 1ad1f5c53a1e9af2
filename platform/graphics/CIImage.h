#pragma once

#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/CGImage.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class CIImage;
using CIImageRef = std::shared_ptr<CIImage>;

// An image for the image filters: a bitmap whose extent is in image-filter space (pixels, origin at
// the bottom left, y up).
class CIImage : public Object {
  VT_RUNTIME_CLASS(CIImage, Object)

 public:
  explicit CIImage(CGImageRef image) : image_(std::move(image)) {}
  // Null without a bitmap.
  static CIImageRef imageWithCGImage(CGImageRef image);

  Rect extent() const;
  const CGImageRef& bitmap() const { return image_; }

 private:
  CGImageRef image_;
};

// Four numbers for filter parameters; a rect is (x, y, width, height).
class CIVector : public Object {
  VT_RUNTIME_CLASS(CIVector, Object)

 public:
  CIVector(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}
  static std::shared_ptr<CIVector> vectorWithCGRect(const Rect& r) {
    return std::make_shared<CIVector>(r.minX(), r.minY(), r.width(), r.height());
  }
  Rect CGRectValue() const { return Rect(x, y, z, w); }
  double x, y, z, w;
};

}  // namespace phone
