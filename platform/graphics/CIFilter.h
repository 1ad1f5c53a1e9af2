#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/CIImage.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

inline constexpr const char* kCIInputImageKey = "inputImage";
inline constexpr const char* kCIInputExtentKey = "inputExtent";

class CIFilter;
using CIFilterRef = std::shared_ptr<CIFilter>;

// Image filters by name. The platform has "CIAreaAverage": the mean colour of the input image over
// the input extent (a CIVector rect, the whole image when unset), as a 1 x 1 image.
class CIFilter : public Object {
  VT_RUNTIME_CLASS(CIFilter, Object)

 public:
  // Null for a name the platform does not have.
  static CIFilterRef filterWithName(const std::string& name);

  const std::string& name() const { return name_; }
  // Known keys: kCIInputImageKey (a CIImage), kCIInputExtentKey (a CIVector); others are kept only.
  void setValue(const Value& value, const std::string& key) { values_.set(Value(key), value); }
  const Value& valueForKey(const std::string& key) const { return values_.get(Value(key)); }
  // Null without a usable input.
  CIImageRef outputImage() const;

 private:
  explicit CIFilter(std::string name) : name_(std::move(name)) {}
  std::string name_;
  Dictionary values_;
};

// Renders filter output into bitmaps.
class CIContext : public Object {
  VT_RUNTIME_CLASS(CIContext, Object)

 public:
  static std::shared_ptr<CIContext> context() { return std::make_shared<CIContext>(); }
  // The part `fromRect` (filter space) of the image; null when they do not meet.
  CGImageRef createCGImage(const CIImage& image, const Rect& fromRect) const;
};

}  // namespace phone
