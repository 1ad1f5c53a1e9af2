/*
 * Pokes views, layers, scroll offsets and notifications, then reads the detector's flags to see
 * what counts as a change and what is ignored. The flags are reached through static calls and stay
 * up until reset, so tests clear them with quiet() before the step under test. Layout and display
 * raise the flag directly, while content and scroll changes must first go still and then be
 * collected by processContentChange(). Animations are judged a moment later on the main queue, so
 * those tests run the loop briefly before reading the result. Transitions are counted in and out,
 * and the search for unobservable views is cached until the tree changes.
 */
#include "src/capture/VTChangesDetector.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/CGImage.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIContentViews.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {
namespace {

class ChangesDetectorTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    settle();
  }
  // Running 0.3 s first lets earlier content changes go still, and processContentChange() then
  // collects them, so the resets clear them too. Resetting without this would let an old change
  // surface in the middle of a test.
  void quiet() {
    run(0.3);
    VTChangesDetector::processContentChange();
    VTChangesDetector::resetHasChanged();
    VTChangesDetector::resetAnimationChanged();
  }
  static phone::CAAnimationRef fade() {
    auto animation = phone::CABasicAnimation::animationWithKeyPath("opacity");
    animation->duration = 0.1;
    return animation;
  }
};

TEST_F(ChangesDetectorTest, LayoutAndDisplayOfViewsInApplicationWindowsCountAsChanges) {
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(view);
  // Never added to a window, so the same calls on it must leave the flag down. It is poked before
  // the attached view because the flag, once up, stays up and would hide a wrong result.
  auto detached = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  struct Case {
    const char* name;
    std::function<void(phone::UIView&)> poke;
  };
  for (const Case& c : {Case{"setNeedsLayout", [](phone::UIView& v) { v.setNeedsLayout(); }},
                        Case{"setNeedsDisplay", [](phone::UIView& v) { v.setNeedsDisplay(); }},
                        Case{"layoutSubviews", [](phone::UIView& v) { v.layoutSubviews(); }}}) {
    quiet();
    c.poke(*detached);
    EXPECT_FALSE(VTChangesDetector::hasChanged()) << c.name << " outside any window";
    c.poke(*view);
    EXPECT_TRUE(VTChangesDetector::hasChanged()) << c.name;
  }
}

TEST_F(ChangesDetectorTest, WindowNotificationsCountAsChanges) {
  for (const char* name :
       {phone::UIWindowDidBecomeKeyNotification, phone::UIWindowDidBecomeVisibleNotification,
        phone::UIWindowDidBecomeHiddenNotification}) {
    // Clearing inside the loop makes every name prove itself; otherwise the first notification
    // would make the later ones pass.
    quiet();
    phone::NotificationCenter::defaultCenter().post(name, nullptr, {});
    EXPECT_TRUE(VTChangesDetector::hasChanged()) << name;
  }
}

TEST_F(ChangesDetectorTest, SubviewsAreObservedWhileInTheTree) {
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(view);
  // Adding a view to the tree starts one observation on the view and one on its layer, and
  // removing it must end both.
  EXPECT_EQ(VTChangesDetector::observedCount(view.get()), 1u);
  EXPECT_EQ(VTChangesDetector::observedCount(view->layer().get()), 1u);
  view->removeFromSuperview();
  EXPECT_EQ(VTChangesDetector::observedCount(view.get()), 0u);
  EXPECT_EQ(VTChangesDetector::observedCount(view->layer().get()), 0u);
  // Removing what is not observed is a quiet no-op.
  VTChangesDetector::stopObserving("contents", view->layer().get());
  EXPECT_EQ(VTChangesDetector::observedCount(view->layer().get()), 0u);
  // Asks the layer's own observer record as well as the detector's count, because the two could
  // drift apart.
  EXPECT_EQ(phone::observationCount(*view->layer()), 0u);

  // Out of the tree its content changes are not seen; back in, they are, once per change.
  quiet();
  std::vector<std::uint8_t> pixels(4 * 4, 0xff);
  view->layer()->setContents(phone::CGImage::createWithPixels(pixels.data(), 2, 2, 8));
  EXPECT_FALSE(VTChangesDetector::isContentChanging());
  // Repeated rounds would expose an observer registered twice or left behind: the count has to be
  // 1 after each add, not 1, 2, 3.
  for (int round = 0; round < 3; ++round) {
    window->addSubview(view);
    EXPECT_EQ(VTChangesDetector::observedCount(view->layer().get()), 1u);
    EXPECT_EQ(phone::observationCount(*view->layer()), 1u);
    view->removeFromSuperview();
  }
  window->addSubview(view);
  view->layer()->setContents(phone::CGImage::createWithPixels(pixels.data(), 2, 2, 8));
  EXPECT_TRUE(VTChangesDetector::isContentChanging());
}

TEST_F(ChangesDetectorTest, ContentChangesSettleIntoOnePendingChange) {
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(view);
  quiet();
  std::vector<std::uint8_t> pixels(4 * 4, 0xff);
  view->layer()->setContents(phone::CGImage::createWithPixels(pixels.data(), 2, 2, 8));
  // After 0.1 s the burst still counts as moving, so only isContentChanging() is up. The next 0.15
  // s makes 0.25 s in all, enough for processContentChange() to turn it into a change.
  run(0.1);
  EXPECT_TRUE(VTChangesDetector::isContentChanging());
  EXPECT_FALSE(VTChangesDetector::hasChanged());
  run(0.15);
  VTChangesDetector::processContentChange();
  EXPECT_TRUE(VTChangesDetector::hasChanged());
  VTChangesDetector::resetHasChanged();
  // The first call used up the burst, so a second one finds nothing to collect and the flag stays
  // down.
  VTChangesDetector::processContentChange();
  EXPECT_FALSE(VTChangesDetector::hasChanged()) << "one burst, one change";
}

TEST_F(ChangesDetectorTest, ContinuousScrollingIsTakenOnceItStops) {
  auto scroll = std::make_shared<phone::UIScrollView>(phone::Rect(0, 0, 100, 100));
  scroll->setContentSize(phone::Size{100, 5000});
  window->addSubview(scroll);
  quiet();
  // Offsets move every 0.05 s for one second; no layout hooks in between (detector read directly).
  for (int i = 1; i <= 20; ++i) {
    scroll->setContentOffset(phone::Point{0, 10.0 * i});
    run(0.05);
    VTChangesDetector::processContentChange();
    VTChangesDetector::resetHasChanged();  // layout of the scroll view itself is not what we test
  }
  // The last pass of the loop already ran 0.05 s, so this makes 0.15 s since the final offset. The
  // next 0.15 s brings it to 0.30 s, by which time the scrolling counts as stopped.
  run(0.1);
  VTChangesDetector::processContentChange();
  EXPECT_FALSE(VTChangesDetector::hasChanged()) << "0.15 s after the last offset: still moving";
  run(0.15);
  VTChangesDetector::processContentChange();
  EXPECT_TRUE(VTChangesDetector::hasChanged());
}

TEST_F(ChangesDetectorTest, AnimationsOnVisibleViewsCountForOneAndAHalfSecondsAfterReset) {
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(view);
  quiet();
  // The reset in quiet() leaves a hold behind it, which the checks below place between 1.1 and
  // 1.25 s. Waiting 1.3 s outlasts it, so the flag starts down.
  run(1.3);
  view->layer()->addAnimation(fade(), "fade");
  EXPECT_FALSE(VTChangesDetector::animationChanged()) << "decided on the main queue";
  run(0.01);
  EXPECT_TRUE(VTChangesDetector::animationChanged());
  VTChangesDetector::resetAnimationChanged();
  // The fade lasts 0.1 s and is long over after 1.1 s, so it is the hold that keeps the flag up
  // here and not a running animation. The next 0.15 s ends it.
  run(1.1);
  EXPECT_TRUE(VTChangesDetector::animationChanged()) << "held after reset";
  run(0.15);
  EXPECT_FALSE(VTChangesDetector::animationChanged());

  // Removal counts too, on a sublayer whose owner is found through its superlayers.
  auto sublayer = phone::CALayer::layer();
  view->layer()->addSublayer(sublayer);
  sublayer->removeAllAnimations();
  run(0.01);
  EXPECT_TRUE(VTChangesDetector::animationChanged());
}

TEST_F(ChangesDetectorTest, CursorsSpinnersAndForeignWindowsDoNotCount) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(0, 0, 100, 30));
  // An ordinary UIView inside the text field plays the cursor, so the detector cannot recognise it
  // by its class.
  auto cursor = std::make_shared<phone::UIView>(phone::Rect(0, 0, 2, 20));
  field->addSubview(cursor);
  auto spinner = std::make_shared<phone::UIActivityIndicatorView>();
  window->addSubview(field);
  window->addSubview(spinner);
  // Left out of every window on purpose: its animation must be ignored because no application
  // window shows it.
  auto offscreenHost = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  quiet();
  run(1.3);
  cursor->layer()->addAnimation(fade(), "blink");
  spinner->layer()->removeAnimationForKey("spin");
  offscreenHost->layer()->addAnimation(fade(), "fade");
  run(0.01);
  // One check covers all three sources, so a failure does not tell which of them was let through.
  EXPECT_FALSE(VTChangesDetector::animationChanged());
}

TEST_F(ChangesDetectorTest, TransitionsCountInAndOut) {
  auto coordinator = std::make_shared<phone::UIViewControllerTransitionCoordinator>(0.3);
  // Both calls register with the same coordinator, and each adds one when the animations run,
  // which gives 2. Completion takes both back, so the counter ends at 0.
  root->viewWillTransitionToSize(phone::Size{844, 390}, coordinator);
  root->willTransitionToTraitCollection(nullptr, coordinator);
  EXPECT_FALSE(VTChangesDetector::isInTransition()) << "entered with the animations";
  coordinator->runAnimations();
  EXPECT_EQ(VTChangesDetector::transitionCounter(), 2);
  EXPECT_TRUE(VTChangesDetector::didTransition());
  coordinator->complete();
  EXPECT_EQ(VTChangesDetector::transitionCounter(), 0);
  EXPECT_FALSE(VTChangesDetector::isInTransition());
  // The memory of a transition outlasts the transition itself and stays until resetDidTransition()
  // clears it.
  EXPECT_TRUE(VTChangesDetector::didTransition());
  VTChangesDetector::resetDidTransition();
  EXPECT_FALSE(VTChangesDetector::didTransition());
  VTChangesDetector::notifyLeavingTransition();
  EXPECT_EQ(VTChangesDetector::transitionCounter(), 0) << "never below zero";
}

TEST_F(ChangesDetectorTest, UnobservableViewsAreLookedForOnlyAfterTheTreeChanged) {
  auto holder = std::make_shared<phone::UIView>(phone::Rect(0, 0, 100, 100));
  window->addSubview(holder);
  EXPECT_FALSE(VTChangesDetector::usesIntractableViews());
  auto map = std::make_shared<phone::SKView>(phone::Rect(0, 0, 50, 50));
  // The false answer read just before is cached by now. The map goes in below the holder and not
  // directly into the window, so this shows that a change deeper in the tree drops the cached
  // answer as well.
  holder->addSubview(map);
  EXPECT_TRUE(VTChangesDetector::usesIntractableViews());
  // Cached until the tree changes: the map hidden away without a tree change still answers true.
  map->setHidden(true);
  EXPECT_TRUE(VTChangesDetector::usesIntractableViews());
  map->removeFromSuperview();
  EXPECT_FALSE(VTChangesDetector::usesIntractableViews());
  // A null root is accepted and simply holds no such views.
  EXPECT_FALSE(VTChangesDetector::checkViewHierarchyForIntractableViews(nullptr));
  // The root itself is not looked at.
  auto lone = std::make_shared<phone::MKMapView>(phone::Rect(0, 0, 5, 5));
  EXPECT_FALSE(VTChangesDetector::checkViewHierarchyForIntractableViews(lone.get()));
}

TEST_F(ChangesDetectorTest, HooksKeepTheHostBehaviour) {
  auto parent = std::make_shared<phone::UIView>(phone::Rect(0, 0, 100, 100));
  auto child = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(parent);
  parent->addSubview(child);
  EXPECT_EQ(child->superview(), parent);
  // The detector watches animations being added and removed, so the key list is read after each
  // call to show that the layer still does its ordinary work.
  child->layer()->addAnimation(fade(), "fade");
  EXPECT_EQ(child->layer()->animationKeys(), std::vector<std::string>{"fade"});
  child->layer()->removeAnimationForKey("fade");
  EXPECT_TRUE(child->layer()->animationKeys().empty());
  child->setNeedsLayout();
  EXPECT_TRUE(child->needsLayout());
  child->removeFromSuperview();
  EXPECT_TRUE(parent->subviews().empty());
  EXPECT_TRUE(VTChangesDetector::isObservingViews());
}

}  // namespace
}  // namespace vistrel::testing
