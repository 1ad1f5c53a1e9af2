/*
 * Runs the area average filter on a small two-colour bitmap and reads back the single pixel it
 * yields. Values are set by key on the filter, and the result is then asked for through
 * outputImage. Inputs that are absent or of the wrong type show up as a null output, not as an
 * error.
 */
#include "platform/graphics/CIFilter.h"

#include <gtest/gtest.h>

#include "PixelTestSupport.h"
#include "platform/graphics/CGContext.h"

namespace phone {
namespace {

using testing_support::colorNear;

TEST(CIFilterTest, AreaAverageGivesTheMeanColourAsOnePixel) {
  // Top half green, bottom half red.
  auto ctx = CGContext::createBitmap(4, 4);
  ctx->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  ctx->fillRect(Rect(0, 0, 4, 2));
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->fillRect(Rect(0, 2, 4, 2));
  auto input = CIImage::imageWithCGImage(ctx->makeImage());

  auto filter = CIFilter::filterWithName("CIAreaAverage");
  ASSERT_TRUE(filter);
  filter->setValue(Value(input), kCIInputImageKey);
  filter->setValue(Value(CIVector::vectorWithCGRect(input->extent())), kCIInputExtentKey);
  auto out = filter->outputImage();
  ASSERT_TRUE(out);
  auto pixel = CIContext::context()->createCGImage(*out, Rect(0, 0, 1, 1));
  ASSERT_TRUE(pixel);
  EXPECT_EQ(pixel->width(), 1u);
  // Eight green and eight red pixels give 0.5 in both channels.
  EXPECT_TRUE(colorNear(pixel->colorAt(0, 0), {0.5, 0.5, 0, 1}));

  // Filter space is y-up: the lower half of the extent is the red bottom rows.
  filter->setValue(Value(CIVector::vectorWithCGRect(Rect(0, 0, 4, 2))), kCIInputExtentKey);
  // The same filter object is used again: a new extent takes effect at the next outputImage call.
  EXPECT_TRUE(colorNear(filter->outputImage()->bitmap()->colorAt(0, 0), {1, 0, 0, 1}));
}

TEST(CIFilterTest, UnknownNamesAndMissingInputGiveNothing) {
  EXPECT_FALSE(CIFilter::filterWithName("CIGaussianBlur"));
  auto filter = CIFilter::filterWithName("CIAreaAverage");
  EXPECT_FALSE(filter->outputImage());
  // A number is not an image, so it counts the same as no input at all.
  filter->setValue(Value(1), kCIInputImageKey);
  EXPECT_FALSE(filter->outputImage());
}

}  // namespace
}  // namespace phone
