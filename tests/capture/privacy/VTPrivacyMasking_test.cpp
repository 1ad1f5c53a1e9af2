/*
 * Covers the two parts of privacy masking that need no view: turning a recording mask into
 * rectangles, and painting the overlay and the focus outline into a bitmap. Mask tests compare the
 * list from processRecordingMask() piece by piece, and check that the setter keeps the mask and
 * its rectangles in step. Painting tests draw into a small context and probe pixels against
 * colours worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/CGContext.h"
#include "src/capture/VTPrivacyPainting.h"
#include "src/capture/VTPrivacyRecordingMask.h"

namespace vistrel {
namespace {

using phone::Rect;

// Pairs give the type first, then the rectangle. Their order matters, since an erasing element
// works on the rectangles before it.
phone::Value maskOf(std::initializer_list<std::pair<std::uint64_t, Rect>> elements) {
  phone::Array a;
  for (const auto& [type, rect] : elements)
    a.push_back(phone::Value(VTRecordingMaskElement::elementWithRect(rect, type)));
  return a;
}

// Type 0 adds a rectangle and type 1 cuts the earlier ones it meets into strips above, below, left
// and right of the overlap. The strips run the full length, so they share corners: the hole at 25
// to 75 leaves two of 100 x 25 and two of 25 x 100. In the endless case three strips are
// infinitely wide and go; only the left one, 5 x 10, stays.
TEST(RecordingMask, ErasingElementsCutEarlierRectangles) {
  const double inf = INFINITY;
  struct Case {
    const char* name;
    phone::Value mask;
    std::vector<Rect> rects;
  } cases[] = {
      {"hole in the middle",
       maskOf({{0, Rect(0, 0, 100, 100)}, {1, Rect(25, 25, 50, 50)}}),
       {Rect(0, 0, 100, 25), Rect(0, 75, 100, 25), Rect(0, 0, 25, 100), Rect(75, 0, 25, 100)}},
      {"erasing first cuts nothing",
       maskOf({{1, Rect(0, 0, 10, 10)}, {0, Rect(0, 0, 50, 50)}}),
       {Rect(0, 0, 50, 50)}},
      {"erased completely: four empty pieces",
       maskOf({{0, Rect(10, 10, 20, 20)}, {1, Rect(0, 0, 100, 100)}}),
       {Rect(10, 10, 20, 0), Rect(10, 30, 20, 0), Rect(10, 10, 0, 20), Rect(30, 10, 0, 20)}},
      {"a cut that misses",
       maskOf({{0, Rect(0, 0, 10, 10)}, {1, Rect(50, 50, 10, 10)}}),
       {Rect(0, 0, 10, 10)}},
      {"other types are skipped",
       maskOf({{7, Rect(0, 0, 10, 10)}, {0, Rect(1, 2, 3, 4)}}),
       {Rect(1, 2, 3, 4)}},
      {"pieces of an endless rectangle with an infinite side are dropped",
       maskOf({{0, Rect(0, 0, inf, 10)}, {1, Rect(5, 0, 10, 10)}}),
       {Rect(0, 0, 5, 10)}},
  };
  for (const Case& c : cases) {
    auto rects = processRecordingMask(c.mask);
    ASSERT_TRUE(rects) << c.name;
    ASSERT_EQ(rects->size(), c.rects.size()) << c.name;
    for (std::size_t i = 0; i < c.rects.size(); ++i) {
      EXPECT_EQ((*rects)[i].origin, c.rects[i].origin) << c.name << " #" << i;
      EXPECT_EQ((*rects)[i].size, c.rects[i].size) << c.name << " #" << i;
    }
  }
  // A null mask gives no list at all, which is different from an empty one.
  EXPECT_FALSE(processRecordingMask(phone::Value()));
}

TEST(RecordingMask, SettingAMaskKeepsItAndItsRectanglesUntilReplaced) {
  setCustomRecordingMask(maskOf({{0, Rect(0, 0, 10, 10)}}));
  EXPECT_EQ(customRecordingMask().count(), 1u);
  ASSERT_TRUE(processedRecordingMask());
  EXPECT_EQ(processedRecordingMask()->size(), 1u);
  // Null clears the mask together with its rectangles, and leaves nothing behind for later tests.
  setCustomRecordingMask(phone::Value());
  EXPECT_TRUE(customRecordingMask().isNull());
  EXPECT_FALSE(processedRecordingMask());
}

TEST(PrivacyPainting, BlendsAndGreysFollowTheRatios) {
  auto grey = CreateRGBColorWithColor(phone::CGColor::deviceGray(0.25, 0.5));
  EXPECT_EQ(grey, phone::CGColor::deviceRGB(0.25, 0.25, 0.25, 0.5));
  // The ratio is the share of the first colour: red is 0.25 * 1 + 0.75 * 0. Alpha does not follow
  // it, as that would give 0.8, and the result is opaque.
  auto blend = CreateBlendColorWithRatio(phone::CGColor::deviceRGB(1, 0, 0, 0.2),
                                         phone::CGColor::deviceGray(0, 1), 0.25);
  EXPECT_EQ(blend, phone::CGColor::deviceRGB(0.25, 0, 0, 1));
}

// The fill where the cell is empty, the stripe colour on the band and the corner triangle.
TEST(PrivacyPainting, OverlayIsTheBlendedFillUnderDiagonalStripes) {
  auto ctx = phone::CGContext::createBitmap(64, 64, 1.0, false);
  PaintSensitiveOverlay(*ctx, Rect(0, 0, 64, 64), phone::CGColor::deviceGray(0, 1));
  auto image = ctx->makeImage();
  // The overlay colour has a share of 0.1 in the fill and 0.5 in the stripes. Here it is black and
  // adds nothing, which leaves about 0.896 and 0.267.
  const double fill = 0.9 * 0.9955555555555555, stripe = 0.5 * 0.5333333333333333;
  struct Probe {
    // The points (42, 37) and (37, 42) are the first two moved by 32 both ways and expect the same
    // greys, so they check that the pattern repeats.
    int x, y;
    double grey;
  } probes[] = {{10, 5, stripe}, {5, 10, fill},    {2, 29, stripe},
                {28, 3, fill},   {42, 37, stripe}, {37, 42, fill}};
  for (const Probe& p : probes) {
    auto c = image->colorAt(p.x, p.y);
    EXPECT_NEAR(c[0], p.grey, 0.01) << p.x << "," << p.y;
    EXPECT_NEAR(c[2], p.grey, 0.01) << p.x << "," << p.y;
    EXPECT_NEAR(c[3], 1.0, 0.001);
  }
  // A coloured overlay tints both.
  PaintSensitiveOverlay(*ctx, Rect(0, 0, 64, 64), phone::CGColor::deviceRGB(1, 0, 0, 1));
  image = ctx->makeImage();
  auto c = image->colorAt(5, 10);
  // Red now gets the 0.1 share of the overlay and comes to about 0.996; green gets none and stays
  // at 0.896.
  EXPECT_NEAR(c[0], 0.1 + 0.9 * 0.9955555555555555, 0.01);
  EXPECT_NEAR(c[1], 0.9 * 0.9955555555555555, 0.01);
}

TEST(PrivacyPainting, FirstResponderOutlineIsStrokedOnly) {
  auto ctx = phone::CGContext::createBitmap(100, 100, 1.0, false);
  PaintFirstResponder(*ctx, Rect(20, 20, 60, 40));
  auto image = ctx->makeImage();
  auto edge = image->colorAt(50, 20), inside = image->colorAt(50, 40);
  EXPECT_NEAR(edge[0], 218.0 / 255, 0.02);
  EXPECT_NEAR(edge[1], 148.0 / 255, 0.02);
  EXPECT_NEAR(edge[2], 7.0 / 255, 0.02);
  // Alpha 0 in the middle shows that nothing was filled there.
  EXPECT_EQ(inside[3], 0);
}

}  // namespace
}  // namespace vistrel
