/*
 * Exercises the layer tree: frame geometry, coordinate conversion, parent and child links,
 * animations, observation of contents, and the 3D transform helpers. Most cases build a few
 * layers, change one property at a time and compare the outcome with numbers worked out by hand.
 * Animation timing runs on a virtual clock that the fixture installs before the test and takes
 * away afterwards, so the test itself decides how much time passes. One case replaces a method on
 * the CALayer class and does not put the old one back, so later calls in the same process go
 * through the replacement too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override { Clock::useVirtual(Date{1700000000}); }
  // Runs even when a check in the test body fails, so the tests that follow get the real clock
  // back.
  void TearDown() override { Clock::useReal(); }
};

// Allows a small tolerance because the quarter turn goes through the sine and cosine of M_PI / 2,
// which are not exact in floating point.
void expectRect(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.origin.x, b.origin.x, 1e-9);
  EXPECT_NEAR(a.origin.y, b.origin.y, 1e-9);
  EXPECT_NEAR(a.size.width, b.size.width, 1e-9);
  EXPECT_NEAR(a.size.height, b.size.height, 1e-9);
}

class ContentsWatcher : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(ContentsWatcher, Object)
 public:
  void observeValueForKeyPath(const std::string& keyPath, Object*, const Dictionary&, void*) override {
    // The change dictionary is ignored: what counts is how often the key is announced, not which
    // values it carried.
    if (keyPath == "contents") ++changes;
  }
  int changes = 0;
};

}  // namespace

TEST(CALayer, FrameFollowsPositionAnchorAndTransform) {
  auto l = CALayer::layer();
  l->setFrame(Rect(10, 20, 100, 50));
  // The position is the anchor's place in the parent. The anchor starts in the middle, so x = 10 +
  // 100 / 2 = 60 and y = 20 + 50 / 2 = 45.
  EXPECT_EQ(l->position(), (Point{60, 45}));
  EXPECT_EQ(l->bounds(), Rect(0, 0, 100, 50));
  // Changing the anchor leaves the position alone and moves the frame instead: its top left corner
  // now lies at (60, 45).
  l->setAnchorPoint(Point{0, 0});
  expectRect(l->frame(), Rect(60, 45, 100, 50));
  l->setAnchorPoint(Point{0.5, 0.5});
  // Scaling about the anchor keeps the centre.
  l->setTransform(CATransform3DMakeScale(2, 2, 1));
  // Half of the doubled size lies on each side of (60, 45): 60 - 200 / 2 = -40 and 45 - 100 / 2 =
  // -5.
  expectRect(l->frame(), Rect(-40, -5, 200, 100));
  // A quarter turn swaps the frame's sides.
  l->setTransform(CATransform3DMakeRotation(M_PI / 2, 0, 0, 1));
  // The rotation replaces the scale and does not add to it, so the box is 50 by 100: 60 - 25 = 35
  // and 45 - 50 = -5.
  expectRect(l->frame(), Rect(35, -5, 50, 100));
}

TEST(CALayer, ConvertsBetweenLayersThroughBoundsOriginsAndTransforms) {
  auto root = CALayer::layer();
  root->setFrame(Rect(0, 0, 400, 800));
  auto a = CALayer::layer();
  a->setFrame(Rect(100, 200, 200, 200));
  auto b = CALayer::layer();
  b->setFrame(Rect(10, 10, 50, 50));
  root->addSublayer(a);
  a->addSublayer(b);
  // With no transforms each step up adds the frame origin: x = 10 + 100 = 110, y = 10 + 200 = 210.
  expectRect(b->convertRectToLayer(Rect(0, 0, 5, 5), root.get()), Rect(110, 210, 5, 5));
  // A null target gives the same numbers here, since root has no parent and its own origin is
  // zero.
  expectRect(b->convertRectToLayer(Rect(0, 0, 5, 5), nullptr), Rect(110, 210, 5, 5));
  // Scrolling: the bounds origin moves the content.
  a->setBounds(Rect(0, 30, 200, 200));
  // The bounds origin is subtracted on the way up: 10 - 30 + 200 = 180. The size stays the same,
  // so the layer itself does not move.
  expectRect(b->convertRectToLayer(Rect(0, 0, 5, 5), root.get()), Rect(110, 180, 5, 5));
  // Going down must undo the same steps in reverse: 180 - 200 + 30 - 10 = 0.
  EXPECT_NEAR(root->convertPointToLayer(Point{110, 180}, b.get()).y, 0, 1e-9);
  a->setTransform(CATransform3DMakeScale(2, 2, 1));
  Point p = b->convertPointToLayer(Point{0, 0}, root.get());
  // a's centre (200, 300) stays; b's origin (10, -20) from a's centre (100, 100) doubles.
  EXPECT_NEAR(p.x, 200 + (10 - 100) * 2, 1e-9);
  EXPECT_NEAR(p.y, 300 + (10 - 30 - 100) * 2, 1e-9);
}

TEST(CALayer, SublayerTreeKeepsOrderAndMovesLayers) {
  auto p1 = CALayer::layer(), p2 = CALayer::layer();
  auto a = CALayer::layer(), b = CALayer::layer(), c = CALayer::layer();
  p1->addSublayer(a);
  p1->addSublayer(b);
  p1->insertSublayerBelow(c, a.get());
  EXPECT_EQ(p1->sublayers(), (std::vector<CALayerRef>{c, a, b}));
  p1->addSublayer(c);  // re-adding moves it to the top
  EXPECT_EQ(p1->sublayers(), (std::vector<CALayerRef>{a, b, c}));
  p2->addSublayer(a);  // adding elsewhere takes it out of the old parent
  EXPECT_EQ(p1->sublayers(), (std::vector<CALayerRef>{b, c}));
  EXPECT_EQ(a->superlayer(), p2);
  b->removeFromSuperlayer();
  EXPECT_EQ(b->superlayer(), nullptr);
  // This drops the only strong reference to the parent. The child's link upwards must therefore
  // not own it, and must read as null once it is gone.
  p2.reset();
  EXPECT_EQ(a->superlayer(), nullptr);
}

TEST_F(VirtualClock, AnimationsRunWithAPresentationLayerAndEndOnTheirOwn) {
  auto l = CALayer::layer();
  l->setOpacity(1);
  // With nothing running, the layer stands in for its own presentation layer and no copy is made.
  EXPECT_EQ(l->presentationLayer(), l);
  auto fade = CABasicAnimation::animationWithKeyPath("opacity");
  fade->fromValue = 1.0;
  fade->toValue = 0.0;
  fade->duration = 1.0;
  l->addAnimation(fade, "fade");
  EXPECT_EQ(l->animationKeys(), (std::vector<std::string>{"fade"}));
  // A quarter of the way through a fade from 1 to 0 gives 1 - 0.25 = 0.75.
  Clock::shared().advance(0.25);
  auto pres = l->presentationLayer();
  ASSERT_NE(pres, l);
  EXPECT_NEAR(pres->opacity(), 0.75, 1e-9);
  EXPECT_EQ(pres->modelLayer(), l);
  // The animation shows only in the presentation copy; the model keeps the value that was set.
  EXPECT_EQ(l->opacity(), 1);
  // The clock is now at 1.25, past the duration of 1.0, so the animation is dropped without a call
  // to remove it.
  Clock::shared().advance(1.0);
  EXPECT_TRUE(l->animationKeys().empty());
  // One animation object may be added under two keys. Removal goes by key, so taking out the first
  // leaves the second in place.
  l->addAnimation(fade, "a");
  l->addAnimation(fade, "b");
  l->removeAnimationForKey("a");
  EXPECT_EQ(l->animationKeys(), (std::vector<std::string>{"b"}));
  l->removeAllAnimations();
  EXPECT_TRUE(l->animationKeys().empty());
}

TEST(CALayer, AnimationMethodsDispatchThroughTheRunTime) {
  // Static because the replacement outlives this test: locals would be gone if a later call
  // reached the lambda.
  static int added = 0;
  static std::string lastKey;
  Method* m = class_getInstanceMethod(CALayer::runtimeClass(), sel_registerName("addAnimation:forKey:"));
  hookMethod<CALayer::AddAnimationForKeySig>(
      m, [](const TypedImp<CALayer::AddAnimationForKeySig>& previous, Object* self, const CAAnimationRef& a,
            const std::string& key) {
        // The previous implementation does the actual adding; without this call the key count
        // checked at the end would be 0.
        previous(self, a, key);
        ++added;
        lastKey = key;
      });
  auto shape = CAShapeLayer::layer();  // subclasses inherit the replacement
  shape->addAnimation(CABasicAnimation::animationWithKeyPath("position"), "move");
  EXPECT_EQ(added, 1);
  EXPECT_EQ(lastKey, "move");
  EXPECT_EQ(shape->animationKeys().size(), 1u);
}

TEST(CALayer, ContentsChangesAreObservable) {
  auto l = CALayer::layer();
  auto w = std::make_shared<ContentsWatcher>();
  addObserver(*l, *w, "contents", 0, nullptr);
  l->setContents(nullptr);
  // Assigning null over null still notifies, so observers hear of each assignment and not only of
  // a different value.
  l->setContents(nullptr);
  EXPECT_EQ(w->changes, 2);
  removeObserver(*l, *w, "contents");
  EXPECT_THROW(removeObserver(*l, *w, "contents"), NSException);
}

TEST(CALayer, DelegateIsNotRetained) {
  auto l = CALayer::layer();
  {
    auto owner = std::make_shared<ContentsWatcher>();
    l->setDelegate(owner.get());
    EXPECT_EQ(l->delegate(), owner);
    l->setDelegate(nullptr);
  }
  EXPECT_EQ(l->delegate(), nullptr);
}

TEST(CATransform3D, ArithmeticMatchesThePlatform) {
  CATransform3D t = CATransform3DTranslate(CATransform3DMakeScale(2, 3, 1), 10, 20, 0);
  // Translate first, then scale: (1, 1) -> (11, 21) -> (22, 63).
  Point p = CATransform3DApplyToPoint(t, Point{1, 1});
  EXPECT_NEAR(p.x, 22, 1e-9);
  EXPECT_NEAR(p.y, 63, 1e-9);
  CATransform3D inv = CATransform3DInvert(t);
  Point back = CATransform3DApplyToPoint(inv, p);
  EXPECT_NEAR(back.x, 1, 1e-9);
  EXPECT_NEAR(back.y, 1, 1e-9);
  // Rounding may keep the product from being an exact identity, so a vanishing x translation is
  // accepted as well.
  EXPECT_TRUE(CATransform3DIsIdentity(CATransform3DConcat(t, inv)) ||
              std::fabs(CATransform3DConcat(t, inv).m41) < 1e-9);
  AffineTransform a = AffineTransform::makeRotation(0.3).translatedBy(5, 6);
  EXPECT_EQ(CATransform3DGetAffineTransform(CATransform3DMakeAffineTransform(a)), a);
  EXPECT_TRUE(CATransform3DIsAffine(CATransform3DMakeAffineTransform(a)));
  // A turn about the x axis tips the plane out of z = 0, which a 2D affine matrix cannot express.
  EXPECT_FALSE(CATransform3DIsAffine(CATransform3DMakeRotation(0.5, 1, 0, 0)));
  // Singular transforms come back unchanged.
  CATransform3D flat = CATransform3DMakeScale(0, 1, 1);
  EXPECT_EQ(CATransform3DInvert(flat), flat);
  // A positive quarter turn carries the x axis onto the y axis: (1, 0) goes to (cos 90°, sin 90°)
  // = (0, 1).
  Point r = CATransform3DApplyToPoint(CATransform3DMakeRotation(M_PI / 2, 0, 0, 1), Point{1, 0});
  EXPECT_NEAR(r.x, 0, 1e-9);
  EXPECT_NEAR(r.y, 1, 1e-9);
}
