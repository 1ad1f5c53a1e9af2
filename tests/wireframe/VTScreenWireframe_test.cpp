/*
 * Tests the walk over a window's views and the requests that start it. EveryViewWireframe makes
 * one wireframe for nearly every view it is shown, so indexes and counts reveal what was walked
 * and in which order. The first test calls the walk directly; the others go through
 * getCurrentWireframeForSnapshotRenderingMethod and look at the kind built, the moment of the
 * callback and the in-progress flag. Queued builds need run to give the main queue a turn. The
 * screen wireframe factory is static, so TearDown clears it.
 */
#include "src/wireframe/VTScreenWireframe.h"

#include <gtest/gtest.h>

#include "platform/foundation/OperationQueue.h"
#include "platform/uikit/UIKitInternalViews.h"
#include "platform/uikit/UITabBar.h"
#include "src/core/VTHelper.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {
namespace {

// A kind that draws every view; views tagged 99 keep the walk out of their subviews.
class EveryViewWireframe : public VTScreenWireframe {
 public:
  std::vector<const phone::UIView*> visited;
  std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view, std::int64_t index,
                                                                      bool& stop) override {
    // Recorded before the early return, so visited also counts views that draw nothing.
    visited.push_back(&view);
    // Also set before that return: drawing nothing does not stop the walk, and the subviews of a
    // view tagged 7 are still visited.
    stop = view.tag() == 99;
    if (view.tag() == 7) return std::nullopt;  // draws nothing, still takes its index
    auto w = std::make_shared<VTViewWireframe>();
    w->index = index;
    w->frame = view.frame();
    return std::vector<VTViewWireframeRef>{w};
  }
};

class ScreenWireframeTest : public CaptureTest {
 protected:
  void TearDown() override {
    // The factory installed by a test captures that test's locals by reference, so it must not
    // outlive the test.
    VTScreenWireframe::setScreenWireframeFactory(nullptr);
    CaptureTest::TearDown();
  }
  static std::vector<std::int64_t> indexes(const std::vector<VTViewWireframeRef>& list) {
    std::vector<std::int64_t> out;
    out.reserve(list.size());
    for (const auto& w : list) out.push_back(w->index);
    return out;
  }
  std::shared_ptr<phone::UIView> view(double x, std::int64_t tag = 0) {
    auto v = std::make_shared<phone::UIView>(phone::Rect(x, 0, 10, 10));
    v->setTag(tag);
    return v;
  }
};

TEST_F(ScreenWireframeTest, WalkSortsViewsIntoContentBarsAndPopups) {
  // window(0) ─ root controller's view(1)
  //           ├ a(2) ─ skipped(3, stop) ─ child (not visited)
  //           ├ tabBar(4) ─ item(5)
  //           ├ popover(6) ─ row(7)
  //           └ empty(8, draws nothing) ─ b(9)
  auto a = view(1);
  auto skipped = view(2, 99);
  skipped->addSubview(view(3));
  a->addSubview(skipped);
  auto tabBar = std::make_shared<phone::UITabBar>(phone::Rect(0, 800, 390, 44));
  tabBar->addSubview(view(4));
  auto popover = std::make_shared<phone::UIPopoverView>(phone::Rect(50, 50, 100, 100));
  popover->addSubview(view(6));
  auto empty = view(7, 7);
  empty->addSubview(view(8));
  // The order of adding fixes the indexes: the walk numbers a view, then its subviews, then its
  // next sibling. The root controller's view is already in the window and takes 1.
  for (const auto& v : std::vector<phone::UIViewRef>{a, tabBar, popover, empty}) window->addSubview(v);

  auto screen = std::make_shared<EveryViewWireframe>();
  screen->addWireframesForView(window);
  // The indexes 0 to 9 are used up and 10 is the next free one. The child below the view tagged 99
  // takes none.
  EXPECT_EQ(screen->index, 10);
  EXPECT_EQ(screen->visited.size(), 10u);
  // Index 8 is in no list, because that view drew nothing, yet its child still gets 9.
  EXPECT_EQ(indexes(screen->wireframes), (std::vector<std::int64_t>{0, 1, 2, 3, 9}));
  // Subviews follow their ancestor: the plain view inside the tab bar lands among the bars, as the
  // popover's row does among the popups.
  EXPECT_EQ(indexes(screen->barsWireframes), (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(indexes(screen->popupWireframes), (std::vector<std::int64_t>{6, 7}));
  // The lists are joined as content, bars, popups and not by index, so 9 comes before 4.
  EXPECT_EQ(indexes(screen->enumerator()), (std::vector<std::int64_t>{0, 1, 2, 3, 9, 4, 5, 6, 7}));
}

TEST_F(ScreenWireframeTest, NoRenderingAnswersAtOnceWithAnEmptyWireframe) {
  for (std::uint64_t method : {0, 6}) {
    VTScreenWireframeRef got;
    VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
        method, [&](VTScreenWireframeRef s) { got = s; });
    // There is no run before this check, so the callback must have fired inside the call.
    ASSERT_TRUE(got) << method;
    EXPECT_TRUE(got->enumerator().empty());
    EXPECT_FALSE(VTScreenWireframe::isCapturingInProgress()) << "nothing queued";
  }
}

TEST_F(ScreenWireframeTest, BuildRunsOnTheMainOperationQueueBeforeTheCallback) {
  window->addSubview(view(1));
  std::shared_ptr<EveryViewWireframe> made;
  std::vector<std::pair<std::uint64_t, bool>> asked;
  VTScreenWireframe::setScreenWireframeFactory([&](std::uint64_t method, bool hasBridge) {
    asked.emplace_back(method, hasBridge);
    // Kept outside the factory so that the test can compare the delivered object with the one made
    // here.
    made = std::make_shared<EveryViewWireframe>();
    return made;
  });
  VTScreenWireframeRef got;
  VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(3, [&](VTScreenWireframeRef s) {
    // Checked inside the callback, since afterwards it would not show whether the walk came before
    // or after it. The three views are the window, the root controller's view and the added one.
    EXPECT_EQ(s->index, 3) << "the walk ran first";
    got = s;
  });
  EXPECT_TRUE(VTScreenWireframe::isCapturingInProgress());
  EXPECT_FALSE(got);
  run(0.01);
  ASSERT_TRUE(got);
  EXPECT_EQ(got, made);
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, bool>>{{3, false}}));
  EXPECT_EQ(got->currentSnapshotRenderingMethod, 3u);
  EXPECT_EQ(got->wireframes.size(), 3u);  // window, the root controller's view, the view
  EXPECT_FALSE(got->callbackOperation) << "the operation is let go once it ran";
  EXPECT_FALSE(VTScreenWireframe::isCapturingInProgress());

  // Methods above the known ones reuse the last screen wireframe.
  VTScreenWireframeRef reused;
  VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
      9, [&](VTScreenWireframeRef s) { reused = s; });
  run(0.01);
  EXPECT_EQ(reused, made);
  EXPECT_EQ(reused->currentSnapshotRenderingMethod, 9u);
  // Appending to the earlier walk would give 6 wireframes and an index of 6.
  EXPECT_EQ(reused->wireframes.size(), 3u) << "walked afresh, not appended to the last walk";
  EXPECT_EQ(reused->index, 3);
}

TEST_F(ScreenWireframeTest, NativeMethodsBuildTheNativeKind) {
  for (std::uint64_t method : {1, 5}) {
    VTScreenWireframeRef got;
    VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
        method, [&](VTScreenWireframeRef s) { got = s; });
    run(0.01);
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::dynamic_pointer_cast<VTNativeScreenWireframe>(got)) << method;
    EXPECT_TRUE(got->enumerator().empty()) << "the native kind draws nothing";
    // One for the window and one for each direct subview. The sum holds only while those subviews
    // have no children, so adding nested views here means changing it.
    EXPECT_EQ(got->index, 1 + static_cast<std::int64_t>(window->subviews().size())) << "but it walks";
  }
}

TEST_F(ScreenWireframeTest, WithoutMainWindowTheCallbackGetsAnEmptyWireframe) {
  // The assertion below confirms that these two steps leave no main window, which the rest of the
  // test depends on.
  window->setHidden(true);
  window->resignKeyWindow();
  ASSERT_FALSE(VTHelper::mainWindow());
  VTScreenWireframeRef got;
  VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(2,
                                                                   [&](VTScreenWireframeRef s) { got = s; });
  run(0.01);
  ASSERT_TRUE(got);
  // Nothing was walked, not even a window at index 0, but the callback still came.
  EXPECT_EQ(got->index, 0);
}

}  // namespace
}  // namespace vistrel::testing
