/*
 * Checks how a screen wireframe becomes an image. The plain tests build wireframes by hand with
 * box(), get a canvas and a matrix from transformationForSize(), pass both to the static
 * imageFromScreenWireframe() and probe single pixels. They cover drawing order, the focus outline,
 * turning of landscape content, reuse of pooled buffers and the empty canvas. The flow tests need
 * the window and controller of CaptureTest: one sends a wireframe through a renderer object and
 * waits for its completion, the other rotates the application and checks the sizes derived from
 * the window.
 */
#include "src/capture/VTWireframeSnapshotRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "platform/foundation/RunLoop.h"
#include "src/capture/VTFrameBufferPool.h"
#include "src/capture/VTSnapshotPipeline.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeLayer.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {
namespace {

using phone::Rect;

// Makes a wireframe whose frame is in window coordinates and whose layer is filled with one flat
// colour, so a probed pixel tells which box was drawn last at that point.
VTViewWireframeRef box(Rect frame, const phone::UIColorRef& color, bool firstResponder = false) {
  auto w = std::make_shared<VTViewWireframe>();
  w->frame = frame;
  // Built at the origin, as a style would; the renderer moves it to the wireframe's frame.
  w->shapeLayer = VTWireframeLayer::layerWithFrame(Rect(0, 0, frame.size.width, frame.size.height), color);
  // Square corners keep the whole rectangle filled, also for probes near its edge.
  w->shapeLayer->setCornerRadius(0);
  w->isFirstResponder = firstResponder;
  return w;
}

// Red, green, blue in 0...255 of the image pixel.
std::array<int, 3> rgb(const phone::UIImageRef& image, std::size_t x, std::size_t y) {
  auto c = image->CGImage()->colorAt(x, y);
  // Rounded, not cut off: a component stored as 218 / 255 may come back a hair below 218 after the
  // multiplication, and a plain cast would make it 217.
  return {static_cast<int>(std::lround(c[0] * 255)), static_cast<int>(std::lround(c[1] * 255)),
          static_cast<int>(std::lround(c[2] * 255))};
}

constexpr std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kBlack{0, 0, 0},
    kResponder{218, 148, 7};

TEST(WireframeRendererTest, DrawsContentThenBarsThenPopups) {
  VTScreenWireframe screen;
  // Inserted in the reverse of the drawing order; the lists decide.
  screen.popupWireframes.push_back(box(Rect(40, 40, 20, 20), phone::UIColor::greenColor()));
  screen.barsWireframes.push_back(box(Rect(20, 20, 40, 40), phone::UIColor::blueColor()));
  screen.wireframes.push_back(box(Rect(0, 0, 50, 50), phone::UIColor::redColor()));
  screen.wireframes.push_back(std::make_shared<VTViewWireframe>());  // no layer: skipped
  auto image = VTWireframeSnapshotRenderer::imageFromScreenWireframe(
      screen, VTSnapshotRenderer::transformationForSize({100, 200}, 1), false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->CGImage()->width(), 100u);
  EXPECT_EQ(image->CGImage()->height(), 200u);
  EXPECT_EQ(rgb(image, 5, 5), kRed);
  // The point lies in the red box (0 to 50) and in the blue one (20 to 60), so the colour shows
  // which was drawn later.
  EXPECT_EQ(rgb(image, 30, 30), kBlue) << "bars over content";
  EXPECT_EQ(rgb(image, 50, 50), kGreen) << "popups over bars";
  // Right of the red box, which ends at 50, and above the green one, which starts at 40: only blue
  // covers it.
  EXPECT_EQ(rgb(image, 55, 25), kBlue);
  EXPECT_EQ(rgb(image, 80, 150), kBlack) << "cleared canvas";
  EXPECT_FALSE(screen.wireframes[0]->shapeLayer->superlayer()) << "cached layers are not kept by the canvas";
}

TEST(WireframeRendererTest, OutlinesTheFirstResponderOnlyWhenFocusIsTracked) {
  VTScreenWireframe screen;
  screen.wireframes.push_back(box(Rect(20, 20, 60, 30), phone::UIColor::blueColor(), true));
  auto transformation = VTSnapshotRenderer::transformationForSize({100, 100}, 1);
  // Both images come from the same wireframe and differ in the last argument alone, so the outline
  // depends on that flag as well as on isFirstResponder.
  auto outlined = VTWireframeSnapshotRenderer::imageFromScreenWireframe(screen, transformation, true);
  auto plain = VTWireframeSnapshotRenderer::imageFromScreenWireframe(screen, transformation, false);
  ASSERT_TRUE(outlined && plain);
  // The box starts at y = 20 and the border takes the rows from 20 to 25, so row 21 is on the
  // outline and row 35 is well inside it.
  EXPECT_EQ(rgb(outlined, 50, 21), kResponder) << "5-point border inside the frame";
  EXPECT_EQ(rgb(outlined, 50, 35), kBlue) << "the box itself shows through";
  EXPECT_EQ(rgb(plain, 50, 21), kBlue);
}

TEST(WireframeRendererTest, LandscapeContentIsTurnedUpright) {
  // A landscape window of 200 x 100 points; the red box sits in its top-left corner.
  VTScreenWireframe screen;
  screen.wireframes.push_back(box(Rect(0, 0, 20, 20), phone::UIColor::redColor()));
  struct Case {
    std::int64_t orientation;
    std::size_t x, y;  // where the box lands on the 100 x 200 canvas
  };
  // Orientation 3 sends (x, y) to (100 - y, x) and orientation 4 sends it to (y, 200 - x). The
  // middle of the box, (10, 10), therefore lands on (90, 10) and on (10, 190).
  for (const Case& c : {Case{3, 90, 10}, Case{4, 10, 190}}) {
    auto t = VTSnapshotRenderer::transformationForSize({200, 100}, c.orientation);
    EXPECT_EQ(t.rect, Rect(0, 0, 100, 200));
    auto image = VTWireframeSnapshotRenderer::imageFromScreenWireframe(screen, t, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->CGImage()->width(), 100u);
    EXPECT_EQ(image->CGImage()->height(), 200u);
    EXPECT_EQ(rgb(image, c.x, c.y), kRed) << c.orientation;
    // The point opposite is where the box would land under the other landscape orientation, so a
    // mix-up of 3 and 4 fails here too.
    EXPECT_EQ(rgb(image, 100 - c.x, 200 - c.y), kBlack) << c.orientation;
  }
}

TEST(WireframeRendererTest, TransformationsMapTheWindowOntoTheCanvas) {
  const double w = 390, h = 844;
  struct Case {
    std::int64_t orientation;
    Rect rect;
    phone::Point origin, farCorner;  // images of (0, 0) and of (w, h)
  };
  // Orientation 0 is treated like 1, and 2 is a half turn that swaps the two corners. For 3 and 4
  // the canvas sides change places: with 3, (0, 0) goes to (844, 0) and (390, 844) goes to (0,
  // 390).
  for (const Case& c : {Case{1, Rect(0, 0, w, h), {0, 0}, {w, h}}, Case{0, Rect(0, 0, w, h), {0, 0}, {w, h}},
                        Case{2, Rect(0, 0, w, h), {w, h}, {0, 0}}, Case{3, Rect(0, 0, h, w), {h, 0}, {0, w}},
                        Case{4, Rect(0, 0, h, w), {0, w}, {h, 0}}}) {
    auto t = VTSnapshotRenderer::transformationForSize({w, h}, c.orientation);
    EXPECT_EQ(t.rect, c.rect) << c.orientation;
    phone::Point o = t.transform.apply(phone::Point{0, 0});
    phone::Point f = t.transform.apply(phone::Point{w, h});
    // The mapped points get a small tolerance for floating point rounding in the matrix, while the
    // canvas rectangle must match exactly.
    EXPECT_NEAR(o.x, c.origin.x, 1e-9) << c.orientation;
    EXPECT_NEAR(o.y, c.origin.y, 1e-9) << c.orientation;
    EXPECT_NEAR(f.x, c.farCorner.x, 1e-9) << c.orientation;
    EXPECT_NEAR(f.y, c.farCorner.y, 1e-9) << c.orientation;
  }
  // Landscape is given the window's landscape bounds: the canvas is upright.
  auto t = VTSnapshotRenderer::transformationForSize({h, w}, 3);
  EXPECT_EQ(t.rect, Rect(0, 0, w, h));
}

// Frames are drawn into the buffer the last frame gave back; nothing of the last frame may show through,
// also where a turned canvas is not covered by the window.
TEST(WireframeRendererTest, AReusedFrameBufferShowsNothingOfTheLastFrame) {
  struct Case {
    phone::Size window;
    std::int64_t orientation;
  };
  for (const Case& c : {Case{{100, 200}, 1}, Case{{200, 100}, 3}}) {
    SCOPED_TRACE(c.orientation);
    auto pool = std::make_shared<VTFrameBufferPool>();
    auto t = VTSnapshotRenderer::transformationForSize(c.window, c.orientation);
    VTScreenWireframe full;
    // Reaches from -50 to 350 both ways, past the window on every side in both cases, so that the
    // first frame leaves red all over the buffer.
    full.wireframes.push_back(box(Rect(-50, -50, 400, 400), phone::UIColor::redColor()));
    auto first = VTWireframeSnapshotRenderer::imageFromScreenWireframe(full, t, false, pool.get());
    ASSERT_TRUE(first);
    // Kept only to compare addresses: once the image is gone the buffer belongs to the pool.
    const std::uint8_t* pixels = first->CGImage()->data();
    EXPECT_EQ(rgb(first, 50, 100), kRed);
    // Dropping the last reference to the image is what hands its buffer back; while it is held,
    // the second frame could not use the same memory.
    first.reset();
    ASSERT_EQ(pool->idleCount(), 1u);

    VTScreenWireframe empty;
    auto second = VTWireframeSnapshotRenderer::imageFromScreenWireframe(empty, t, false, pool.get());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->CGImage()->data(), pixels) << "the buffer is reused";
    // Takes every seventh pixel both ways, 29 rows of 15, over the whole canvas and not just the
    // part a box covered.
    for (std::size_t y = 0; y < 200; y += 7)
      for (std::size_t x = 0; x < 100; x += 7) ASSERT_EQ(rgb(second, x, y), kBlack) << x << ", " << y;
  }
}

TEST(WireframeRendererTest, NoCanvasNoImage) {
  VTScreenWireframe screen;
  // A window without area yields a null image rather than an empty one, so callers have to test
  // the result.
  EXPECT_FALSE(VTWireframeSnapshotRenderer::imageFromScreenWireframe(
      screen, VTSnapshotRenderer::transformationForSize({0, 0}, 1), false));
}

class WireframeRendererFlowTest : public CaptureTest {};

TEST_F(WireframeRendererFlowTest, CompletesOnTheMainThreadWithMethodTwo) {
  auto renderer = std::make_shared<VTWireframeSnapshotRenderer>();
  auto screen = std::make_shared<VTScreenWireframe>();
  screen->wireframes.push_back(box(Rect(0, 0, 10, 10), phone::UIColor::redColor()));
  VTSnapshotRef delivered;
  bool onMain = false;
  // The lambda writes to locals of the test, so the loop below waits for the delivery before going
  // on.
  renderer->takeSnapshotWithScreenWireframe(screen, [&](VTSnapshotRef s) {
    delivered = std::move(s);
    onMain = phone::DispatchQueue::isMainThread();
  });
  // The flag is up as soon as the call returns, before any queued work has been served.
  EXPECT_TRUE(controller->isRenderingSnapshot());
  for (int i = 0; i < 200 && !delivered; ++i) {
    phone::DispatchQueue::drainAll();
    run(0.01);
  }
  ASSERT_TRUE(delivered);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(delivered->renderingMethod, 2u);
  phone::Size size = window->bounds().size;
  EXPECT_EQ(delivered->width, static_cast<std::int64_t>(size.width));
  EXPECT_EQ(delivered->height, static_cast<std::int64_t>(size.height));
  EXPECT_EQ(rgb(delivered->image, 5, 5), kRed);
}

TEST_F(WireframeRendererFlowTest, LandscapeSnapshotSwapsWidthAndHeight) {
  phone::Size portrait = window->bounds().size;
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeLeft);
  // Gives the rotation time to reach the window, whose bounds are read next.
  run(0.5);
  ASSERT_EQ(window->bounds().size.width, portrait.height) << "the window follows the rotation";
  // The window's bounds now have their sides swapped, but orientedSize() still gives the upright
  // size, the same one the canvas gets.
  EXPECT_EQ(orientedSize(*window), portrait);
  auto t = VTSnapshotRenderer::transformationForCurrentInterfaceOrientation();
  EXPECT_EQ(t.rect.size, portrait);
  // The application object is shared by the whole process, so the test turns it back for those
  // that follow.
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::Portrait);
  run(0.5);
  EXPECT_EQ(orientedSize(*window), portrait);
}

}  // namespace
}  // namespace vistrel::testing
