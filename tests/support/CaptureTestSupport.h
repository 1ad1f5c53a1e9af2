#pragma once

// A recording world for the capture tests: the controller with its doubles (virtual clock, scripted check),
// a key window with a root controller, a session that records what the ticker asks of it, and a renderer
// that counts the snapshots it is asked for.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSnapshotRenderer.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/core/VTEventTrackingMask.h"
#include "src/core/VTSnapshot.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSession.h"
#include "tests/support/CoreTestSupport.h"

namespace vistrel::testing {

// Segments are plain records with a start time; the video side is left out.
class TickerSession : public VTSession {
 public:
  using VTSession::VTSession;
  struct Frame {
    double at;  // media clock when the snapshot arrived
    VTSnapshotRef snapshot;
    phone::MediaTime time;  // the session time it was requested at
  };
  std::vector<Frame> frames;
  std::vector<double> replications, rotations, resetRotations, ends, starts;

  double now() const { return phone::Clock::shared().mediaTime(); }
  void openSegment() {
    auto segment = std::make_shared<VTRecordingSegment>();
    segment->setStartTime(now());
    setActiveRecordingSegment(segment);
    VTSnapshotTicker::shared().reset();
  }
  void markSessionStart() override { openSegment(); }
  void markSessionFinished() override {}
  void sendSessionWithCompletionBlock(std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
  void flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
  void trackEvent(VTModelEventRef) override {}
  void trackAnalyticsEvent(VTModelEventRef) override {}
  void trackEventInBothLists(VTModelEventRef) override {}
  void recordDeviceOrientationEvent() override {}
  void saveSession() override {}
  // The writer's part: take the frame and release the rendering flag.
  void addSnapshot(const VTSnapshotRef& snapshot, phone::MediaTime atTime) override {
    frames.push_back({now(), snapshot, atTime});
    setLastRenderedSnapshot(snapshot);
    VistrelController::sharedInstance()->setIsRenderingSnapshot(false);
  }
  void replicateLastRenderedSnapshot() override { replications.push_back(now()); }
  void rotateRecordingSegment() override {
    rotations.push_back(now());
    openSegment();
  }
  void rotateRecordingSegmentWithResetingLastSnapshot(bool) override {
    resetRotations.push_back(now());
    setLastRenderedSnapshot(nullptr);
    openSegment();
  }
  void endActiveRecordingSegment() override {
    ends.push_back(now());
    setActiveRecordingSegment(nullptr);
  }
  void startNewRecordingSegment() override {
    starts.push_back(now());
    openSegment();
  }
  void forceStartNewRecordingSegment() override { openSegment(); }
};

// Answers every request at once with a frame of the canvas size.
class CountingRenderer : public VTSnapshotRenderer {
 public:
  int requests = 0;
  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                       Completion completion) override {
    ++requests;
    VistrelController::sharedInstance()->setIsRenderingSnapshot(true);
    if (completion) completion(std::make_shared<VTSnapshot>(nullptr, 0, 390, 844));
  }
};

class CaptureTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // A fresh stretch of media time per test, so timestamps of earlier tests lie in the past.
    static double mediaStart = 1000.0;
    mediaStart += 100000.0;
    phone::Clock::useVirtual(phone::Date{1.7e9}, mediaStart);
    VistrelController::setSessionFactory(
        [this](std::shared_ptr<VTModelSessionSettings> s, std::optional<std::string> k) {
          session = std::make_shared<TickerSession>(std::move(s), std::move(k));
          return session;
        });
    VTChangesDetector::start(true);
    window = std::make_shared<phone::UIWindow>();
    root = std::make_shared<phone::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    renderer = std::make_shared<CountingRenderer>();
    VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodNative, renderer);

    VTSnapshotTicker& t = ticker();
    t.setFramerate(1);
    t.setMinSegmentLength(15);
    t.setMaxSegmentLength(120);
    t.setForceRegularFramerate(false);
    t.setLastSnapshotRenderingMethod(0);
    t.start();
    controller->setIsAnalyticsOnlyMode(false);
    controller->setIsFullSensitiveMode(false);
    controller->setIsRenderingSnapshot(false);
  }

  void TearDown() override {
    controller->setIsRecording(false);
    run(0.5);
    controller->setIsRenderingSnapshot(false);
    controller->setIsAnalyticsOnlyMode(false);
    VTSnapshotRenderer::setRendererForRenderingMethod(VTSnapshotRenderingMethodNative, nullptr);
    window->setHidden(true);
    window.reset();
    ControllerTest::TearDown();
  }

  // Recording with a session of our own; the check's settings are replaced by the given frame rate and
  // segment lengths.
  void startRecording(std::int64_t framerate = 1, std::int64_t minLength = 15, std::int64_t maxLength = 120) {
    controller->setKey(std::string("capture-key"));
    controller->setIsRecording(true);
    api->reply(checkReply());
    run(0.01);
    ASSERT_TRUE(session);
    ASSERT_EQ(controller->activeSession(), session);
    ticker().setFramerate(framerate);
    ticker().setMinSegmentLength(minLength);
    ticker().setMaxSegmentLength(maxLength);
  }

  // Quiet screen: no pending change or animation.
  void settle() {
    run(1.5);
    VTChangesDetector::resetHasChanged();
    VTChangesDetector::resetAnimationChanged();
  }

  std::size_t framesBetween(double from, double to) const {
    std::size_t n = 0;
    for (const auto& f : session->frames) n += f.at >= from && f.at < to;
    return n;
  }

  static VTSnapshotTicker& ticker() { return VTSnapshotTicker::shared(); }
  double now() const { return phone::Clock::shared().mediaTime(); }

  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<phone::UIViewController> root;
  std::shared_ptr<CountingRenderer> renderer;
  std::shared_ptr<TickerSession> session;
};

}  // namespace vistrel::testing
