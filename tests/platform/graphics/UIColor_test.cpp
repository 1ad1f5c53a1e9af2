/*
 * Checks the colour class at the level of its CGColor: colour space, components and alpha. The
 * named colours are compared with an expected table, then equality, hashing, channel access and
 * alpha copies are tried on single colours. Gray and RGB colours count as different even when they
 * look the same.
 */
#include "platform/graphics/UIColor.h"

#include <gtest/gtest.h>

namespace phone {
namespace {

TEST(UIColorTest, NamedColoursHaveThePlatformSpacesAndComponents) {
  struct Case {
    UIColorRef color;
    CGColor expected;
  } cases[] = {
      {UIColor::clearColor(), CGColor::deviceGray(0, 0)},
      {UIColor::blackColor(), CGColor::deviceGray(0, 1)},
      {UIColor::whiteColor(), CGColor::deviceGray(1, 1)},
      {UIColor::grayColor(), CGColor::deviceGray(0.5, 1)},
      {UIColor::lightGrayColor(), CGColor::deviceGray(2.0 / 3.0, 1)},
      {UIColor::darkGrayColor(), CGColor::deviceGray(1.0 / 3.0, 1)},
      {UIColor::redColor(), CGColor::deviceRGB(1, 0, 0, 1)},
      {UIColor::greenColor(), CGColor::deviceRGB(0, 1, 0, 1)},
      {UIColor::blueColor(), CGColor::deviceRGB(0, 0, 1, 1)},
      {UIColor::yellowColor(), CGColor::deviceRGB(1, 1, 0, 1)},
      {UIColor::cyanColor(), CGColor::deviceRGB(0, 1, 1, 1)},
      {UIColor::magentaColor(), CGColor::deviceRGB(1, 0, 1, 1)},
      {UIColor::orangeColor(), CGColor::deviceRGB(1, 0.5, 0, 1)},
      {UIColor::purpleColor(), CGColor::deviceRGB(0.5, 0, 0.5, 1)},
      {UIColor::brownColor(), CGColor::deviceRGB(0.6, 0.4, 0.2, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CGColorEqualToColor(c.color->CGColor(), c.expected)) << c.color->description();
  }
  EXPECT_EQ(UIColor::redColor().get(), UIColor::redColor().get());  // shared instances
}

TEST(UIColorTest, EqualityNeedsTheSameSpaceAndComponents) {
  EXPECT_TRUE(UIColor::colorWithWhite(0, 1)->isEqual(*UIColor::blackColor()));
  // Both are opaque black, but one holds red, green and blue and the other a single white value,
  // so they are not equal.
  EXPECT_FALSE(UIColor::colorWithRed(0, 0, 0, 1)->isEqual(*UIColor::blackColor()));
  EXPECT_FALSE(CGColorEqualToColor(CGColor::deviceRGB(0, 0, 0, 1), CGColor::deviceGray(0, 1)));
  EXPECT_TRUE(UIColor::colorWithRed(0.2, 0.4, 0.6, 1)->isEqual(*UIColor::colorWithRed(0.2, 0.4, 0.6, 1)));
  EXPECT_EQ(UIColor::colorWithRed(0.2, 0.4, 0.6, 1)->hash(), UIColor::colorWithRed(0.2, 0.4, 0.6, 1)->hash());
}

TEST(UIColorTest, ComponentsAlphaCopiesAndConversions) {
  auto gray = UIColor::grayColor();
  // One white value plus alpha.
  EXPECT_EQ(gray->CGColor().numberOfComponents(), 2u);
  double r, g, b, a, w;
  // A gray colour answers an RGB query by giving its white value to the channels: 0.5 becomes red
  // 0.5 and blue 0.5.
  ASSERT_TRUE(gray->getRed(&r, &g, &b, &a));
  EXPECT_EQ(r, 0.5);
  EXPECT_EQ(b, 0.5);
  EXPECT_EQ(a, 1.0);
  EXPECT_TRUE(gray->getWhite(&w, &a));
  // The reverse fails: an RGB red has no single white value, so the call returns false.
  EXPECT_FALSE(UIColor::redColor()->getWhite(&w, &a));

  // Alpha is changed on a copy, because the named colours are shared instances.
  auto faded = UIColor::redColor()->colorWithAlphaComponent(0.25);
  EXPECT_EQ(faded->alpha(), 0.25);
  EXPECT_TRUE(CGColorEqualToColor(faded->CGColor(), CGColor::deviceRGB(1, 0, 0, 0.25)));
  EXPECT_EQ(UIColor::redColor()->alpha(), 1.0);  // the shared colour is untouched
  EXPECT_EQ(UIColor::clearColor()->CGColor().rgba(), (std::array<double, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace phone
