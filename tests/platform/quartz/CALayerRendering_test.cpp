/*
 * Renders small layer trees into a bitmap and checks the colour at chosen points, covering
 * geometry, clipping, opacity, stacking order, borders, contents and shapes. Each test builds a
 * root layer of 100 x 100 points, calls draw() and then samples the image with at(). draw() must
 * come first, because at() reads the image it leaves in the fixture. Sample points keep clear of
 * edges, where antialiasing would blend colours.
 */
#include "platform/quartz/CALayerRendering.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/quartz/CAShapeLayer.h"

namespace phone {
namespace {

using Rgba = std::array<double, 4>;
const Rgba kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kWhite{1, 1, 1, 1}, kClear{0, 0, 0, 0};

::testing::AssertionResult near(const Rgba& got, const Rgba& want) {
  // The tolerance of 0.03 is about 7 steps of an 8-bit channel, enough for rounding in blending
  // but far below the gap between the test colours.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(got[i] - want[i]) > 0.03)
      return ::testing::AssertionFailure()
             << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ")";
  return ::testing::AssertionSuccess();
}

CALayerRef box(const Rect& frame, const CGColor& color) {
  auto l = CALayer::layer();
  l->setFrame(frame);
  l->setBackgroundColor(color);
  return l;
}

class LayerRenderingTest : public ::testing::Test {
 protected:
  // Renders `root` at scale 2 into a 100 x 100 point bitmap and reads colours at points.
  void draw(CALayer& root) {
    ctx_ = CGContext::createBitmap(200, 200, 2.0);
    root.renderInContext(*ctx_);
    image_ = ctx_->makeImage();
  }
  // Points are doubled to pixels: (41, 59) reads pixel (82, 118). Both coordinates must stay below
  // 100 to hit the bitmap.
  Rgba at(double x, double y) const {
    return image_->colorAt(static_cast<std::size_t>(x * 2), static_cast<std::size_t>(y * 2));
  }

  CGContextRef ctx_;
  CGImageRef image_;
};

TEST_F(LayerRenderingTest, SublayersSitAtTheirPositionAndAnchorPoint) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto child = CALayer::layer();
  child->setBounds(Rect(0, 0, 20, 20));
  child->setPosition(Point{50, 50});  // anchor in the middle: covers 40...60
  child->setBackgroundColor(CGColor::deviceRGB(1, 0, 0, 1));
  root->addSublayer(child);
  auto corner = box(Rect(0, 0, 10, 10), CGColor::deviceRGB(0, 0, 1, 1));
  // With the anchor at the top left corner the position is that corner, so the box covers 80...90.
  // A centred anchor would give 75...85 and turn the sample at (78, 85) blue.
  corner->setAnchorPoint(Point{0, 0});
  corner->setPosition(Point{80, 80});
  root->addSublayer(corner);
  draw(*root);
  EXPECT_TRUE(near(at(50, 50), kRed));
  EXPECT_TRUE(near(at(41, 59), kRed));
  EXPECT_TRUE(near(at(38, 50), kWhite));
  EXPECT_TRUE(near(at(85, 85), kBlue));
  EXPECT_TRUE(near(at(78, 85), kWhite));
}

TEST_F(LayerRenderingTest, BoundsOriginScrollsTheSublayers) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto scroller = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  scroller->setBounds(Rect(0, 30, 100, 100));  // scrolled down by 30
  // The child spans y 40...50 in the scroller's coordinates and shows at 10...20 once the origin
  // of 30 is subtracted. Without the shift, y 45 would be green.
  scroller->addSublayer(box(Rect(0, 40, 100, 10), CGColor::deviceRGB(0, 1, 0, 1)));
  root->addSublayer(scroller);
  draw(*root);
  EXPECT_TRUE(near(at(50, 15), kGreen));
  EXPECT_TRUE(near(at(50, 45), kWhite));
}

TEST_F(LayerRenderingTest, CornerRadiusMasksBackgroundAndSublayers) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto card = box(Rect(10, 10, 80, 80), CGColor::deviceRGB(0, 0, 1, 1));
  card->setCornerRadius(20);
  card->setMasksToBounds(true);
  // In root coordinates this child covers x 0...200 and y 0...30, well past the card's 10...90.
  // The corner circle is centred at (30, 30), and (12, 12) lies about 25 away, outside the radius
  // of 20.
  card->addSublayer(box(Rect(-10, -10, 200, 30), CGColor::deviceRGB(1, 0, 0, 1)));
  root->addSublayer(card);
  draw(*root);
  EXPECT_TRUE(near(at(12, 12), kWhite));  // rounded corner cut off, child too
  EXPECT_TRUE(near(at(50, 12), kRed));    // child inside the card
  EXPECT_TRUE(near(at(95, 12), kWhite));  // child clipped at the card's edge
  EXPECT_TRUE(near(at(50, 50), kBlue));
}

TEST_F(LayerRenderingTest, OpacityCompositesTheSubtreeOnce) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  // The group's own background has alpha 0, so only its children contribute colour. They overlap
  // at x 40...60, where applying the opacity to each child separately would leave green and blue
  // at 0.25 instead of 0.5.
  auto group = box(Rect(0, 0, 100, 100), CGColor::deviceRGB(0, 0, 1, 0));
  group->setOpacity(0.5);
  group->addSublayer(box(Rect(0, 0, 60, 100), CGColor::deviceRGB(1, 0, 0, 1)));
  group->addSublayer(box(Rect(40, 0, 60, 100), CGColor::deviceRGB(1, 0, 0, 1)));
  root->addSublayer(group);
  draw(*root);
  // Half red over white, the same where the two children overlap.
  EXPECT_TRUE(near(at(20, 50), Rgba{1, 0.5, 0.5, 1}));
  EXPECT_TRUE(near(at(50, 50), Rgba{1, 0.5, 0.5, 1}));
}

TEST_F(LayerRenderingTest, HiddenAndTransparentLayersDrawNothingAndZOrderWins) {
  // This root has no background, so places where nothing is drawn stay fully transparent and can
  // be told from painted white.
  auto root = CALayer::layer();
  root->setFrame(Rect(0, 0, 100, 100));
  auto hidden = box(Rect(0, 0, 50, 50), CGColor::deviceRGB(1, 0, 0, 1));
  hidden->setHidden(true);
  auto faded = box(Rect(50, 0, 50, 50), CGColor::deviceRGB(1, 0, 0, 1));
  faded->setOpacity(0);
  auto front = box(Rect(0, 50, 50, 50), CGColor::deviceRGB(0, 1, 0, 1));
  front->setZPosition(1);
  auto back = box(Rect(0, 50, 100, 50), CGColor::deviceRGB(0, 0, 1, 1));
  root->addSublayer(hidden);
  root->addSublayer(faded);
  root->addSublayer(front);
  root->addSublayer(back);  // added later but lower in z
  draw(*root);
  EXPECT_TRUE(near(at(25, 25), kClear));
  EXPECT_TRUE(near(at(75, 25), kClear));
  EXPECT_TRUE(near(at(25, 75), kGreen));
  EXPECT_TRUE(near(at(75, 75), kBlue));
}

TEST_F(LayerRenderingTest, BorderIsDrawnInsideTheBoundsAboveSublayers) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto framed = box(Rect(20, 20, 60, 60), CGColor::deviceRGB(0, 0, 1, 1));
  framed->setBorderWidth(6);
  framed->setBorderColor(CGColor::deviceRGB(1, 0, 0, 1));
  // The child fills the whole layer, so red at x 22 proves that the border, covering 20...26, is
  // painted after the sublayers. White at 18 shows that it does not spill outwards.
  framed->addSublayer(box(Rect(0, 0, 60, 60), CGColor::deviceRGB(0, 1, 0, 1)));
  root->addSublayer(framed);
  draw(*root);
  EXPECT_TRUE(near(at(22, 50), kRed));
  EXPECT_TRUE(near(at(50, 50), kGreen));
  EXPECT_TRUE(near(at(18, 50), kWhite));
}

TEST_F(LayerRenderingTest, TransformsTurnAroundTheAnchorPoint) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto bar = box(Rect(10, 45, 80, 10), CGColor::deviceRGB(1, 0, 0, 1));  // horizontal bar, centre 50, 50
  // A quarter turn about (50, 50) moves the bar from x 10...90, y 45...55 to x 45...55, y 10...90.
  bar->setAffineTransform(AffineTransform::makeRotation(M_PI / 2));
  root->addSublayer(bar);
  auto scaled = box(Rect(0, 0, 10, 10), CGColor::deviceRGB(0, 0, 1, 1));
  scaled->setAffineTransform(AffineTransform::makeScale(2, 2));  // 10 x 10 around (5, 5): -5...15
  root->addSublayer(scaled);
  draw(*root);
  EXPECT_TRUE(near(at(50, 15), kRed));  // now vertical
  EXPECT_TRUE(near(at(15, 50), kWhite));
  EXPECT_TRUE(near(at(13, 13), kBlue));
}

TEST_F(LayerRenderingTest, ContentsAreStretchedOverTheBounds) {
  const std::uint8_t px[] = {0, 0, 255, 255, 255, 0, 0, 255};  // red | blue
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto picture = CALayer::layer();
  // Two pixels are stretched over 100 points, so each fills about half the width. The samples at
  // 10 and 90 stay far from the middle, where interpolation may mix the colours.
  picture->setFrame(Rect(0, 0, 100, 50));
  picture->setContents(CGImage::createWithPixels(px, 2, 1, 8, true));
  root->addSublayer(picture);
  draw(*root);
  EXPECT_TRUE(near(at(10, 25), kRed));
  EXPECT_TRUE(near(at(90, 25), kBlue));
  EXPECT_TRUE(near(at(50, 75), kWhite));
}

TEST_F(LayerRenderingTest, ALayerWithBrokenGeometryDoesNotSpoilItsSiblings) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto broken = box(Rect(0, 0, 50, 50), CGColor::deviceRGB(1, 0, 0, 1));
  // Set after the frame, so the layer keeps a valid size and colour and only its position is not a
  // number. It must draw nothing, and the sibling added after it must still appear.
  broken->setPosition(Point{std::nan(""), 10});
  root->addSublayer(broken);
  root->addSublayer(box(Rect(50, 50, 50, 50), CGColor::deviceRGB(0, 0, 1, 1)));
  draw(*root);
  EXPECT_TRUE(near(at(75, 75), kBlue));
  EXPECT_TRUE(near(at(25, 25), kWhite));
}

TEST_F(LayerRenderingTest, ShapeLayersFillAndStrokeTheirPathBelowSublayers) {
  auto root = box(Rect(0, 0, 100, 100), CGColor::deviceGray(1, 1));
  auto shape = CAShapeLayer::layer();
  shape->setFrame(Rect(10, 10, 80, 80));
  auto ring = CGPath::createWithEllipseInRect(Rect(0, 0, 80, 80));
  // The inner ellipse lies within the outer one, so a point in the middle is enclosed twice and
  // even-odd leaves it empty. In root coordinates the radii are 40 and 20 around (50, 50), which
  // puts (20, 50) inside the ring.
  ring->addEllipseInRect(Rect(20, 20, 40, 40));
  shape->setPath(ring);
  shape->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  shape->setFillRule("even-odd");
  shape->setStrokeColor(CGColor::deviceRGB(1, 0, 0, 1));
  // The stroke is centred on the path: the outer edge at x 10 is painted from 8 to 12, which makes
  // (11, 50) red.
  shape->setLineWidth(4);
  // Lands at x 80...90, y 40...60 in the root, over the filled ring, so green at (85, 50) shows
  // that sublayers cover the path.
  shape->addSublayer(box(Rect(70, 30, 10, 20), CGColor::deviceRGB(0, 1, 0, 1)));
  root->addSublayer(shape);
  auto unfilled = CAShapeLayer::layer();
  unfilled->setFrame(Rect(0, 0, 10, 10));
  unfilled->setPath(CGPath::createWithRect(Rect(0, 0, 10, 10)));
  // With no fill colour and no stroke colour set, the path must leave the white root visible at
  // (5, 5).
  unfilled->setFillColor(std::nullopt);
  root->addSublayer(unfilled);
  draw(*root);
  EXPECT_TRUE(near(at(20, 50), kBlue));   // in the ring
  EXPECT_TRUE(near(at(50, 50), kWhite));  // even-odd hole
  EXPECT_TRUE(near(at(11, 50), kRed));    // outer outline
  EXPECT_TRUE(near(at(85, 50), kGreen));  // sublayer above the path
  EXPECT_TRUE(near(at(5, 5), kWhite));
}

}  // namespace
}  // namespace phone
