#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/CGImage.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class UIImage;
using UIImageRef = std::shared_ptr<UIImage>;

// An immutable image object: a bitmap and its scale (pixels per point).
class UIImage : public Object {
  VT_RUNTIME_CLASS(UIImage, Object)

 public:
  UIImage(CGImageRef image, double scale) : image_(std::move(image)), scale_(scale > 0 ? scale : 1.0) {}

  // Null without a bitmap.
  static UIImageRef imageWithCGImage(CGImageRef image, double scale = 1.0);
  // PNG files; "name@2x.png" and "name@3x.png" carry their scale. Null when unreadable.
  static UIImageRef imageWithContentsOfFile(const std::string& path);
  static UIImageRef imageWithData(const Data& png, double scale = 1.0);

  const CGImageRef& CGImage() const { return image_; }
  double scale() const { return scale_; }
  // In points.
  Size size() const;

  // Draw into the current context (UIGraphicsGetCurrentContext); nothing happens without one.
  void drawInRect(const Rect& rect) const;
  void drawInRect(const Rect& rect, double alpha) const;
  void drawAtPoint(const Point& point) const;

 private:
  CGImageRef image_;
  double scale_;
};

// PNG bytes of the image's bitmap; empty for no image.
Data UIImagePNGRepresentation(const UIImageRef& image);

}  // namespace phone
