/*
 * Reduces an image to one pixel of its average colour on a background queue and keeps the result
 * attached to the image object. The first request finds neither a result nor an in-progress mark,
 * so it sets the mark, queues the work and answers null. Requests made while the work runs get
 * null too, and once the bitmap is stored later ones get it at once.
 */
#include "src/wireframe/VTImageAverageColor.h"

#include "platform/graphics/CIFilter.h"
#include "platform/graphics/CIImage.h"
#include "platform/runtime/AssociatedObjects.h"
#include "src/core/VTHelper.h"
#include "src/wireframe/VTWireframeHost.h"

namespace vistrel {

namespace {

const char kAverageKey[] = "vtCachedCGImageRepresentation";
const char kInProgressKey[] = "__vistrel_average_colour_in_progress__";

// Bitmaps are not run-time objects; this carries one as an attachment.
class AverageColourImage : public phone::Object {
 public:
  explicit AverageColourImage(phone::CGImageRef image) : image(std::move(image)) {}
  std::string className() const override { return "VTAverageColourImage"; }
  phone::CGImageRef image;
};

// Null when the input, the filter or its output is missing; the caller then stores nothing.
phone::CGImageRef computeAverage(const phone::UIImage& image) {
  auto input = phone::CIImage::imageWithCGImage(image.CGImage());
  auto filter = phone::CIFilter::filterWithName("CIAreaAverage");
  if (!input || !filter) return nullptr;
  filter->setValue(phone::Value(input), phone::kCIInputImageKey);
  filter->setValue(phone::Value(phone::CIVector::vectorWithCGRect(input->extent())),
                   phone::kCIInputExtentKey);
  auto output = filter->outputImage();
  if (!output) return nullptr;
  // Making a CIContext is costly, so one serves all images.
  static const std::shared_ptr<phone::CIContext> context = phone::CIContext::context();
  // CIAreaAverage gives a single pixel at the origin, hence the 1 x 1 rect.
  return context->createCGImage(*output, phone::Rect(0, 0, 1, 1));
}

}  // namespace

phone::DispatchQueue& VTImageAverageColor::queue() {
  // The pointer is never deleted, so the queue is not torn down with other statics at exit.
  static std::shared_ptr<phone::DispatchQueue>* q =
      new std::shared_ptr<phone::DispatchQueue>(phone::DispatchQueue::create(
          "com.Vistel.Vistrel.AverageColoursQueue", phone::QualityOfService::Default));
  return **q;
}

phone::CGImageRef VTImageAverageColor::averageColorImage(const phone::UIImageRef& image) {
  if (!image) return nullptr;
  if (auto cached = phone::objc_getAssociatedObject(image.get(), kAverageKey).objectAs<AverageColourImage>())
    return cached->image;
  // Without this mark, each snapshot taken during the work would queue the same image again.
  if (phone::objc_getAssociatedObject(image.get(), kInProgressKey).boolValue()) return nullptr;
  phone::objc_setAssociatedObject(image.get(), kInProgressKey, phone::Value(true),
                                  phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  // Queued work must not keep an image alive that the app has let go.
  std::weak_ptr<phone::UIImage> weak = image;
  queue().async([weak] {
    phone::CGImageRef average = VTHelper::guarded(
        "UIImage", "averageColorImage",
        [&]() -> phone::CGImageRef {
          auto strong = weak.lock();
          return strong ? computeAverage(*strong) : nullptr;
        },
        phone::CGImageRef());
    // A released image ends it quietly.
    auto strong = weak.lock();
    if (!strong) return;
    if (average)
      phone::objc_setAssociatedObject(strong.get(), kAverageKey,
                                      phone::Value(std::make_shared<AverageColourImage>(average)),
                                      phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    // Cleared either way, so a failed computation is tried again on a later snapshot.
    phone::objc_setAssociatedObject(strong.get(), kInProgressKey, phone::Value(),
                                    phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    // Comes after the average is stored, so a snapshot that follows finds it.
    if (average) VTWireframeHost::screenChanged();
  });
  return nullptr;
}

}  // namespace vistrel
