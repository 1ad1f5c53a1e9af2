#pragma once

// A host screen for the gesture tests: a key window whose deliveries reach the gesture handler, an active
// session recording at twice the point size, and the tracked gesture events.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/ScriptedUser.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/events/gestures/VTGestureGeometry.h"
#include "src/events/gestures/VTGestureHandler.h"
#include "src/events/gestures/VTModelGestureEvent.h"
#include "src/events/trackers/VTGestureClassifier.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSession.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel::testing {

// Hands every window delivery to the gesture handler afterwards, as touch recording does; off while
// `forwarding` is false, so a test can watch the host's recognizers without us.
inline bool& forwardingTouches() {
  static bool forwarding = true;
  return forwarding;
}

inline void installWindowForwarding() {
  static const bool installed = [] {
    using Sig = phone::UIWindow::SendEventSig;
    phone::hookMethod<Sig>(
        phone::class_getInstanceMethod(phone::UIWindow::runtimeClass(),
                                       phone::sel_registerName("sendEvent:")),
        [](const phone::TypedImp<Sig>& previous, phone::Object* self, const phone::UIEventRef& event) {
          previous(self, event);
          if (forwardingTouches() && event) VTGestureClassifier::handleTouches(event->allTouches());
        });
    return true;
  }();
  (void)installed;
}

class GestureTest : public SessionTest {
 protected:
  static constexpr double kScale = 2.0;

  void SetUp() override {
    SessionTest::SetUp();
    // A fresh stretch of media time per test: the handler's display link keeps its schedule.
    static double mediaStart = 1000.0;
    mediaStart += 100000.0;
    phone::Clock::useVirtual(phone::Date{1.7e9}, mediaStart);
    installWindowForwarding();
    forwardingTouches() = true;

    session = std::make_shared<VTSession>();
    auto segment = std::make_shared<VTRecordingSegment>();
    segment->setVideoScaleRatio(kScale);
    session->setActiveRecordingSegment(segment);
    VTGestureGeometry::setSessionProvider([s = session] { return s; });

    window = std::make_shared<phone::UIWindow>();
    root = std::make_shared<phone::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    host = std::make_shared<phone::UIView>(phone::Rect(20, 100, 300, 400));
    root->view()->addSubview(host);
  }

  void TearDown() override {
    user.wait(0.2);
    // Every observation ends with its gesture.
    EXPECT_EQ(VTGestureHandler::observedRecognizerCount(), 0u);
    EXPECT_EQ(VTGestureHandler::activeTouchCount(), 0u);
    host->removeFromSuperview();
    window->setHidden(true);
    VTGestureGeometry::setSessionProvider(nullptr);
    forwardingTouches() = true;
    SessionTest::TearDown();
  }

  std::vector<VTModelGestureEventRef> gestures() const {
    std::vector<VTModelGestureEventRef> out;
    for (const auto& e : sink->recorded)
      if (auto g = std::dynamic_pointer_cast<VTModelGestureEvent>(e)) out.push_back(g);
    return out;
  }

  phone::Point center() const { return phone::ScriptedUser::screenCenterOf(*host); }

  template <class R>
  std::shared_ptr<R> attach(std::shared_ptr<R> recognizer) {
    host->addGestureRecognizer(recognizer);
    return recognizer;
  }

  phone::ScriptedUser user;
  std::shared_ptr<VTSession> session;
  phone::UIWindowRef window;
  phone::UIViewControllerRef root;
  phone::UIViewRef host;
};

}  // namespace vistrel::testing
