/*
 * Runs the snapshot ticker against a test session that notes the time of each frame, replication,
 * rotation, start and end. The three numbers given to startRecording() are the frame rate, the
 * minimum and the maximum segment length in seconds. On a due tick the ticker may take a frame,
 * replicate the last one, rotate the segment or hold back, and each test sets up the conditions
 * for one of these. Forcing a regular frame rate takes change detection out of the decision. Time
 * bounds leave some slack because the ticker acts only when it ticks.
 */
#include "src/capture/VTSnapshotTicker.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/uikit/UIContentViews.h"
#include "platform/uikit/UINotifications.h"
#include "src/session/VTSessionEnvironment.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {
namespace {

using TickerTest = CaptureTest;

// The rows share one ticker, so their order matters. A frame rate of 0 or below is ignored and the
// previous one stays: 0 keeps the 3 of the row before it, and -4 keeps the 30.
TEST_F(TickerTest, SessionSettingsSetRateAndSegmentLengths) {
  struct Case {
    double framerate, bitrate;
    std::int64_t rate, maxLength, minLength;
  };
  // The maximum length shrinks as the bitrate grows: 81 s at 1000000 becomes 163 s at half that
  // and 40 s at double. The minimum is a fifth of it, rounded down, so 81 gives 16 and 163 gives
  // 32. A bitrate of 0 gives 1024 s, where a fifth would be 204 but the minimum stops at 90.
  for (const Case& c : {Case{2, 1000000, 2, 81, 16}, Case{1, 0, 1, 1024, 90}, Case{5, 500000, 5, 163, 32},
                        Case{3, 2000000, 3, 40, 8}, Case{0, 2000000, 3, 40, 8},
                        // A runaway server: segments stay at least 10 s long, the rate at most 30.
                        Case{500, 1e8, 30, 10, 2}, Case{-4, 1e9, 30, 10, 2}}) {
    auto settings = VTModelSessionSettings::initWithDefaultSettings();
    settings->setFramerate(c.framerate);
    settings->setBitrate(c.bitrate);
    ticker().adjustToSessionSettings(settings);
    EXPECT_EQ(ticker().framerate(), c.rate) << c.framerate << " " << c.bitrate;
    EXPECT_EQ(ticker().maxSegmentLength(), c.maxLength) << c.bitrate;
    EXPECT_EQ(ticker().minSegmentLength(), c.minLength) << c.bitrate;
  }
  // Session settings do not touch the idle threshold, which is still 3 after all the rows.
  EXPECT_EQ(ticker().idleTresholdTime(), 3);
  EXPECT_EQ(ticker().description(),
            "Ticker params:\n  framerate = 30\n  min segment length = 2\n  max segment length = 10\n"
            "  idle treshold time = 3");
}

TEST_F(TickerTest, GuardedSettersKeepPositiveValues) {
  // The arguments are the current value, the new one and a fallback. A positive new value wins, 0
  // is refused and leaves the 4, and when neither 0 nor -2 is usable the fallback 1 is taken.
  EXPECT_EQ(VTSnapshotTicker::moreThanZero(4, 7, 1), 7);
  EXPECT_EQ(VTSnapshotTicker::moreThanZero(4, 0, 1), 4);
  EXPECT_EQ(VTSnapshotTicker::moreThanZero(0, -2, 1), 1);
  ticker().setIdleTresholdTime(0);
  EXPECT_EQ(ticker().idleTresholdTime(), 3);
  ticker().setMaxSegmentLength(-5);  // not guarded
  EXPECT_EQ(ticker().maxSegmentLength(), -5);
}

TEST_F(TickerTest, NothingHappensWhileNotRecording) {
  // Even the forced rate, which otherwise takes a frame on every due tick, must not lead to a
  // request before recording starts.
  ticker().setForceRegularFramerate(true);
  run(3);
  EXPECT_EQ(renderer->requests, 0);
}

TEST_F(TickerTest, FrameRateGateAllowsOneSnapshotPerInterval) {
  startRecording(2, 100, 1000);
  ticker().setForceRegularFramerate(true);
  double from = now();
  run(10);
  const auto& frames = session->frames;
  // Two frames a second allow at most 20 in 10 s. The gap must be more than 0.5 s and a due frame
  // waits for the next tick, so somewhat fewer are expected.
  ASSERT_GE(frames.size(), 17u);
  EXPECT_LE(framesBetween(from, from + 10), 20u);
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_GT(frames[i].at - frames[i - 1].at, 0.5) << "frame " << i;
}

TEST_F(TickerTest, QuietScreenIsReplicatedEveryFourSeconds) {
  startRecording(1, 100, 1000);
  settle();
  std::size_t before = session->frames.size();
  double quietFrom = now();
  run(10);
  EXPECT_EQ(session->frames.size(), before) << "nothing changed, nothing taken";
  // How many 4 s intervals fit into 10 s depends on when the first one ends: replications at 1, 5
  // and 9 s make three, those at 3 and 7 s make two.
  ASSERT_GE(session->replications.size(), 2u);
  EXPECT_LE(session->replications.size(), 3u);
  for (std::size_t i = 1; i < session->replications.size(); ++i)
    EXPECT_NEAR(session->replications[i] - session->replications[i - 1], 4.0, 0.11);
  EXPECT_LT(session->replications.front() - quietFrom, 4.0);

  // A change is taken at the next due tick.
  auto label = std::make_shared<phone::UIView>(phone::Rect(10, 10, 50, 20));
  window->addSubview(label);
  // Adding the label is a change in itself. Its frame has to be taken before the count is read, or
  // it would be mistaken for the one caused by setNeedsLayout().
  settle();
  std::size_t afterAdd = session->frames.size();
  label->setNeedsLayout();
  run(1.1);
  EXPECT_EQ(session->frames.size(), afterAdd + 1);
}

TEST_F(TickerTest, ForcedFrameRateSnapshotsOnEveryDueTick) {
  startRecording(4, 100, 1000);
  settle();
  ticker().setForceRegularFramerate(true);
  double from = now();
  run(2);
  // Two seconds at rate 4 hold eight intervals; asking for six allows for each frame waiting until
  // a tick.
  EXPECT_GE(framesBetween(from, now()), 6u);
}

TEST_F(TickerTest, MaximumLengthRotatesWithoutSnapshot) {
  startRecording(1, 100, 5);
  ticker().setForceRegularFramerate(true);
  double start = session->activeRecordingSegment()->startTime();
  run(7);
  ASSERT_EQ(session->rotations.size(), 1u);
  // The segment is over its limit after 5 s, but that is noticed at a due tick, up to about a
  // second later at this rate.
  EXPECT_GT(session->rotations[0] - start, 5.0);
  EXPECT_LT(session->rotations[0] - start, 6.1);
  // The tick that rotates takes no frame, so no frame may carry the time of the rotation.
  for (const auto& f : session->frames) EXPECT_NE(f.at, session->rotations[0]);
}

TEST_F(TickerTest, RotationAfterMinimumLengthWaitsForAQuietMoment) {
  startRecording(2, 2, 1000);
  // Busy screen: a change on every tick for 5 seconds.
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 20, 20));
  window->addSubview(view);
  double busyUntil = now() + 5;
  // A change every 0.05 s reaches every due tick, which come half a second apart, so the screen is
  // never idle. The callback holds locals by reference and stops itself once the 5 s are over.
  auto timer = phone::Timer::scheduled(0.05, true, [&](phone::Timer& t) {
    if (now() >= busyUntil) return t.invalidate();
    view->setNeedsLayout();
  });
  run(5);
  // The minimum length of 2 s passed long ago, so the rotation is already wanted and marked as
  // such, but it is held back while changes keep coming.
  EXPECT_TRUE(session->rotations.empty()) << "busy: the rotation waits";
  EXPECT_TRUE(ticker().rotateSegmentOnEarliestConvenientMoment());
  double lastFrame = session->frames.back().at;
  run(4);
  ASSERT_EQ(session->rotations.size(), 1u);
  // Idle longer than the 3-second threshold, and not much more.
  EXPECT_GT(session->rotations[0] - lastFrame, 3.0);
  EXPECT_LT(session->rotations[0] - lastFrame, 4.2);
  EXPECT_FALSE(ticker().rotateSegmentOnEarliestConvenientMoment());
  timer->invalidate();
}

TEST_F(TickerTest, ForcedFrameRateRotatesAtTheFirstDueTickAfterMinimumLength) {
  startRecording(1, 2, 1000);
  ticker().setForceRegularFramerate(true);
  run(4.5);
  ASSERT_GE(session->rotations.size(), 1u);
  // Subtracting the 4.5 s just run gives the start of the recording. With a forced rate the
  // rotation does not wait for 3 idle seconds, which frames taken every second would never allow.
  EXPECT_LT(session->rotations[0] - (now() - 4.5), 4.2);
}

TEST_F(TickerTest, RenderingMethodChangeRotatesThenSnapshotsWithTheNewMethod) {
  startRecording(1, 100, 1000);
  ticker().setForceRegularFramerate(true);
  run(2.5);
  ASSERT_FALSE(session->frames.empty());
  EXPECT_EQ(ticker().lastSnapshotRenderingMethod(), VTSnapshotRenderingMethodNative);
  std::size_t framesBefore = session->frames.size();

  controller->setIsAnalyticsOnlyMode(true);  // the method without rendering
  // Long enough for the tick that rotates and for the snapshot one tick after it, but too short
  // for a second snapshot at one frame a second.
  run(1.05);
  ASSERT_EQ(session->resetRotations.size(), 1u);
  const double rotatedAt = session->resetRotations[0];
  // The new segment makes the next tick due at once; it snapshots with the new method.
  ASSERT_EQ(session->frames.size(), framesBefore + 1);
  const TickerSession::Frame& frame = session->frames.back();
  EXPECT_GT(frame.at, rotatedAt) << "no snapshot in the rotating tick";
  EXPECT_LT(frame.at - rotatedAt, 0.11);
  // The method without rendering hands out one shared snapshot of size 0 by 0, so the very same
  // object is expected here.
  EXPECT_EQ(frame.snapshot, VTNoRenderingSnapshot::shared());
  EXPECT_EQ(frame.snapshot->width, 0);
  EXPECT_EQ(frame.snapshot->height, 0);
  EXPECT_EQ(ticker().lastSnapshotRenderingMethod(), VTSnapshotRenderingMethodNoRendering);
}

TEST_F(TickerTest, ANewMethodOnAStillScreenStillGetsItsFirstFrame) {
  startRecording(1, 100, 1000);
  // The rate is not forced in this test, so a still screen takes no frames by itself. The one
  // extra frame expected below can come only from the change of method.
  settle();
  run(2);
  ASSERT_FALSE(session->frames.empty());
  std::size_t before = session->frames.size();

  controller->setIsAnalyticsOnlyMode(true);  // the method without rendering; the screen stays still
  run(2);
  ASSERT_EQ(session->resetRotations.size(), 1u);
  ASSERT_EQ(session->frames.size(), before + 1) << "the new segment would have no picture";
  EXPECT_EQ(session->frames.back().snapshot, VTNoRenderingSnapshot::shared());
  run(2);
  EXPECT_EQ(session->frames.size(), before + 1) << "one frame, then the screen is quiet again";
}

TEST_F(TickerTest, RotationEndsTheSegmentUntilTheTransitionIsOver) {
  startRecording(4, 100, 1000);
  ticker().setForceRegularFramerate(true);
  run(1);
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeRight);
  double rotatedAt = now();
  std::size_t framesAtRotation = session->frames.size();
  // The transition lasts about 0.3 s, so 0.2 s lands inside it, with the segment ended and none
  // active. The next 0.5 s goes well past its end.
  run(0.2);
  EXPECT_TRUE(VTChangesDetector::isInTransition());
  ASSERT_EQ(session->ends.size(), 1u);
  EXPECT_FALSE(session->activeRecordingSegment());
  EXPECT_EQ(session->frames.size(), framesAtRotation) << "nothing captured during the transition";
  run(0.5);
  EXPECT_FALSE(VTChangesDetector::isInTransition());
  ASSERT_EQ(session->starts.size(), 1u);
  EXPECT_GT(session->starts[0] - rotatedAt, 0.29);
  EXPECT_LT(session->starts[0] - rotatedAt, 0.41);
  EXPECT_EQ(session->ends.size(), 1u);
  run(1);
  EXPECT_GT(session->frames.size(), framesAtRotation) << "capturing again after the transition";
  // Turning back must produce a second end and a second start, which works only if the first
  // transition was counted out completely.
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::Portrait);
  run(1);
  EXPECT_EQ(session->ends.size(), 2u);
  EXPECT_EQ(session->starts.size(), 2u);
}

TEST_F(TickerTest, NothingHappensForTwoSecondsAfterAMemoryWarning) {
  // The short maximum length of 3 s makes a rotation fall due not long after the warning, so both
  // frames and rotations are tested.
  startRecording(4, 100, 3);
  ticker().setForceRegularFramerate(true);
  run(1);
  phone::NotificationCenter::defaultCenter().post(phone::UIApplicationDidReceiveMemoryWarningNotification,
                                                  nullptr, {});
  double warnedAt = now();
  std::size_t frames = session->frames.size();
  run(1.9);
  EXPECT_EQ(session->frames.size(), frames);
  EXPECT_TRUE(session->rotations.empty()) << "not even the overdue rotation";
  run(0.5);
  // Either one will do: by now the segment is older than 3 s, so the first tick after the pause
  // may rotate, and a rotating tick takes no frame.
  EXPECT_GT(session->frames.size() + session->rotations.size(), frames);
  for (const auto& f : session->frames) {
    if (f.at > warnedAt) {
      EXPECT_GE(f.at - warnedAt, 2.0);
    }
  }
}

TEST_F(TickerTest, UnobservableViewsForceFramesOnlyForTheNativeMethod) {
  startRecording(4, 100, 1000);
  auto map = std::make_shared<phone::MKMapView>(phone::Rect(0, 0, 100, 100));
  auto holder = std::make_shared<phone::UIView>(phone::Rect(0, 0, 200, 200));
  holder->addSubview(map);
  // The map sits one level below the view added to the window, so it has to be searched for in the
  // tree.
  window->addSubview(holder);
  settle();
  double from = now();
  run(2);
  EXPECT_GE(framesBetween(from, now()), 6u) << "native: every due tick";

  // The same screen as a wireframe: change detection gates again.
  auto wireframeRenderer = std::make_shared<CountingRenderer>();
  VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodColorWireframe,
                                                    wireframeRenderer);
  controller->switchRenderingModeTo(std::string(VTRenderingModeWireframe),
                                    std::string(VTRenderingModeOptionColorWireframe));
  ASSERT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodColorWireframe);
  run(1);  // the method change rotates
  settle();
  // Read after settle(), when the frame that opens the new segment has been requested, so the
  // count should stand still although the map is still on screen.
  int requests = wireframeRenderer->requests;
  run(2);
  EXPECT_EQ(wireframeRenderer->requests, requests);
  // The mode is cleared before the renderer is removed, so that no tick is left with a method
  // whose renderer is gone. The renderer is registered through a static call and would otherwise
  // outlast this test.
  controller->switchRenderingModeTo(std::nullopt, std::nullopt);
  VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodColorWireframe, nullptr);
}

TEST_F(TickerTest, SnapshotStillRenderingBlocksTheNext) {
  startRecording(4, 100, 1000);
  ticker().setForceRegularFramerate(true);
  run(1);
  // Set by hand to stand for a rendering in progress. Ticks keep falling due during the next
  // second, yet none may make a request.
  controller->setIsRenderingSnapshot(true);
  int requests = renderer->requests;
  run(1);
  EXPECT_EQ(renderer->requests, requests);
  controller->setIsRenderingSnapshot(false);
  run(0.5);
  EXPECT_GT(renderer->requests, requests);
}

}  // namespace
}  // namespace vistrel::testing

namespace vistrel::testing {
namespace {

TEST_F(TickerTest, NewSegmentsResetThePacingThroughTheSessionEnvironment) {
  startRecording(4, 1, 1000);
  ticker().setForceRegularFramerate(true);
  run(2);
  // The minimum length of 1 s has passed, so the rotation is either still waiting or already done,
  // and both are accepted.
  ASSERT_TRUE(ticker().rotateSegmentOnEarliestConvenientMoment() || !session->rotations.empty());
  run(0.01);
  VTSessionEnvironment::shared()->resetSnapshotTicker();
  EXPECT_FALSE(ticker().rotateSegmentOnEarliestConvenientMoment());
  // At rate 4 an interval is 1/4 = 0.25 s. Setting the last execution one whole interval back
  // makes the next tick due without a wait.
  EXPECT_DOUBLE_EQ(ticker().lastBlockExecutionTime(), now() - 0.25) << "the next tick is due at once";
}

}  // namespace
}  // namespace vistrel::testing
