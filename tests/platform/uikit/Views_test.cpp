/*
 * Checks view geometry, tree changes, deferred layout, animation, class registration and the
 * responder lookup on real view trees inside the fixture's window. Panel and two hooks on UIView
 * write to the shared g_calls, which SetUp empties, so a test can see which overridable methods
 * ran and in what order. Geometry is checked directly after a call, while layout and animation
 * need user.wait to let the main loop run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

// Written by Panel's layout and by the two hooks; tests compare it as an ordered record.
std::vector<std::string> g_calls;

// Reports each layout pass together with the width at that moment, so a test can count passes and
// see which size they ran for.
class Panel : public UIView {
  VT_RUNTIME_CLASS(Panel, UIView)
 public:
  using UIView::UIView;

 protected:
  void layoutSubviewsImpl() override {
    // The width is cut to a whole number to give stable text, such as "layout 200".
    g_calls.push_back("layout " + std::to_string(static_cast<int>(bounds().width())));
  }
};

const bool kHooks = [] {
  hookMethod<UIView::DidAddSubviewSig>(
      class_getInstanceMethod(UIView::runtimeClass(), sel_registerName("didAddSubview:")),
      [](const TypedImp<UIView::DidAddSubviewSig>& previous, Object* self, const UIViewRef& sub) {
        previous(self, sub);
        // Filtering on tag 7 keeps the log free of the fixture's views and of views other tests
        // add, since the hook applies to UIView as a whole.
        if (sub->tag() == 7) g_calls.push_back("added");
      });
  hookMethod<UIView::WillRemoveSubviewSig>(
      class_getInstanceMethod(UIView::runtimeClass(), sel_registerName("willRemoveSubview:")),
      [](const TypedImp<UIView::WillRemoveSubviewSig>& previous, Object* self, const UIViewRef& sub) {
        // The subview is passed to the earlier implementation before the entry is logged, in the
        // same order as the hook above.
        previous(self, sub);
        if (sub->tag() == 7) g_calls.push_back("removing");
      });
  return true;
}();

class Views : public UIKitFixture {
 protected:
  void SetUp() override {
    UIKitFixture::SetUp();
    // Comes after the base set-up, so views built there leave no entries.
    g_calls.clear();
  }
};

}  // namespace

TEST_F(Views, ConvertsRectanglesThroughFramesBoundsAndTransforms) {
  auto outer = std::make_shared<UIView>(Rect(10, 100, 300, 300));
  auto inner = std::make_shared<UIView>(Rect(20, 30, 100, 100));
  content()->addSubview(outer);
  outer->addSubview(inner);
  // A null target means window coordinates: x is 0 + 20 + 10 = 30 and y is 0 + 30 + 100 = 130.
  EXPECT_EQ(inner->convertRectToView(Rect(0, 0, 10, 10), nullptr), Rect(30, 130, 10, 10));
  EXPECT_EQ(inner->convertRectToView(Rect(0, 0, 10, 10), outer.get()), Rect(20, 30, 10, 10));
  // Converting from inner to outer must agree with the line above, which asks the same question
  // from the other side.
  EXPECT_EQ(outer->convertRectFromView(Rect(0, 0, 10, 10), inner.get()), Rect(20, 30, 10, 10));
  // Scrolling the outer view's bounds moves what is inside it on screen.
  outer->setBounds(Rect(0, 50, 300, 300));
  // The bounds origin is subtracted on the way up: y is 30 + 100 - 50 = 80, and x stays 30.
  EXPECT_EQ(inner->convertRectToView(Rect(0, 0, 10, 10), nullptr), Rect(30, 80, 10, 10));
  // A transformed view's frame is the bounding box of its transformed bounds.
  inner->setTransform(AffineTransform::makeScale(2, 2));
  // Scaling works about the centre, which is (20 + 50, 30 + 50) = (70, 80). The doubled size is
  // 200, so the origin is 70 - 100 = -30 and 80 - 100 = -20.
  EXPECT_EQ(inner->frame(), Rect(-30, -20, 200, 200));
  // The transform changes the frame but leaves the centre where it was.
  EXPECT_EQ(inner->center(), (Point{70, 80}));
  EXPECT_EQ(inner->window(), window);
  EXPECT_EQ(inner->superview(), outer);
  EXPECT_EQ(inner->nextResponder(), outer);
  // A controller's own view passes events to its controller, unlike inner, whose next responder is
  // its superview.
  EXPECT_EQ(content()->nextResponder(), root);
}

TEST_F(Views, TreeChangesGoThroughTheReplaceableMethods) {
  auto child = std::make_shared<UIView>(Rect(0, 0, 10, 10));
  // Tag 7 is the one the hooks log, so this view's adding and removal are recorded.
  child->setTag(7);
  content()->addSubview(child);
  EXPECT_EQ(content()->viewWithTag(7), child);
  child->removeFromSuperview();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"added", "removing"}));
  // After removal both links must be cleared, not just the entry in the parent's list.
  EXPECT_FALSE(child->superview());
  EXPECT_FALSE(child->window());
}

TEST_F(Views, LayoutRunsOnTheMainLoopAfterSizeChangesAndFollowsAutoresizing) {
  auto panel = std::make_shared<Panel>(Rect(0, 0, 200, 100));
  auto stretchy = std::make_shared<UIView>(Rect(10, 10, 180, 80));
  stretchy->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  auto pinned = std::make_shared<UIView>(Rect(150, 10, 40, 40));
  pinned->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
  panel->addSubview(stretchy);
  panel->addSubview(pinned);
  content()->addSubview(panel);
  user.wait(0.02);
  // Two subviews were added and the panel was placed in a tree, yet there is one pass: requests
  // are gathered until the main loop runs.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"layout 200"}));
  panel->setFrame(Rect(0, 0, 300, 150));
  // The panel grows by 100 by 50 and both dimensions are flexible, so the size goes from 180 by 80
  // to 280 by 130. This happens inside setFrame, before the layout pass.
  EXPECT_EQ(stretchy->frame(), Rect(10, 10, 280, 130));
  // With a flexible left margin the extra 100 goes to the left: x moves from 150 to 250 and the
  // size stays.
  EXPECT_EQ(pinned->frame(), Rect(250, 10, 40, 40));
  user.wait(0.02);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"layout 200", "layout 300"}));
  panel->setFrame(Rect(5, 5, 300, 150));  // moved only: no layout
  user.wait(0.02);
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(Views, AnimationBlocksAddLayerAnimationsAndCompleteLater) {
  auto v = std::make_shared<UIView>(Rect(0, 0, 50, 50));
  content()->addSubview(v);
  bool done = false;
  UIView::animateWithDuration(
      0.3, [&] { v->setAlpha(0.2); }, [&](bool finished) { done = finished; });
  // The property holds its final value as soon as the block has run; only what is shown on screen
  // lags behind.
  EXPECT_NEAR(v->alpha(), 0.2, 1e-9);
  // Changing alpha inside the block adds an animation to the layer under the key "opacity".
  EXPECT_EQ(v->layer()->animationKeys(), (std::vector<std::string>{"opacity"}));
  user.wait(0.1);
  // At 0.1 of 0.3 seconds the presentation value must still be on its way down to 0.2.
  EXPECT_GT(v->layer()->presentationLayer()->opacity(), 0.2);
  // Brings the total to 0.35 seconds, just past the duration, so the completion has run and the
  // animation has been taken off.
  user.wait(0.25);
  EXPECT_TRUE(done);
  EXPECT_TRUE(v->layer()->animationKeys().empty());
}

TEST_F(Views, EveryNamedPlatformClassIsRegistered) {
  // Classes are looked up by string at run time, so a class that isn't registered shows up here as
  // a null result rather than as a build error.
  for (const char* name : {"UIView",
                           "UIWindow",
                           "UIScrollView",
                           "UITableView",
                           "UICollectionView",
                           "UILabel",
                           "UITextField",
                           "UITextView",
                           "UIImageView",
                           "UIButton",
                           "UISwitch",
                           "UISlider",
                           "UIStepper",
                           "UIPageControl",
                           "UIPickerView",
                           "UIDatePicker",
                           "UISegmentedControl",
                           "UITabBar",
                           "UINavigationBar",
                           "UIActivityIndicatorView",
                           "UIVisualEffectView",
                           "MKMapView",
                           "GMSMapView",
                           "MGLMapView",
                           "SKView",
                           "SCNView",
                           "MTKView",
                           "GLKView",
                           "_UIPopoverView",
                           "UIDimmingView",
                           "_UICutoutShadowView",
                           "_UIScrollViewScrollIndicator",
                           "__AVPlayerLayerView",
                           "UIInputWindowController",
                           "UICompatibilityInputViewController",
                           "UIApplicationRotationFollowingController",
                           "UITapGestureRecognizer",
                           "UILongPressGestureRecognizer",
                           "UISwipeGestureRecognizer",
                           "UIPanGestureRecognizer",
                           "UIScreenEdgePanGestureRecognizer",
                           "UIRotationGestureRecognizer",
                           "UIPinchGestureRecognizer",
                           "UIScrollViewPanGestureRecognizer",
                           "UIScrollViewPinchGestureRecognizer",
                           "UINavigationController",
                           "UITabBarController",
                           "UIAlertController",
                           "UIAlertAction",
                           "UIBarButtonItem",
                           "CALayer",
                           "CAShapeLayer"}) {
    // Puts the class name into a failure message, which would otherwise be the same for each turn
    // of the loop.
    SCOPED_TRACE(name);
    EXPECT_NE(NSClassFromString(name), nullptr);
  }
  // Registration alone doesn't prove the parent link, so two inheritance chains are checked as
  // well.
  EXPECT_TRUE(NSClassFromString("MKMapView")->isSubclassOf(UIView::runtimeClass()));
  EXPECT_TRUE(NSClassFromString("UIScrollViewPanGestureRecognizer")
                  ->isSubclassOf(NSClassFromString("UIPanGestureRecognizer")));
}

// Compares responderContext, which returns controller and frame in one call, with the same answers
// worked out step by step through nextResponder and convertRectToView. The tree covers scrolled
// bounds, a nested controller and views outside any window.
TEST_F(Views, ResponderContextMatchesTheResponderChainAndConversion) {
  auto outer = std::make_shared<UIView>(Rect(10, 100, 300, 300));
  auto inner = std::make_shared<UIView>(Rect(20, 30, 100, 100));
  content()->addSubview(outer);
  outer->addSubview(inner);
  outer->setBounds(Rect(0, 50, 300, 300));
  auto child = std::make_shared<UIViewController>();
  // Links the controllers only; the child's view is put into the tree by hand below, inside inner.
  root->addChildViewController(child);
  child->view()->setFrame(Rect(5, 5, 50, 50));
  inner->addSubview(child->view());
  auto inChild = std::make_shared<UIView>(Rect(1, 2, 3, 4));
  child->view()->addSubview(inChild);
  // Kept out of the window and away from any controller, to cover views with no controller to
  // find.
  auto loose = std::make_shared<UIView>(Rect(7, 8, 9, 10));
  auto looseChild = std::make_shared<UIView>(Rect(1, 1, 2, 2));
  loose->addSubview(looseChild);

  // The reference answer: climbs from the view's next responder and returns the first controller.
  // It gives up with null on reaching a responder that is neither a view nor a controller, or the
  // end of the chain.
  auto firstController = [](const UIView& view) -> UIResponderRef {
    for (UIResponderRef r = view.nextResponder(); r; r = r->nextResponder()) {
      if (std::dynamic_pointer_cast<UIViewController>(r)) return r;
      if (!std::dynamic_pointer_cast<UIView>(r)) return nullptr;
    }
    return nullptr;
  };
  const std::vector<UIViewRef> views{inner,   outer, content(),  child->view(),
                                     inChild, loose, looseChild, window};
  // Each view is checked with the window as target and with no target, since the two cases expect
  // different frames.
  for (const UIView* target :
       {static_cast<const UIView*>(window.get()), static_cast<const UIView*>(nullptr)}) {
    for (const auto& view : views) {
      SCOPED_TRACE(std::string(view->className()) + " at " + std::to_string(view->frame().origin.x));
      const UIView::ResponderContext context = view->responderContext(target);
      // The cast to the base type lets both pointers be compared as the same type.
      EXPECT_EQ(std::static_pointer_cast<UIResponder>(context.viewController), firstController(*view));
      const UIViewRef superview = view->superview();
      // The frame is in the superview's coordinates, so the superview does the converting. With no
      // superview or no target the plain frame is expected; null doesn't stand for the window here
      // as it does in convertRectToView.
      EXPECT_EQ(context.frameInWindow,
                superview && target ? superview->convertRectToView(view->frame(), target) : view->frame());
    }
  }
  // The nearest controller wins: root is further up the same chain but isn't reported.
  EXPECT_EQ(inChild->responderContext(window.get()).viewController, child);
  EXPECT_EQ(inner->responderContext(window.get()).viewController, root);
  // Position 20 + 10 = 30 across and 30 + 100 - 50 = 80 down, with the size unchanged.
  EXPECT_EQ(inner->responderContext(window.get()).frameInWindow, Rect(30, 80, 100, 100));
  EXPECT_EQ(looseChild->responderContext(window.get()).viewController, nullptr);
}
