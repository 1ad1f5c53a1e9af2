/*
 * Draws small bitmaps with known colours and checks what comes back after encoding, cropping,
 * averaging and redrawing. One helper paints a 4 by 2 pixel image, red on the left and blue on the
 * right, and the expected pixels follow from that layout. The UIGraphics tests rely on a stack of
 * current contexts: begin pushes one, the image is taken while it is current, and end pops it.
 * Sizes are given in points and multiplied by the scale to get pixels.
 */
#include "platform/graphics/CGImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PixelTestSupport.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"

namespace phone {
namespace {

using testing_support::colorNear;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable string
    // that ends with them.
    std::string tmpl = ::testing::TempDir() + "/vt_graphics_XXXXXX";
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Columns 0 and 1 are red, columns 2 and 3 are blue. The translucent flag halves the alpha of the
// red half only, so the two halves can test different alphas.
CGImageRef halfRedHalfBlue(bool translucent = false) {
  auto ctx = CGContext::createBitmap(4, 2);
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, translucent ? 0.5 : 1));
  ctx->fillRect(Rect(0, 0, 2, 2));
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->fillRect(Rect(2, 0, 2, 2));
  return ctx->makeImage();
}

TEST(CGImageTest, PngRoundTripKeepsPixelsAndScaleSuffix) {
  TempDir dir;
  auto img = halfRedHalfBlue(true);
  ASSERT_TRUE(img->writePNG(dir.file("pic@2x.png")));
  auto back = UIImage::imageWithContentsOfFile(dir.file("pic@2x.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scale(), 2.0);
  // The @2x in the file name sets the scale to 2, so 4 by 2 pixels become 2 by 1 points.
  EXPECT_EQ(back->size(), (Size{2, 1}));
  EXPECT_EQ(back->CGImage()->pixelAt(0, 0), img->pixelAt(0, 0));
  EXPECT_EQ(back->CGImage()->pixelAt(3, 1), img->pixelAt(3, 1));
  // Red is still 1 at alpha 0.5, so colorAt gives the colour without alpha multiplied in.
  EXPECT_TRUE(colorNear(back->CGImage()->colorAt(0, 0), {1, 0, 0, 0.5}));

  auto fromData = UIImage::imageWithData(UIImagePNGRepresentation(back));
  ASSERT_TRUE(fromData);
  EXPECT_EQ(fromData->CGImage()->pixelAt(3, 0), img->pixelAt(3, 0));
}

TEST(CGImageTest, UnreadableInputGivesNoImage) {
  TempDir dir;
  EXPECT_FALSE(UIImage::imageWithContentsOfFile(dir.file("missing.png")));
  EXPECT_FALSE(UIImage::imageWithData(Data{1, 2, 3}));
  Data truncated = halfRedHalfBlue()->PNGRepresentation();
  // The first half still begins with the PNG signature but lacks the end of the data, so this gets
  // further into decoding than plain junk does.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(CGImage::createWithPNGData(truncated));
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir.file("junk.png")) << "not a png";
  EXPECT_FALSE(UIImage::imageWithContentsOfFile(dir.file("junk.png")));
  EXPECT_FALSE(UIImage::imageWithCGImage(nullptr));
}

TEST(CGImageTest, AreaAverageOfARegion) {
  auto img = halfRedHalfBlue();
  auto all = img->createAreaAverage(Rect(0, 0, 4, 2));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->width(), 1u);
  // Four red and four blue pixels average to half red and half blue.
  EXPECT_TRUE(colorNear(all->colorAt(0, 0), {0.5, 0, 0.5, 1}));
  EXPECT_TRUE(colorNear(img->createAreaAverage(Rect(2, 0, 10, 10))->colorAt(0, 0), {0, 0, 1, 1}));  // clipped
  // A region that misses the image has no pixels to average, so the result is null rather than a
  // blank pixel.
  EXPECT_FALSE(img->createAreaAverage(Rect(10, 10, 2, 2)));
  EXPECT_FALSE(img->createAreaAverage(Rect::null()));
}

TEST(CGImageTest, CropKeepsTheRegion) {
  auto img = halfRedHalfBlue();
  auto right = img->createWithImageInRect(Rect(2, 0, 2, 2));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->width(), 2u);
  // The crop has its own origin: its pixel (0, 0) is the source's pixel (2, 0).
  EXPECT_TRUE(colorNear(right->colorAt(0, 0), {0, 0, 1, 1}));
  EXPECT_FALSE(img->createWithImageInRect(Rect(8, 8, 1, 1)));
}

TEST(UIGraphicsTest, ImageContextHasPointSizeScaleAndOpacity) {
  UIGraphicsBeginImageContextWithOptions(Size{10, 5}, true, 3.0);
  auto ctx = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->width(), 30u);
  EXPECT_EQ(ctx->height(), 15u);
  ctx->setFillColor(UIColor::whiteColor()->CGColor());
  // Five points at scale 3 paint pixel columns 0 to 14. Column 29 stays unpainted and reads as
  // solid black, because the context was made opaque.
  ctx->fillRect(Rect(0, 0, 5, 5));
  // The image has to be taken before the context ends; with no current context this call returns
  // null.
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 3.0);
  EXPECT_EQ(image->size(), (Size{10, 5}));
  EXPECT_TRUE(image->CGImage()->isOpaque());
  EXPECT_TRUE(colorNear(image->CGImage()->colorAt(29, 0), {0, 0, 0, 1}));
  EXPECT_TRUE(colorNear(image->CGImage()->colorAt(0, 0), {1, 1, 1, 1}));
}

TEST(UIGraphicsTest, ScaleZeroUsesTheScreenScaleAndNestedContextsUnwind) {
  UIGraphicsBeginImageContextWithOptions(Size{2, 2}, false, 0);
  auto outer = UIGraphicsGetCurrentContext();
  EXPECT_EQ(outer->scale(), UIGraphicsDefaultScale());
  UIGraphicsBeginImageContextWithOptions(Size{1, 1}, false, 1);
  EXPECT_NE(UIGraphicsGetCurrentContext(), outer);
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
  UIGraphicsEndImageContext();
  UIGraphicsEndImageContext();  // unbalanced end: nothing to pop
  EXPECT_FALSE(UIGraphicsGetImageFromCurrentImageContext());
}

TEST(UIGraphicsTest, RendererRunsActionsWithTheContextCurrent) {
  UIGraphicsImageRendererFormat format;
  format.scale = 2;
  UIGraphicsImageRenderer renderer(Size{8, 8}, format);
  auto source = UIImage::imageWithCGImage(halfRedHalfBlue(), 1.0);
  auto image = renderer.imageWithActions([&](UIGraphicsImageRendererContext& rc) {
    EXPECT_EQ(UIGraphicsGetCurrentContext(), rc.context());
    // The 4 by 2 source is stretched over 16 by 8 pixels, so each source pixel covers a 4 by 4
    // block. Output pixel (14, 1) therefore falls in the blue half.
    source->drawInRect(Rect(0, 0, 8, 4));
    source->drawInRect(Rect(0, 4, 8, 4), 0.5);
  });
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->CGImage()->width(), 16u);
  EXPECT_TRUE(colorNear(image->CGImage()->colorAt(1, 1), {1, 0, 0, 1}));
  EXPECT_TRUE(colorNear(image->CGImage()->colorAt(14, 1), {0, 0, 1, 1}));
  // Row 14 is at point 7, inside the second draw, whose 0.5 alpha lands on a clear background and
  // is kept as the pixel's alpha.
  EXPECT_TRUE(colorNear(image->CGImage()->colorAt(14, 14), {0, 0, 1, 0.5}));
  EXPECT_FALSE(UIGraphicsImageRenderer(Size{0, 3}).imageWithActions(nullptr));
}

}  // namespace
}  // namespace phone
