/*
 * Handles touch events of the windows: each touch outside the keyboard is recorded, all touches go
 * on to the gesture classifier, and finished ones are checked for rage clicks. The last recorded
 * touch per finger is kept in the recording state's dictionary, keyed by identifier, and serves to
 * thin out moves. The detector's history and the last touch point live in one main-thread state
 * object for the process.
 */
#include "src/events/trackers/VTTouchTracker.h"

#include <cmath>
#include <cstdio>
#include <deque>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/core/VTRecordingState.h"
#include "src/events/VTModelTouchEvent.h"
#include "src/events/trackers/VTGestureClassifier.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "Vistrel";
constexpr double kThrottleDistance = 30.0;
constexpr double kThrottleSeconds = 0.1;
constexpr double kRageWindowSeconds = 0.75;

// Main-thread state of the detector and of the last touch.
struct TouchState {
  std::deque<double> touchTimestamps;
  // Weak, so the detector does not keep an event alive; it is used only to tell whether the same
  // event object has come again.
  std::weak_ptr<phone::Object> lastEvent;
  bool sawEvent = false;
  phone::Point lastTouchPoint;
  phone::Rect lastTouchViewFrame;
};

TouchState& state() {
  // Allocated once and not deleted, so it stays usable while static objects are destroyed at exit.
  static auto* s = new TouchState();
  return *s;
}

}  // namespace

void VTTouchTracker::resetForTesting() {
  state() = TouchState();
}

std::string VTTouchTracker::identifierForTouch(const phone::UITouch* touch) {
  // The address identifies a touch only while that object lives, so the entry must go when the
  // touch ends; a later touch at the same address would otherwise be compared with the old one.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(touch));
  return buffer;
}

phone::Point VTTouchTracker::lastTouchPoint() {
  return state().lastTouchPoint;
}

phone::Rect VTTouchTracker::lastTouchViewFrame() {
  return state().lastTouchViewFrame;
}

void VTTouchTracker::handleWindowEvent(const phone::UIEventRef& event) {
  VTHelper::guardedVoid(kClass, "handleWindowEvent:", [&] {
    if (!event || event->type() != phone::UIEventType::Touches) return;
    auto window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow());
    auto controller = VTRecordingState::shared();
    const bool keyboardShown = controller && controller->isKeyboardShown();
    const phone::Rect keyboardFrame = controller ? controller->currentKeyboardFrame() : phone::Rect();
    bool touchedKeyboard = false;
    for (const phone::UITouchRef& touch : event->allTouches()) {
      if (!touch) continue;
      const phone::Point location = touch->locationInView(window.get());
      if (keyboardShown && keyboardFrame.contains(location)) {
        // Touches on the keyboard are neither recorded nor remembered as the last touch, and one
        // of them is enough to skip the rage check for the whole event. The classifier still
        // receives them.
        touchedKeyboard = true;
        continue;
      }
      recordTouchEventAtLocation(location, touch->phase(), identifierForTouch(touch.get()));
      state().lastTouchPoint = location;
      if (auto view = touch->view()) {
        auto superview = view->superview();
        state().lastTouchViewFrame =
            superview ? superview->convertRectToView(view->frame(), window.get()) : view->frame();
      }
    }
    VTGestureClassifier::handleTouches(event->allTouches());
    if (touchedKeyboard) return;
    if (auto rage = rageTouch(event)) VTModelRageClickEvent::traceEventWithTouch(rage);
  });
}

void VTTouchTracker::recordTouchEventAtLocation(phone::Point location, phone::UITouchPhase phase,
                                                const std::string& identifier) {
  VTHelper::guardedVoid(kClass, "recordTouchEventAtLocation:touchPhase:identifier:", [&] {
    auto controller = VTRecordingState::shared();
    if (!controller || !VTModelEventSink::shared()->hasActiveSession()) return;
    phone::Dictionary touches = controller->touchEventsDict();
    // The end of a touch makes no event; it only removes the entry used for thinning.
    if (phase == phone::UITouchPhase::Ended || phase == phone::UITouchPhase::Cancelled) {
      if (!identifier.empty() && touches.remove(identifier)) {
        controller->setTouchEventsDict(std::move(touches));
      }
      return;
    }
    const double scale = VTTrackingSession::videoScaleRatio();
    auto event = std::make_shared<VTModelTouchEvent>();
    event->x = static_cast<std::int64_t>(std::trunc(location.x * scale));
    event->y = static_cast<std::int64_t>(std::trunc(location.y * scale));
    event->identifier = identifier;
    if (!identifier.empty()) {
      // Stored coordinates are in video scale, so they are divided back into points; a scale of 0
      // skips the check and the division. At scale 0.5 a move from x 50 to 60 is 20 points, and
      // within 0.1 s it is dropped. A dropped touch does not replace the stored one, so small
      // moves add up until one is recorded.
      if (auto previous = touches[identifier].objectAs<VTModelTouchEvent>(); previous && scale > 0) {
        const double dx = (event->x - previous->x) / scale;
        const double dy = (event->y - previous->y) / scale;
        const double seconds = event->creationDate().timeIntervalSince(previous->creationDate());
        if (std::hypot(dx, dy) <= kThrottleDistance && seconds <= kThrottleSeconds) return;
      }
    }
    event->trackEvent();
    if (!identifier.empty()) {
      touches.set(identifier, phone::Value(event));
      controller->setTouchEventsDict(std::move(touches));
    }
  });
}

phone::UITouchRef VTTouchTracker::rageTouch(const phone::UIEventRef& event) {
  TouchState& s = state();
  // A different event object starts the history anew, and its first delivery is not counted.
  if (!s.sawEvent || s.lastEvent.lock() != event) {
    s.sawEvent = true;
    s.lastEvent = event;
    s.touchTimestamps.clear();
    return nullptr;
  }
  phone::UITouchRef latest;
  for (const phone::UITouchRef& touch : event->allTouches())
    if (touch && touch->phase() == phone::UITouchPhase::Ended &&
        (!latest || touch->timestamp() > latest->timestamp()))
      latest = touch;
  if (!latest) return nullptr;
  // Three stored ends and a fourth less than 0.75 s after the oldest make a rage click: 0.0, 0.2,
  // 0.4 and 0.6 do. Clearing the history means the next one needs four new ends.
  if (s.touchTimestamps.size() == 3 && latest->timestamp() - s.touchTimestamps.front() < kRageWindowSeconds) {
    s.touchTimestamps.clear();
    return latest;
  }
  // Otherwise the window slides: after 0.0, 0.3, 0.6 and 0.9 the last three remain, and an end at
  // 1.0 then matches, 0.7 s after 0.3.
  s.touchTimestamps.push_back(latest->timestamp());
  while (s.touchTimestamps.size() >= 4) s.touchTimestamps.pop_front();
  return nullptr;
}

}  // namespace vistrel
