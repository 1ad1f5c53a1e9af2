/*
 * The tests drive VTSnapshotPipeline::takeScreenSnapshot() during a recording and look at what
 * arrives in session->frames. SlowRenderer is registered for the native method and keeps the
 * completion, so a test decides how much time, or which event, falls between a request and its
 * frame. The pipeline reaches that renderer through the main operation queue, which is why the
 * calls are followed by run(0.01) before requests is read. The rendering flag on the shared
 * controller ties the two sides together: the renderer raises it, and it has to be down again
 * before the next snapshot can start. Other tests leave the slow renderer aside and check the
 * renderer registry, the metal renderer and globalFrameForView.
 */
#include "src/capture/VTSnapshotPipeline.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UINotifications.h"
#include "src/capture/VTMetalSnapshotRenderer.h"
#include "src/capture/VTNoRenderingSnapshotRenderer.h"
#include "src/capture/VTWireframeSnapshotRenderer.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {
namespace {

// Holds the completion until the test lets it go.
class SlowRenderer : public VTSnapshotRenderer {
 public:
  // Counts calls that got as far as the renderer, so a snapshot the pipeline turned away leaves it
  // unchanged.
  int requests = 0;
  Completion pending;
  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                       Completion completion) override {
    ++requests;
    // The renderer raises the flag itself. finish() does not lower it, so a test that finds it
    // down afterwards knows the completion path did that.
    VistrelController::sharedInstance()->setIsRenderingSnapshot(true);
    pending = std::move(completion);
  }
  void finish() {
    // The completion is moved to a local before it runs, so a request made from inside it can
    // store its own in pending. With nothing pending the call has no effect.
    if (auto c = std::move(pending)) c(std::make_shared<VTSnapshot>(nullptr, 0, 390, 844));
  }
};

class PipelineTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    slow = std::make_shared<SlowRenderer>();
    // Registered before recording starts, so that a native snapshot asked for from then on meets
    // the slow renderer.
    VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodNative, slow);
    startRecording(1, 100, 1000);
    // The test takes the snapshots itself.
    ticker().displayLink()->setPaused(true);
    // Time passes with the display link already paused; the tests count requests from zero and
    // rely on none being made here.
    run(0.5);
  }
  void TearDown() override {
    ticker().displayLink()->setPaused(false);
    // Undoes the mode switch of the wireframe test while the controller is still set up.
    controller->switchRenderingModeTo(std::nullopt, std::nullopt);
    CaptureTest::TearDown();
  }
  std::shared_ptr<SlowRenderer> slow;
};

TEST_F(PipelineTest, FrameCarriesTheSessionTimeOfTheRequest) {
  run(1.2);
  // Read before the call, as the frame must carry this moment and not the one of its delivery.
  // With a timescale of 1000 the value is in milliseconds: the two runs add 10 + 700, so the
  // session clock is well over 600 past it when the frame arrives.
  phone::MediaTime requested = session->currentSessionTime();
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);  // the screen wireframe is built on the main operation queue
  ASSERT_EQ(slow->requests, 1);
  run(0.7);
  slow->finish();
  ASSERT_EQ(session->frames.size(), 1u);
  EXPECT_EQ(session->frames[0].time.value, requested.value);
  EXPECT_EQ(session->frames[0].time.timescale, 1000);
  EXPECT_GT(session->currentSessionTime().value, requested.value + 600);
}

// The second call finds the first completion still held and makes no request. After finish() the
// flag is down and the third call reaches the renderer, which gives two requests for three calls.
TEST_F(PipelineTest, NothingStartsWhileASnapshotIsInFlight) {
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  EXPECT_EQ(slow->requests, 1);
  slow->finish();
  EXPECT_FALSE(controller->isRenderingSnapshot());
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  EXPECT_EQ(slow->requests, 2);
}

TEST_F(PipelineTest, MemoryWarningDropsTheFrameAndReleasesTheFlag) {
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  // Posted between the request and its completion, so the warning hits a snapshot that is already
  // in flight.
  phone::NotificationCenter::defaultCenter().post(phone::UIApplicationDidReceiveMemoryWarningNotification,
                                                  nullptr, {});
  slow->finish();
  EXPECT_TRUE(session->frames.empty());
  EXPECT_FALSE(controller->isRenderingSnapshot()) << "a dropped frame must not stall recording";
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  EXPECT_EQ(slow->requests, 1) << "no snapshot within 2 s of the warning";
  // With the 0.01 s above this makes 2.11 s since the warning, just past the 2 s pause.
  run(2.1);
  VTSnapshotPipeline::takeScreenSnapshot();
  run(0.01);
  EXPECT_EQ(slow->requests, 2);
}

TEST_F(PipelineTest, NoRenderingMethodGivesTheSharedGrayFrame) {
  controller->setIsAnalyticsOnlyMode(true);
  VTSnapshotPipeline::takeScreenSnapshot();
  ASSERT_EQ(session->frames.size(), 1u) << "delivered at once, no operation queued";
  const VTSnapshotRef& frame = session->frames[0].snapshot;
  // Compares pointers: the frame is the one shared object, not a new gray image.
  EXPECT_EQ(frame, VTNoRenderingSnapshot::shared());
  EXPECT_EQ(frame->renderingMethod, 0u);
  ASSERT_TRUE(frame->image);
  EXPECT_EQ(frame->image->size().width, 1);
  EXPECT_EQ(frame->image->size().height, 1);
  auto pixel = frame->image->CGImage()->colorAt(0, 0);
  EXPECT_NEAR(pixel[0], 0.5, 0.01);
  EXPECT_NEAR(pixel[1], 0.5, 0.01);
  EXPECT_NEAR(pixel[3], 1.0, 0.01);
}

TEST_F(PipelineTest, WireframeMethodDrawsTheWindowSizedCanvas) {
  controller->switchRenderingModeTo(std::string(VTRenderingModeWireframe),
                                    std::string(VTRenderingModeOptionColorWireframe));
  ASSERT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodColorWireframe);
  VTSnapshotPipeline::takeScreenSnapshot();
  EXPECT_TRUE(VTScreenWireframe::isCapturingInProgress());
  // The frame needs work on the main loop and on dispatch queues, so each round serves both. The
  // limit of 100 rounds turns a lost frame into a failed assertion instead of a hang.
  for (int i = 0; i < 100 && session->frames.empty(); ++i) {
    run(0.01);
    phone::DispatchQueue::drainAll();
  }
  ASSERT_EQ(session->frames.size(), 1u);
  const VTSnapshotRef& frame = session->frames[0].snapshot;
  EXPECT_EQ(frame->renderingMethod, 2u);
  phone::Size size = window->bounds().size;
  EXPECT_EQ(frame->width, static_cast<std::int64_t>(size.width));
  EXPECT_EQ(frame->height, static_cast<std::int64_t>(size.height));
  ASSERT_TRUE(frame->image);
  EXPECT_EQ(frame->image->CGImage()->width(), static_cast<std::size_t>(size.width)) << "scale 1";
  EXPECT_FALSE(VTScreenWireframe::isCapturingInProgress());
}

TEST_F(PipelineTest, RenderersAreMadeOncePerMethod) {
  // Takes out the slow renderer that SetUp registered, so the last check asks for the native
  // renderer without it.
  VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodNative, nullptr);
  auto blueprint = VTSnapshotRenderer::rendererForRenderingMethod(2);
  EXPECT_EQ(blueprint, VTSnapshotRenderer::rendererForRenderingMethod(2));
  EXPECT_NE(blueprint, VTSnapshotRenderer::rendererForRenderingMethod(3));
  // Methods 2 and 4 share a renderer class but not an object, and so have separate queues.
  EXPECT_NE(blueprint->snapshotQueue(), VTSnapshotRenderer::rendererForRenderingMethod(4)->snapshotQueue());
  EXPECT_EQ(blueprint->snapshotQueue()->label(), "com.Vistel.Vistrel.SnapshotQueue");
  for (std::uint64_t m : {2, 3, 4})
    EXPECT_TRUE(std::dynamic_pointer_cast<VTWireframeSnapshotRenderer>(
        VTSnapshotRenderer::rendererForRenderingMethod(m)));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<VTMetalSnapshotRenderer>(VTSnapshotRenderer::rendererForRenderingMethod(5)));
  EXPECT_TRUE(std::dynamic_pointer_cast<VTNoRenderingSnapshotRenderer>(
      VTSnapshotRenderer::rendererForRenderingMethod(6)));
  // Numbers without a renderer of their own get a plain base class object, not null.
  for (std::uint64_t m : {0, 7, 99})
    EXPECT_EQ(VTSnapshotRenderer::rendererForRenderingMethod(m)->className(), "VTSnapshotRenderer");
  EXPECT_TRUE(VTSnapshotRenderer::rendererForRenderingMethod(1)) << "something answers for native";
}

TEST_F(PipelineTest, MetalRendererReleasesTheFlagAndNeverCompletes) {
  auto metal =
      std::dynamic_pointer_cast<VTMetalSnapshotRenderer>(VTSnapshotRenderer::rendererForRenderingMethod(5));
  ASSERT_TRUE(metal);
  bool called = false;
  metal->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef) { called = true; });
  run(0.1);
  EXPECT_FALSE(called);
  // The request stays pending while the rendering flag is down, so an unanswered snapshot does not
  // leave the controller marked as busy.
  EXPECT_TRUE(metal->hasPendingSnapshot());
  EXPECT_FALSE(controller->isRenderingSnapshot());
}

TEST_F(PipelineTest, GlobalFrameIsInMainWindowCoordinates) {
  auto outer = std::make_shared<phone::UIView>(phone::Rect(20, 30, 200, 200));
  auto inner = std::make_shared<phone::UIView>(phone::Rect(5, 7, 10, 10));
  outer->addSubview(inner);
  window->addSubview(outer);
  // The origins add up along the superviews, 20 + 5 and 30 + 7, and the size stays. A view without
  // a superview gives its own frame, and null gives an empty rectangle.
  EXPECT_EQ(globalFrameForView(inner), phone::Rect(25, 37, 10, 10));
  auto loose = std::make_shared<phone::UIView>(phone::Rect(1, 2, 3, 4));
  EXPECT_EQ(globalFrameForView(loose), phone::Rect(1, 2, 3, 4));
  EXPECT_EQ(globalFrameForView(nullptr), phone::Rect());
}

}  // namespace
}  // namespace vistrel::testing
