/*
 * Checks rectangle, affine transform and media time arithmetic against small values worked out by
 * hand. Results that should come out exactly are compared with equality, while those passing
 * through rotation or inversion get a tolerance of 1e-12.
 */
#include "platform/foundation/Geometry.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/foundation/MediaTime.h"

namespace phone {
namespace {

TEST(RectTest, EdgesReadStandardized) {
  // A width of -4 from x = 10 covers 6 to 10, hence the middle at 8 and equality with the
  // standardized form.
  Rect r(10, 20, -4, 6);
  EXPECT_EQ(r.minX(), 6);
  EXPECT_EQ(r.maxX(), 10);
  EXPECT_EQ(r.midX(), 8);
  EXPECT_EQ(r.width(), 4);
  EXPECT_EQ(r.minY(), 20);
  EXPECT_EQ(r.maxY(), 26);
  EXPECT_EQ(r, Rect(6, 20, 4, 6));
}

TEST(RectTest, IntersectionUnionAndContainment) {
  Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
  EXPECT_EQ(a.intersection(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersection(far).isNull());
  EXPECT_TRUE(a.intersection(far).isEmpty());
  EXPECT_FALSE(a.intersects(far));
  EXPECT_EQ(a.unionWith(b), Rect(0, 0, 15, 15));
  // Null is the neutral element of union, so a union can be accumulated starting from it.
  EXPECT_EQ(Rect::null().unionWith(b), b);
  EXPECT_TRUE(a.contains(Point{0, 0}));
  // The maximum edge is outside for points, yet a rectangle may reach it: 1 + 9 = 10 still fits
  // below.
  EXPECT_FALSE(a.contains(Point{10, 5}));
  EXPECT_TRUE(a.contains(Rect(1, 1, 9, 9)));
  EXPECT_FALSE(a.contains(b));
  EXPECT_TRUE(Rect(0, 0, 0, 5).isEmpty());
  EXPECT_FALSE(Rect(0, 0, 1, 5).isEmpty());
}

TEST(RectTest, InsetAndOffset) {
  Rect a(0, 0, 10, 10);
  EXPECT_EQ(a.insetBy(2, 3), Rect(2, 3, 6, 4));
  EXPECT_EQ(a.insetBy(-1, -1), Rect(-1, -1, 12, 12));
  // Taking 6 from both sides of a width of 10 would leave -2, which gives null and not a flipped
  // rectangle.
  EXPECT_TRUE(a.insetBy(6, 0).isNull());
  // The insets are read as top, left, bottom, right: x = 2, y = 1, width 10 - 2 - 4 = 4, height 10
  // - 1 - 3 = 6.
  EXPECT_EQ(a.inset(EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 4, 6));
  EXPECT_EQ(a.offsetBy(3, -2), Rect(3, -2, 10, 10));
}

TEST(AffineTransformTest, ComposesAndInverts) {
  AffineTransform t = AffineTransform::identity().translatedBy(10, 20).scaledBy(2, 3);
  // Scale applies first, then the translation.
  EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
  Point back = t.inverted().apply(Point{12, 23});
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);
  AffineTransform id = t.concat(t.inverted());
  EXPECT_NEAR(id.a, 1, 1e-12);
  EXPECT_NEAR(id.d, 1, 1e-12);
  EXPECT_NEAR(id.tx, 0, 1e-12);
  EXPECT_NEAR(id.ty, 0, 1e-12);

  AffineTransform rot = AffineTransform::makeRotation(std::numbers::pi / 2);
  Point p = rot.apply(Point{1, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);

  AffineTransform singular = AffineTransform::makeScale(0, 1);
  // A zero scale has no inverse; the transform comes back unchanged, with no other sign of
  // failure.
  EXPECT_EQ(singular.inverted(), singular);
}

TEST(AffineTransformTest, RectMapsToBoundingBox) {
  Rect r = AffineTransform::makeRotation(std::numbers::pi / 4).apply(Rect(0, 0, 2, 2));
  // The corners (2, 0) and (0, 2) turn to x = √2 and x = -√2, which set the sides of the box.
  EXPECT_NEAR(r.width(), 2 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(r.minX(), -std::sqrt(2.0), 1e-12);
  EXPECT_EQ(AffineTransform::makeScale(2, 2).apply(Rect(1, 1, 3, 4)), Rect(2, 2, 6, 8));
}

TEST(MediaTimeTest, SecondsRoundTrip) {
  MediaTime t = MediaTime::fromSeconds(1.2345, 1000);
  // 1.2345 s at 1000 units per second is 1234.5 units, rounded up to 1235.
  EXPECT_EQ(t.value, 1235);
  EXPECT_DOUBLE_EQ(t.seconds(), 1.235);
  EXPECT_FALSE(MediaTime::invalid().isValid());
  // Seconds alone cannot tell an invalid time from a true zero; isValid has to be asked.
  EXPECT_EQ(MediaTime::invalid().seconds(), 0);
}

}  // namespace
}  // namespace phone
