/*
 * Runs a filter over the bitmap of its input image and cuts bitmaps out of filter images, flipping
 * rects from y-up filter space to top-down bitmap rows.
 */
#include "platform/graphics/CIFilter.h"

namespace phone {

namespace {

// Filter space has y up from the bottom; bitmaps have row 0 at the top.
Rect toPixels(const Rect& r, double imageHeight) {
  // The rect's upper edge becomes its first row: in an image 100 high, y 10 with height 20 gives
  // 100 - 30 = row 70.
  return Rect(r.minX(), imageHeight - r.maxY(), r.width(), r.height());
}

}  // namespace

CIFilterRef CIFilter::filterWithName(const std::string& name) {
  if (name != "CIAreaAverage") return nullptr;
  return CIFilterRef(new CIFilter(name));
}

CIImageRef CIFilter::outputImage() const {
  auto input = valueForKey(kCIInputImageKey).objectAs<CIImage>();
  if (!input || !input->bitmap()) return nullptr;
  Rect extent = input->extent();
  // Without a vector under the extent key, the whole image is averaged.
  if (auto v = valueForKey(kCIInputExtentKey).objectAs<CIVector>()) extent = v->CGRectValue();
  return CIImage::imageWithCGImage(
      input->bitmap()->createAreaAverage(toPixels(extent, static_cast<double>(input->bitmap()->height()))));
}

CGImageRef CIContext::createCGImage(const CIImage& image, const Rect& fromRect) const {
  if (!image.bitmap()) return nullptr;
  // Clipping comes first, so the crop stays inside the image.
  Rect r = fromRect.intersection(image.extent());
  if (r.isNull() || r.isEmpty()) return nullptr;
  return image.bitmap()->createWithImageInRect(toPixels(r, static_cast<double>(image.bitmap()->height())));
}

}  // namespace phone
