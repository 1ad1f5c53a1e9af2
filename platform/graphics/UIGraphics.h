#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"

namespace phone {

// Image contexts and the per-thread stack of current contexts. Sizes are in points; a scale of 0
// means the main screen's scale (UIGraphicsDefaultScale).
void UIGraphicsBeginImageContextWithOptions(const Size& size, bool opaque, double scale);
void UIGraphicsBeginImageContext(const Size& size);  // transparent, scale 1
// The image of the innermost image context; null when there is none.
UIImageRef UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();
CGContextRef UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(CGContextRef ctx);
void UIGraphicsPopContext();
// Pushes a context for a scope and pops it however the scope ends.
class UIGraphicsContextScope {
 public:
  explicit UIGraphicsContextScope(CGContextRef ctx) { UIGraphicsPushContext(std::move(ctx)); }
  ~UIGraphicsContextScope() { UIGraphicsPopContext(); }
  UIGraphicsContextScope(const UIGraphicsContextScope&) = delete;
  UIGraphicsContextScope& operator=(const UIGraphicsContextScope&) = delete;
};

// Scale used for a requested scale of 0; the screen sets it (3 until then).
double UIGraphicsDefaultScale();
void UIGraphicsSetDefaultScale(double scale);

// Pixel size of an image context of `size` points at `scale`: rounded up, at least 1 pixel.
std::size_t UIGraphicsPixelExtent(double points, double scale);

struct UIGraphicsImageRendererFormat {
  double scale = 0;  // 0: the main screen's scale
  bool opaque = false;

  static UIGraphicsImageRendererFormat defaultFormat() { return {}; }
};

class UIGraphicsImageRendererContext {
 public:
  explicit UIGraphicsImageRendererContext(CGContextRef ctx) : ctx_(std::move(ctx)) {}
  phone::CGContext& CGContext() const { return *ctx_; }
  const CGContextRef& context() const { return ctx_; }
  UIImageRef currentImage() const;
  void fillRect(const Rect& r) const { ctx_->fillRect(r); }

 private:
  CGContextRef ctx_;
};

// Makes images of one size and format; each image gets a fresh context, current while the actions run.
class UIGraphicsImageRenderer {
 public:
  explicit UIGraphicsImageRenderer(Size size, UIGraphicsImageRendererFormat format = {});
  const Size& size() const { return size_; }
  const UIGraphicsImageRendererFormat& format() const { return format_; }
  // Null for an empty size.
  UIImageRef imageWithActions(const std::function<void(UIGraphicsImageRendererContext&)>& actions) const;

 private:
  Size size_;
  UIGraphicsImageRendererFormat format_;
};

}  // namespace phone
