/*
 * Draws into small bitmaps and checks single pixels to pin down the behaviour of the drawing
 * context: memory layout, transforms, clipping, paths, patterns and images. Most tests follow one
 * path: create a context, set its state, draw, take an image and compare colours at chosen points.
 * Sizes passed when creating a context are in pixels, while drawing is in points, with the scale
 * factor between them. The closing tests compare shrunken images drawn through a cache with the
 * same images drawn directly.
 */
#include "platform/graphics/CGContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "PixelTestSupport.h"
#include "platform/graphics/CGImageScaleCache.h"
#include "platform/graphics/UIBezierPath.h"

namespace phone {
namespace {

using testing_support::colorAtPoint;
using testing_support::colorNear;

// The order is red, green, blue, alpha, each from 0 to 1 and not premultiplied, unlike the BGRA
// bytes in the bitmap.
const std::array<double, 4> kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1}, kGreen{0, 1, 0, 1}, kClear{0, 0, 0, 0},
    kBlack{0, 0, 0, 1};

TEST(CGContextTest, BitmapIsBgraPremultipliedWithRowsOfFourBytesPerPixel) {
  // 20 x 10 pixels at scale 2 are 10 x 5 points, and a row takes 20 * 4 = 80 bytes.
  auto ctx = CGContext::createBitmap(20, 10, 2.0, false);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->bytesPerRow(), 80u);
  EXPECT_EQ(ctx->size(), (Size{10, 5}));
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 0.5));
  // Five points wide is ten pixels at this scale, exactly the left half.
  ctx->fillRect(Rect(0, 0, 5, 5));
  const std::uint8_t* p = ctx->data();
  // Left half: red at half alpha, premultiplied: B G R A = 0 0 128 128.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  // Half of 255 is 127.5, so either neighbouring byte is accepted.
  EXPECT_NEAR(p[2], 128, 1);
  EXPECT_NEAR(p[3], 128, 1);
  // Right half (x = 10 pixels) untouched.
  EXPECT_EQ(p[10 * 4 + 3], 0);
}

TEST(CGContextTest, RejectsUnusableSizesAndMemory) {
  EXPECT_FALSE(CGContext::createBitmap(0, 10));
  EXPECT_FALSE(CGContext::createBitmap(10, 10, 0.0));
  // Enough for four rows of 40 bytes, so the refusals below are due to the row length and the null
  // pointer, not to a buffer that is too small.
  std::vector<std::uint8_t> mem(40 * 4);
  EXPECT_FALSE(CGContext::createBitmap(mem.data(), 10, 4, 30));  // row shorter than 4 * width
  EXPECT_FALSE(CGContext::createBitmap(nullptr, 10, 4, 40));
  EXPECT_TRUE(CGContext::createBitmap(mem.data(), 10, 4, 40));
}

TEST(CGContextTest, DrawsIntoCallerMemoryWithItsRowStride) {
  // Each row is 64 bytes long but only 8 * 4 = 32 of them hold pixels. Row 1 therefore starts at
  // byte 64, and a context that ignored the padding would write to byte 32.
  std::vector<std::uint8_t> mem(4 * 64, 0);
  {
    auto ctx = CGContext::createBitmap(mem.data(), 8, 4, 64, true);
    ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
    ctx->fillRect(Rect(0, 1, 8, 1));
  }
  // Read after the context is gone: the pixels went straight into the caller's memory, which
  // outlives it.
  EXPECT_EQ(mem[64 + 0], 255);  // blue byte first
  EXPECT_EQ(mem[64 + 3], 255);
  EXPECT_EQ(mem[0], 0);
  EXPECT_EQ(mem[2 * 64], 0);
}

TEST(CGContextTest, OpaqueContextStartsBlackAndClearsToBlack) {
  auto opaque = CGContext::createBitmap(4, 4, 1.0, true);
  opaque->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  opaque->fillRect(Rect(0, 0, 4, 4));
  // An opaque bitmap has no transparency to return to, so clearing leaves black, where the second
  // context below becomes transparent.
  opaque->clearRect(Rect(0, 0, 2, 4));
  auto img = opaque->makeImage();
  EXPECT_TRUE(img->isOpaque());
  EXPECT_TRUE(colorNear(img->colorAt(0, 0), kBlack));
  EXPECT_TRUE(colorNear(img->colorAt(3, 0), kGreen));

  auto clear = CGContext::createBitmap(4, 4, 1.0, false);
  clear->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  clear->fillRect(Rect(0, 0, 4, 4));
  clear->clearRect(Rect(0, 0, 2, 4));
  EXPECT_TRUE(colorNear(clear->makeImage()->colorAt(0, 0), kClear));
}

TEST(CGContextTest, SaveAndRestoreStateCoverTransformColourAlphaAndClip) {
  auto ctx = CGContext::createBitmap(40, 40, 1.0);
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->saveGState();
  ctx->translateCTM(20, 20);
  // The clip is given in the translated space, so it covers pixels 20 to 30 in both directions.
  ctx->clipToRect(Rect(0, 0, 10, 10));
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->setAlpha(0.5);
  // Far larger than the clip, so the clip alone decides what is painted.
  ctx->fillRect(Rect(0, 0, 40, 40));
  ctx->restoreGState();
  ctx->restoreGState();  // unbalanced: ignored
  // Nothing is set again before this fill. Its place, colour and opacity all come from the
  // restored state.
  ctx->fillRect(Rect(0, 0, 5, 5));
  auto img = ctx->makeImage();
  EXPECT_TRUE(colorNear(img->colorAt(25, 25), {0, 0, 1, 0.5}));
  EXPECT_TRUE(colorNear(img->colorAt(35, 35), kClear));  // outside the clip
  EXPECT_TRUE(colorNear(img->colorAt(2, 2), kRed));      // red, full alpha, untranslated
  EXPECT_EQ(ctx->getCTM(), AffineTransform::identity());
}

TEST(CGContextTest, TransformsComposeLikeThePhone) {
  auto ctx = CGContext::createBitmap(60, 60, 2.0);
  ctx->translateCTM(10, 0);
  ctx->scaleCTM(2, 2);
  // The later scale acts on the point first: 1 * 2 + 10 = 12 across and 1 * 2 = 2 down. The full
  // transform below also includes the bitmap's scale of 2, giving (24, 4).
  EXPECT_EQ(ctx->userSpaceTransform().apply(Point{1, 1}), (Point{12, 2}));
  EXPECT_EQ(ctx->getCTM().apply(Point{1, 1}), (Point{24, 4}));
  ctx->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  ctx->fillRect(Rect(0, 0, 5, 5));  // covers points 10...20
  auto img = ctx->makeImage();
  EXPECT_TRUE(colorNear(colorAtPoint(*img, 15, 5, 2), kGreen));
  EXPECT_TRUE(colorNear(colorAtPoint(*img, 5, 5, 2), kClear));
  EXPECT_TRUE(colorNear(colorAtPoint(*img, 22, 5, 2), kClear));
}

TEST(CGContextTest, ClipsToPathsWithWindingAndEvenOddRules) {
  for (bool evenOdd : {false, true}) {
    auto ctx = CGContext::createBitmap(40, 40);
    ctx->addRect(Rect(0, 0, 40, 40));
    // Both rectangles run in the same direction, so the inner area is wound twice. That is not
    // zero, so the winding rule keeps it, but it is an even number, so the even-odd rule cuts it
    // out.
    ctx->addRect(Rect(10, 10, 20, 20));
    evenOdd ? ctx->eoClip() : ctx->clip();
    // Clipping uses up the path; otherwise these rectangles would become part of the next path
    // drawn.
    EXPECT_TRUE(ctx->isPathEmpty());
    ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
    ctx->fillRect(Rect(0, 0, 40, 40));
    auto img = ctx->makeImage();
    EXPECT_TRUE(colorNear(img->colorAt(5, 5), kRed));
    EXPECT_TRUE(colorNear(img->colorAt(20, 20), evenOdd ? kClear : kRed)) << "evenOdd " << evenOdd;
  }
}

TEST(CGContextTest, FillsAndStrokesRoundedRectanglesAndArcs) {
  auto ctx = CGContext::createBitmap(100, 100);
  auto rounded = UIBezierPath::bezierPathWithRoundedRect(Rect(10, 10, 40, 40), 10);
  ctx->addPath(rounded->CGPath());
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->fillPath();
  // A circle outline of radius 20 around (75, 75), width 4.
  ctx->setStrokeColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->setLineWidth(4);
  ctx->addArc(75, 75, 20, 0, 2 * M_PI, false);
  ctx->strokePath();
  auto img = ctx->makeImage();
  EXPECT_TRUE(colorNear(img->colorAt(30, 30), kBlue));
  // The corner's circle is centred on (20, 20) with radius 10. The middle of this pixel, (11.5,
  // 11.5), is about 12 away and so falls outside.
  EXPECT_TRUE(colorNear(img->colorAt(11, 11), kClear));  // cut corner
  EXPECT_TRUE(colorNear(img->colorAt(11, 30), kBlue));   // straight edge
  // A width of 4 covers radii 18 to 22, and this pixel lies about 20.5 from the centre.
  EXPECT_TRUE(colorNear(img->colorAt(95, 75), kRed));    // on the ring
  EXPECT_TRUE(colorNear(img->colorAt(75, 75), kClear));  // inside the ring
}

TEST(CGContextTest, FillStrokeModePaintsBothAndConsumesThePath) {
  auto ctx = CGContext::createBitmap(40, 40);
  ctx->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  ctx->setStrokeColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->setLineWidth(4);
  ctx->addRect(Rect(10, 10, 20, 20));
  // The stroke is centred on the edge, from 8 to 12 across at the left side, and is painted over
  // the fill. Pixel 10 is inside the rectangle and still comes out red.
  ctx->drawPath(CGPathDrawingMode::FillStroke);
  EXPECT_TRUE(ctx->isPathEmpty());
  auto img = ctx->makeImage();
  EXPECT_TRUE(colorNear(img->colorAt(20, 20), kGreen));
  EXPECT_TRUE(colorNear(img->colorAt(10, 20), kRed));
}

TEST(CGContextTest, SingularTransformDrawsNothingAndKeepsTheContextUsable) {
  auto ctx = CGContext::createBitmap(10, 10);
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->saveGState();
  // A scale of zero flattens everything and has no inverse. The state is saved first, because no
  // later scaling could undo it.
  ctx->scaleCTM(0, 0);
  ctx->fillRect(Rect(0, 0, 10, 10));
  ctx->restoreGState();
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(5, 5), kClear));
  ctx->fillRect(Rect(0, 0, 10, 10));
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(5, 5), kRed));
}

TEST(CGContextTest, NonFiniteGeometryIsSkippedAndLaterDrawingStillWorks) {
  auto ctx = CGContext::createBitmap(10, 10);
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
  const double nan = std::nan(""), inf = INFINITY;
  ctx->saveGState();
  // Not-a-number in the transform spoils every point it is applied to, so the fill has to be
  // dropped. Restoring the state brings back a usable transform.
  ctx->concatCTM(AffineTransform{nan, 0, 0, 1, 0, 0});
  ctx->fillRect(Rect(0, 0, 10, 10));
  ctx->restoreGState();
  ctx->moveToPoint(nan, 0);
  ctx->addLineToPoint(inf, 5);
  ctx->addCurveToPoint(0, nan, 1, 1, 2, 2);
  // Bad coordinates can also arrive inside a path built elsewhere, without passing through the
  // context's own point methods.
  CGPath bad;
  bad.moveToPoint(0, 0);
  bad.addLineToPoint(nan, nan);
  ctx->addPath(bad);
  ctx->fillPath();
  ctx->fillRect(Rect(nan, 0, 5, 5));
  ctx->setLineWidth(nan);
  ctx->drawImage(Rect(0, 0, inf, 1),
                 *CGImage::createWithPixels(std::vector<std::uint8_t>(4, 255).data(), 1, 1, 4));
  // Checked before the valid fill, which would otherwise hide anything painted by the calls above.
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(5, 5), kClear));
  // The broken path, line width and image rectangle must leave nothing behind that stops an
  // ordinary fill.
  ctx->fillRect(Rect(0, 0, 10, 10));
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(5, 5), kRed));
}

// The diagonal stripe cell used for masked areas: a triangle and a band in a 32-point cell.
CGPatternRef stripePattern() {
  return CGPattern::create(Rect(0, 0, 32, 32), AffineTransform::identity(), 32, 32,
                           CGPattern::Tiling::ConstantSpacing, false, [](CGContext& c) {
                             c.moveToPoint(0, 16);
                             c.addLineToPoint(0, 32);
                             c.addLineToPoint(16, 32);
                             c.closePath();
                             c.moveToPoint(0, 0);
                             c.addLineToPoint(32, 32);
                             c.addLineToPoint(32, 16);
                             c.addLineToPoint(16, 0);
                             c.closePath();
                             // No colour is set in the cell, because the pattern is uncoloured: it
                             // supplies only the shape, and the colour comes from setFillPattern.
                             c.fillPath();
                           });
}

TEST(CGContextTest, UncolouredPatternTilesInTheFillColourAtAnyScale) {
  // Bitmap and scale grow together, so the area stays 96 x 64 points and the same test points
  // apply at both scales.
  for (double scale : {1.0, 3.0}) {
    auto ctx = CGContext::createBitmap(static_cast<std::size_t>(96 * scale),
                                       static_cast<std::size_t>(64 * scale), scale);
    ctx->setFillPattern(stripePattern(), CGColor::deviceGray(0.25, 1));
    ctx->fillRect(Rect(0, 0, 96, 64));
    auto img = ctx->makeImage();
    const std::array<double, 4> stripe{0.25, 0.25, 0.25, 1};
    // The cell repeats every 32 points, so (80, 40) falls on the same spot as (16, 8), inside the
    // band, and (68, 44) on the same spot as (4, 12), in a gap. The later points thus check the
    // tiling in both directions.
    struct Case {
      double x, y;
      bool painted;
    } cases[] = {{16, 8, true},   {4, 12, false}, {2, 30, true},  {28, 4, false},  {48, 8, true},
                 {36, 12, false}, {16, 40, true}, {80, 40, true}, {80, 56, false}, {68, 44, false}};
    for (const Case& c : cases) {
      EXPECT_TRUE(colorNear(colorAtPoint(*img, c.x, c.y, scale), c.painted ? stripe : kClear))
          << "scale " << scale << " at " << c.x << "," << c.y;
    }
  }
}

TEST(CGContextTest, PatternStaysAnchoredToTheBaseSpaceUnderTranslation) {
  auto ctx = CGContext::createBitmap(64, 64);
  ctx->translateCTM(8, 0);
  ctx->setFillPattern(stripePattern(), CGColor::deviceRGB(1, 0, 0, 1));
  // In untranslated coordinates this covers x from 8 to 64, which is why pixel 4 stays clear.
  ctx->fillRect(Rect(0, 0, 56, 64));
  auto img = ctx->makeImage();
  // Same cell positions as without the translation: (16, 8) painted, (36, 12) not.
  EXPECT_TRUE(colorNear(img->colorAt(16, 8), kRed));
  EXPECT_TRUE(colorNear(img->colorAt(36, 12), kClear));
  EXPECT_TRUE(colorNear(img->colorAt(4, 8), kClear));  // left of the translated rect
}

TEST(CGContextTest, SettingAColourReplacesThePattern) {
  auto ctx = CGContext::createBitmap(32, 32);
  ctx->setFillPattern(stripePattern(), CGColor::deviceRGB(1, 0, 0, 1));
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->fillRect(Rect(0, 0, 32, 32));
  // This pixel lies in a gap between the stripes, so blue here proves that the whole area was
  // filled plainly.
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(4, 12), kBlue));
}

CGImageRef quadrantImage() {
  // 2 x 2: red, green / blue, white (BGRA bytes).
  const std::uint8_t px[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  return CGImage::createWithPixels(px, 2, 2, 8, true);
}

TEST(CGContextTest, DrawsImagesUprightAndScaledIntoTheRect) {
  auto ctx = CGContext::createBitmap(40, 40);
  // Without smoothing, each source pixel becomes a flat block of 10 x 10, so the samples below
  // give pure colours.
  ctx->setInterpolationQuality(CGInterpolationQuality::None);
  ctx->drawImage(Rect(10, 10, 20, 20), *quadrantImage());
  auto img = ctx->makeImage();
  // The first row of the source must land at the top. An image drawn upside down would show blue
  // here.
  EXPECT_TRUE(colorNear(img->colorAt(12, 12), kRed));
  EXPECT_TRUE(colorNear(img->colorAt(27, 12), kGreen));
  EXPECT_TRUE(colorNear(img->colorAt(12, 27), kBlue));
  EXPECT_TRUE(colorNear(img->colorAt(27, 27), {1, 1, 1, 1}));
  EXPECT_TRUE(colorNear(img->colorAt(5, 5), kClear));
  EXPECT_TRUE(colorNear(img->colorAt(35, 20), kClear));
}

TEST(CGContextTest, ImageAlphaFollowsTheContextAlpha) {
  auto ctx = CGContext::createBitmap(10, 10);
  ctx->setAlpha(0.5);
  ctx->drawImage(Rect(0, 0, 10, 10), *quadrantImage());
  // The image itself is opaque, so the half transparency can only come from the context.
  EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(1, 1), {1, 0, 0, 0.5}));
}

// A picture with detail on every scale: quadrants in four colours, a white bar across the middle.
CGImageRef detailedImage(std::size_t side, const CGColor& first) {
  auto ctx = CGContext::createBitmap(side, side, 1, true);
  const double h = static_cast<double>(side) / 2;
  ctx->setFillColor(first);
  ctx->fillRect(Rect(0, 0, h, h));
  ctx->setFillColor(CGColor::deviceRGB(0, 1, 0, 1));
  ctx->fillRect(Rect(h, 0, h, h));
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->fillRect(Rect(0, h, h, h));
  ctx->setFillColor(CGColor::deviceRGB(1, 1, 0, 1));
  ctx->fillRect(Rect(h, h, h, h));
  ctx->setFillColor(CGColor::deviceRGB(1, 1, 1, 1));
  // Fourteen pixels high and centred on the border between the halves. For a side of 200 it runs
  // from 93 to 107, and at a fifth of the size it is 2.8 pixels high, so its edges depend on how
  // the shrinking blends rows.
  ctx->fillRect(Rect(0, h - 7, 2 * h, 14));
  return ctx->makeImage();
}

// Largest and mean difference of the bytes of two images of one size.
std::pair<int, double> byteDifference(const CGImage& a, const CGImage& b) {
  // The second image must be at least as large as the first, whose width and height set the range
  // of pixels read from both.
  int most = 0;
  double sum = 0;
  for (std::size_t y = 0; y < a.height(); ++y)
    for (std::size_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(a.pixelAt(x, y)[c] - b.pixelAt(x, y)[c]);
        most = std::max(most, d);
        sum += d;
      }
  // Averaged over all four bytes of each pixel, so a few strong differences along edges weigh
  // little.
  return {most, sum / static_cast<double>(a.width() * a.height() * 4)};
}

TEST(CGContextTest, ImagesShrunkBelowHalfComeFromTheScaleCacheAsIfDrawnDirectly) {
  // Shared by all the cases below, so each one also meets what the earlier ones left behind.
  CGImageScaleCache cache;
  auto picture = detailedImage(200, CGColor::deviceRGB(1, 0, 0, 1));
  struct Case {
    Rect rect;
    double scale;
    std::size_t cached;  // copies in the cache after the draw
    int most;            // largest byte difference to drawing directly
  };
  // 40 of 200 pixels is a fifth, below the half at which the cache comes in. 20 points at scale 2
  // are again 40 pixels, so the count stays at 1. At 150 of 200 no copy is made, and the count of
  // 1 is just the earlier one.
  const Case cases[] = {
      {Rect(3, 5, 40, 40), 1, 1, 2},        // a fifth of its size: shrunk once, then copied
      {Rect(1, 2, 20, 20), 2, 1, 2},        // the same pixels under a scale: the same copy
      {Rect(0.5, 0.25, 40, 40), 1, 1, 80},  // between pixels: the copy placed smoothly, edges softer
      {Rect(0, 0, 150, 150), 1, 1, 0},      // three quarters: drawn directly, nothing kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect.width());
    // The reference context has no cache attached and is otherwise set up the same.
    auto direct = CGContext::createBitmap(160, 160, c.scale, true);
    direct->drawImage(c.rect, *picture);
    auto cached = CGContext::createBitmap(160, 160, c.scale, true);
    cached->setImageScaleCache(&cache);
    cached->drawImage(c.rect, *picture);
    cached->drawImage(c.rect, *picture);  // a second draw of the frame reuses the copy
    const auto [most, mean] = byteDifference(*direct->makeImage(), *cached->makeImage());
    EXPECT_LE(most, c.most);
    // Keeps the generous limit of 80 honest: single edge bytes may differ that much, but the
    // picture as a whole may not.
    EXPECT_LE(mean, 0.5);
    EXPECT_EQ(cache.size(), c.cached);
  }
  // A frame that no longer draws a copy lets it go.
  cache.endFrame();
  // The copy was used in the frame that just ended, so it survives. The next frame draws nothing,
  // and its end removes the copy.
  EXPECT_EQ(cache.size(), 1u);
  cache.endFrame();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CGContextTest, AScaleCacheNeverServesAnotherPictureOfTheSameSize) {
  CGImageScaleCache cache;
  auto ctx = CGContext::createBitmap(40, 40, 1, true);
  // The cache stays attached for both pictures and no frame ends between them, so the first copy
  // is still held when the second picture is drawn.
  ctx->setImageScaleCache(&cache);
  // Pictures made and dropped one after another may reuse the same memory.
  for (const CGColor& colour : {CGColor::deviceRGB(1, 0, 0, 1), CGColor::deviceRGB(0, 1, 1, 1)}) {
    // Lives for one pass of the loop only, so the first picture is released before the second is
    // made.
    auto picture = detailedImage(200, colour);
    ctx->drawImage(Rect(0, 0, 40, 40), *picture);
    const auto c = colour.components();
    // The first quadrant covers 0 to 20 in the drawn size, and it is the only part that differs
    // between the pictures. Red and cyan differ in every channel, so a stale copy cannot pass.
    EXPECT_TRUE(colorNear(ctx->makeImage()->colorAt(4, 4), {c[0], c[1], c[2], 1}));
  }
}

}  // namespace
}  // namespace phone
