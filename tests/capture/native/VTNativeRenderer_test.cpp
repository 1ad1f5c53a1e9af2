/*
 * Takes snapshots of a live window and checks them in two ways: colours sampled from the bitmap,
 * and the exact rectangles in maskedAreas. A screen with nothing sensitive comes out at 3 pixels
 * per point, a sensitive one at 1, so sample coordinates and expected rectangles depend on which
 * case a test sets up. Tests that act between request and completion, or expect no completion,
 * call the renderer directly and run the queues themselves; the others use the fixture's take().
 * The last test checks the frame size arithmetic alone, without a window.
 */
#include "src/capture/VTNativeRenderer.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKWebView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTSensitiveViews.h"
#include "tests/capture/native/NativeCaptureSupport.h"

namespace vistrel {
namespace {

using testing::classify;
using testing::expectMasked;
using testing::Mask;
using testing::NativeCaptureTest;
using Rects = std::vector<phone::Rect>;

// Where the snapshot says it painted masks (frame pixels), to a hundredth of a pixel.
Rects areasOf(const VTSnapshotRef& snap) {
  Rects out;
  for (const phone::Rect& r : snap->maskedAreas) {
    // Rounding removes floating point noise, so the rectangle lists can be compared with ==:
    // 99.9999 becomes 100, while a real fraction such as 50.5 survives.
    auto q = [](double v) { return std::round(v * 100) / 100; };
    out.emplace_back(q(r.minX()), q(r.minY()), q(r.width()), q(r.height()));
  }
  return out;
}

TEST_F(NativeCaptureTest, APlainScreenIsCapturedAtScreenScaleAtOnce) {
  auto red = addView(phone::Rect(40, 100, 100, 60), phone::UIColor::redColor());
  const double start = phone::Clock::shared().mediaTime();
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  EXPECT_EQ(phone::Clock::shared().mediaTime(), start);  // no settling delay
  EXPECT_EQ(snap->renderingMethod, 0u);
  EXPECT_EQ(snap->width, 375);
  EXPECT_EQ(snap->height, 812);
  const auto& image = *snap->image->CGImage();
  // The bitmap is in pixels, 375 * 3 by 812 * 3, while the snapshot's own width and height above
  // stay in points.
  EXPECT_EQ(image.width(), 1125u);
  EXPECT_EQ(image.height(), 2436u);
  EXPECT_FALSE(renderer->lastTimings().composited);
  // The centre of the red view, point (90, 130), converted to pixels.
  auto c = image.colorAt(90 * 3, 130 * 3);
  EXPECT_GT(c[0], 0.95);
  EXPECT_LT(c[1], 0.05);
  EXPECT_EQ(classify(image, 3, 10, 10), Mask::White);
  EXPECT_TRUE(snap->maskedAreas.empty());
}

TEST_F(NativeCaptureTest, ASensitiveFieldIsPaintedWithTheOverlayAndItsStripes) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 200, 300, 64));
  field->setText("4111 1111 1111 1111");
  window->addSubview(field);
  const double start = phone::Clock::shared().mediaTime();
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  // The small allowance keeps a delay of exactly 0.02 s from failing through the error of
  // subtracting two doubles.
  EXPECT_GE(phone::Clock::shared().mediaTime() - start, 0.02 - 1e-9);
  const auto& image = *snap->image->CGImage();
  // Anything to mask: one pixel per point.
  EXPECT_EQ(image.width(), 375u);
  EXPECT_TRUE(renderer->lastTimings().composited);
  expectMasked(image, 1, phone::Rect(20, 200, 300, 64), Mask::Black);
  // Both samples lie ten points outside the field, one beyond its top left corner and one past its
  // right edge at 320, so a mask that spills over is noticed.
  EXPECT_EQ(classify(image, 1, 10, 190), Mask::White);
  EXPECT_EQ(classify(image, 1, 330, 230), Mask::White);
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(20, 200, 300, 64)}));
}

TEST_F(NativeCaptureTest, TheFocusedFieldIsOutlined) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 200, 300, 64));
  window->addSubview(field);
  // This view is kept by the shared controller, so it is cleared before the first ASSERT, which
  // could leave the test early and pass the outline on to later tests.
  VistrelController::sharedInstance()->setSavedFirstResponderView(field);
  VTSnapshotRef snap = take();
  VistrelController::sharedInstance()->setSavedFirstResponderView(nullptr);
  ASSERT_TRUE(snap);
  // Halfway along the field (20 + 150) and two points above its top edge at 200: the outline is
  // drawn outside the mask, so the sample meets its colour and not the black overlay.
  auto c = snap->image->CGImage()->colorAt(170, 198);
  EXPECT_NEAR(c[0], 218.0 / 255, 0.03);
  EXPECT_NEAR(c[1], 148.0 / 255, 0.03);
  EXPECT_NEAR(c[2], 7.0 / 255, 0.03);
}

TEST_F(NativeCaptureTest, AFieldThatMovesDuringTheCaptureIsMaskedOverBothPositions) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 100, 120, 40));
  window->addSubview(field);
  bool done = false;
  VTSnapshotRef snap;
  renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef s) {
    snap = s;
    done = true;
  });
  // After the first overlay tree, before the pixels.
  field->setFrame(phone::Rect(200, 400, 120, 40));
  phone::RunLoop::main().runUntil([&] { return done; }, 5);
  ASSERT_TRUE(snap);
  const auto& image = *snap->image->CGImage();
  // The two frames together span x 20 to 320 and y 100 to 440, which gives the 300 x 340 rectangle
  // expected below. The sample at (150, 250) lies in neither frame, only in the union.
  expectMasked(image, 1, phone::Rect(20, 100, 120, 40), Mask::Black);
  expectMasked(image, 1, phone::Rect(200, 400, 120, 40), Mask::Black);
  // The union of both frames.
  expectMasked(image, 1, phone::Rect(150, 250, 40, 40), Mask::Black);
  // Painted once, over the union; the first tree's mask of it is not.
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(20, 100, 300, 340)}));
}

TEST_F(NativeCaptureTest, AnOpaqueViewAboveASensitiveViewClearsItsMask) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 100, 120, 40));
  window->addSubview(field);
  // Added after the field and so drawn above it. The mask has to go from both the pixels and the
  // reported areas, since nothing of the field can be seen.
  addView(phone::Rect(0, 0, 375, 812), phone::UIColor::whiteColor());
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  EXPECT_EQ(classify(*snap->image->CGImage(), 1, 80, 120), Mask::White);
  EXPECT_TRUE(snap->maskedAreas.empty());
}

TEST_F(NativeCaptureTest, AnOpaqueViewOverPartOfAMaskLeavesTheRestReported) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 100, 200, 40));
  window->addSubview(field);
  // Covers everything from x 120 on, so the field, which runs from 20 to 220, keeps only its left
  // 100 points.
  addView(phone::Rect(120, 0, 255, 812), phone::UIColor::whiteColor());
  // A parent that clips: its masked child shows only inside it.
  auto clip = addView(phone::Rect(0, 300, 100, 100), nullptr);
  clip->setClipsToBounds(true);
  // In window points this would span x 50 to 250 and y 350 to 550. The parent ends at (100, 400),
  // which leaves the 50 x 50 rectangle reported below.
  auto inner = std::make_shared<phone::UITextField>(phone::Rect(50, 50, 200, 200));
  clip->addSubview(inner);
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  const auto& image = *snap->image->CGImage();
  expectMasked(image, 1, phone::Rect(20, 100, 100, 40), Mask::Black);
  EXPECT_EQ(classify(image, 1, 150, 120), Mask::White);
  // Inside the inner field's full frame but outside its clipping parent, so black here would mean
  // the clip was ignored.
  EXPECT_EQ(classify(image, 1, 110, 420), Mask::White);
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(20, 100, 100, 40), phone::Rect(50, 350, 50, 50)}));
}

TEST_F(NativeCaptureTest, AWebViewWithoutAScriptEngineIsMaskedWhole) {
  auto web = std::make_shared<phone::WKWebView>(phone::Rect(0, 300, 375, 300));
  web->setBackgroundColor(phone::UIColor::whiteColor());
  // With no engine to answer, the renderer cannot know where the page's elements are, and it falls
  // back to covering the whole web view.
  web->setScriptEngine(std::make_shared<phone::WKNoScriptEngine>());
  window->addSubview(web);
  // Only the page's own elements are to be masked, so the script is asked.
  setVtSensitive(web, false);
  VTSnapshotRef snap = take();
  // The registration made by setVtSensitive is undone before any ASSERT can end the test, so it
  // does not outlast the web view's use here.
  unregisterWhitelistedObject_implementation(phone::Value(web));
  ASSERT_TRUE(snap);
  expectMasked(*snap->image->CGImage(), 1, phone::Rect(0, 300, 375, 300), Mask::Black);
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(0, 300, 375, 300)}));
}

TEST_F(NativeCaptureTest, AWebViewMasksTheElementsItsPageReportsScaledByTheZoom) {
  auto web = std::make_shared<phone::WKWebView>(phone::Rect(0, 300, 375, 300));
  web->setBackgroundColor(phone::UIColor::whiteColor());
  auto engine = std::make_shared<testing::RectanglesEngine>();
  // Each entry is x, y, width, height within the page. The web view starts at y 300 and the zoom
  // is 1, so the first one, at (10, 10), lands at (10, 310) in the window.
  engine->answer = phone::Array{phone::Array{10, 10, 100, 20}, phone::Array{10, 60, 50.5, 20}};
  web->setScriptEngine(engine);
  web->scrollView()->setZoomScale(1.0);
  window->addSubview(web);
  setVtSensitive(web, false);
  VTSnapshotRef snap = take();
  unregisterWhitelistedObject_implementation(phone::Value(web));
  ASSERT_TRUE(snap);
  // One snapshot asks the page twice, with the same script both times.
  EXPECT_EQ(engine->scripts, std::vector<std::string>(2, VTNativeSnapshotRenderer::webElementsScript()));
  const auto& image = *snap->image->CGImage();
  expectMasked(image, 1, phone::Rect(10, 310, 100, 20), Mask::Black);
  // Only 50 of the 50.5 points are sampled, because the last pixel column is half covered. The
  // reported area keeps the fraction.
  expectMasked(image, 1, phone::Rect(10, 360, 50, 20), Mask::Black);
  EXPECT_EQ(classify(image, 1, 200, 450), Mask::White);
  EXPECT_EQ(classify(image, 1, 150, 320), Mask::White);
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(10, 310, 100, 20), phone::Rect(10, 360, 50.5, 20)}));
}

TEST_F(NativeCaptureTest, RecordingMaskRectanglesArePaintedWithTheirHolesCut) {
  // The second element erases: it cuts a 50-point hole out of the 100-point square and leaves a
  // border 25 points wide.
  setCustomRecordingMask(
      phone::Array{phone::Value(VTRecordingMaskElement::elementWithRect(phone::Rect(0, 0, 100, 100))),
                   phone::Value(VTRecordingMaskElement::elementWithRect(phone::Rect(25, 25, 50, 50),
                                                                        VTRecordingMaskElement::kErasing))});
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  const auto& image = *snap->image->CGImage();
  // Nothing sensitive: the screen's scale, composited for the mask.
  EXPECT_EQ(image.width(), 1125u);
  expectMasked(image, 3, phone::Rect(0, 0, 100, 25), Mask::Gray);
  expectMasked(image, 3, phone::Rect(0, 25, 25, 75), Mask::Gray);
  // The border is reported as four bands, top and bottom at full width, left and right at full
  // height, so they overlap in the corners. At three pixels per point the hole runs from 75 to 225
  // in a square of 300.
  EXPECT_EQ(classify(image, 3, 50, 50), Mask::White);
  EXPECT_EQ(classify(image, 3, 150, 50), Mask::White);
  // Frame pixels: three per point here.
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(0, 0, 300, 75), phone::Rect(0, 225, 300, 75),
                                  phone::Rect(0, 0, 75, 300), phone::Rect(225, 0, 75, 300)}));
}

TEST_F(NativeCaptureTest, LandscapeMasksFollowTheRotatedContent) {
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeRight);
  window->setFrame(phone::Rect(0, 0, 812, 375));
  // Runs from y 20 to y 80. After the turn its bottom edge becomes the left one, at 375 - 80 =
  // 295, and width and height swap from 200 x 60 to 60 x 200.
  auto field = std::make_shared<phone::UITextField>(phone::Rect(100, 20, 200, 60));
  window->addSubview(field);
  VTSnapshotRef snap = take();
  ASSERT_TRUE(snap);
  // The canvas keeps its portrait size although the window is now 812 x 375; the content is turned
  // to fit it.
  EXPECT_EQ(snap->width, 375);
  EXPECT_EQ(snap->height, 812);
  // Landscape right turns window (x, y) into canvas (375 - y, x).
  expectMasked(*snap->image->CGImage(), 1, phone::Rect(375 - 80, 100, 60, 200), Mask::Black, false);
  EXPECT_EQ(areasOf(snap), (Rects{phone::Rect(375 - 80, 100, 60, 200)}));
}

// The main thread goes on changing its views while the snapshot queue draws them (checked under the
// thread sanitizer).
TEST_F(NativeCaptureTest, ViewsMayChangeWhileTheWindowIsDrawn) {
  std::vector<phone::UIViewRef> rows;
  rows.reserve(40);
  for (int i = 0; i < 40; ++i)
    rows.push_back(addView(phone::Rect(0, i * 20.0, 375, 18), phone::UIColor::blueColor()));
  auto label = std::make_shared<phone::UILabel>(phone::Rect(10, 300, 200, 30));
  window->addSubview(label);
  bool done = false;
  VTSnapshotRef snap;
  renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef s) {
    snap = s;
    done = true;
  });
  int changes = 0;
  // Real time rather than phone::Clock, since the drawing goes on in a real thread while this loop
  // spins. The limit makes a snapshot that hangs fail instead of blocking the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && changes < 1000000 && std::chrono::steady_clock::now() < deadline) {
    rows[changes % rows.size()]->setFrame(phone::Rect(changes % 7, (changes % 40) * 20.0, 375, 18));
    label->setText("change " + std::to_string(changes));
    // Every tenth change alters the list of subviews itself, not just the properties of views
    // already in it.
    if (changes % 10 == 0) window->addSubview(std::make_shared<phone::UIView>(phone::Rect(0, 0, 5, 5)));
    ++changes;
    // The loop keeps the main thread busy, so work sent to the main queue gets its turn only here.
    // Without this call the snapshot could not complete.
    phone::RunLoop::main().serveMainQueue();
  }
  ASSERT_TRUE(done) << "the snapshot never completed";
  ASSERT_TRUE(snap);
  // Which of the changes the frame shows depends on timing, so only its arrival and size are
  // checked, not its pixels.
  EXPECT_EQ(snap->width, 375);
}

// The snapshot queue draws from the copy: a main thread that keeps the layer tree to itself for the
// whole snapshot (web answers, second tree and compositing included) still gets its frame.
TEST_F(NativeCaptureTest, TheSnapshotQueueNeverWaitsForTheLayerTree) {
  addView(phone::Rect(40, 100, 100, 60), phone::UIColor::redColor());
  auto label = std::make_shared<phone::UILabel>(phone::Rect(10, 300, 200, 30));
  label->setText("Total");
  window->addSubview(label);
  // Both passes use the same window: the first has nothing to mask, the second adds a field and a
  // web view and so takes the composited path.
  for (bool sensitive : {false, true}) {
    if (sensitive) {
      auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 200, 300, 64));
      field->setText("4111 1111 1111 1111");
      window->addSubview(field);
      auto web = std::make_shared<phone::WKWebView>(phone::Rect(0, 560, 375, 200));
      web->setScriptEngine(std::make_shared<phone::WKNoScriptEngine>());
      window->addSubview(web);
    }
    VTSnapshotRef snap;
    {
      // Held by this thread for the whole of take(), and released before the assertions. A
      // snapshot queue that needed the lock could not finish the frame.
      phone::LayerTreeLock held;
      snap = take();
    }
    ASSERT_TRUE(snap) << "sensitive " << sensitive;
    EXPECT_EQ(renderer->lastTimings().composited, sensitive);
  }
}

TEST_F(NativeCaptureTest, AMemoryWarningDropsTheFrameAndReleasesTheFlag) {
  phone::Clock::shared().advance(5);
  VistrelController::sharedInstance()->didReceiveMemoryWarning(phone::Notification{});
  bool called = false;
  renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef) { called = true; });
  phone::DispatchQueue::drainAll();
  phone::DispatchQueue::drainAll();
  // A dropped frame gives no completion at all, not one with a null snapshot, so callers cannot
  // count on being called back.
  EXPECT_FALSE(called);
  // The flag has to be cleared on this path too, although no completion ran; otherwise a snapshot
  // would still seem to be in progress.
  EXPECT_FALSE(VistrelController::sharedInstance()->isRenderingSnapshot());
  // Moves the clock on from the warning, because a recent one makes the renderer drop frames.
  phone::Clock::shared().advance(3);
}

TEST(NativeFrameGeometry, WhileASegmentRecordsFramesHaveTheVideosSize) {
  // An empty video size stands for no segment being recorded. An expected size of 0 x 0 means
  // there is nothing to draw, as for the canvas without width.
  struct Case {
    phone::Size canvas;
    double scale;
    phone::Size video;
    std::size_t width, height;
  } cases[] = {
      {{375, 812}, 1, {224, 480}, 224, 480},  // the writer's size: no scaling on its side
      {{390, 844}, 1, {224, 480}, 224, 480},
      {{375, 812}, 3, {}, 1125, 2436},         // no segment: the renderer's own scale
      {{812, 375}, 1, {224, 480}, 812, 375},   // a turned canvas until the next segment
      {{375, 812}, 1, {768, 1664}, 375, 812},  // never drawn larger than the scale asks
      {{0, 812}, 1, {224, 480}, 0, 0},
  };
  for (const Case& c : cases) {
    auto g = VTNativeFrameGeometry::make(c.canvas, c.scale, c.video);
    EXPECT_EQ(g.width, c.width) << c.canvas.width << "x" << c.canvas.height << " into " << c.video.width;
    EXPECT_EQ(g.height, c.height) << c.canvas.width << "x" << c.canvas.height << " into " << c.video.width;
    // The empty canvas has no meaningful scale and is skipped. For the others each axis has its
    // own factor that must fill the frame exactly: 224 / 375 is about 0.597, but 480 / 812 about
    // 0.591.
    if (g.width) {
      EXPECT_NEAR(g.sx * c.canvas.width, static_cast<double>(g.width), 1e-9);
      EXPECT_NEAR(g.sy * c.canvas.height, static_cast<double>(g.height), 1e-9);
    }
  }
}

}  // namespace
}  // namespace vistrel
