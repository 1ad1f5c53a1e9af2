/*
 * Plays a user's input against the application by building touches, sending them as events and
 * running the main run loop between steps. Gestures are composed from touchDown, moveTo, hold and
 * lift, which share the map of fingers currently down; each change goes through deliver, which
 * reports all of those fingers together. The last lift is remembered so that a quick touch nearby
 * counts as a multiple tap. Text and device changes go straight to the first responder or the
 * application.
 */
#include "platform/uikit/ScriptedUser.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIKeyboardManager.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20;
}  // namespace

// The step must be positive because the gestures divide their duration by it.
ScriptedUser::ScriptedUser(double step) : step_(step > 0 ? step : 1.0 / 60) {}

void ScriptedUser::wait(double seconds) {
  if (seconds > 0) RunLoop::main().runFor(seconds);
}

Point ScriptedUser::screenCenterOf(const UIView& view) {
  Rect b = view.bounds();
  // The centre is first converted to window coordinates, then to the screen if the view has a
  // window.
  Point p = view.convertPointToView(Point{b.midX(), b.midY()}, nullptr);
  if (auto w = view.window()) return w->convertPointToScreen(p);
  return p;
}

UITouchRef ScriptedUser::makeTouch(const Point& screenPoint) {
  auto t = std::make_shared<UITouch>();
  double now = Clock::shared().mediaTime();
  t->setTimestamp(now);
  t->setPhase(UITouchPhase::Began);
  // Screen coordinates until the application places the touch in a window.
  t->setInitialLocation(screenPoint);
  // The interval runs from the previous lift to this touch-down. The 0.1 s pause in tap is below
  // 0.35 s and the point is the same, so three taps count 1, 2, 3.
  bool repeat =
      lastTapEnd_ >= 0 && now - lastTapEnd_ <= kMultiTapInterval &&
      std::hypot(screenPoint.x - lastTapPoint_.x, screenPoint.y - lastTapPoint_.y) <= kMultiTapDistance;
  t->setTapCount(repeat ? lastTapCount_ + 1 : 1);
  return t;
}

// The caller sets the phase and time of `changed` beforehand; other fingers become Stationary.
// With null, no finger counts as changed and all are Stationary.
void ScriptedUser::deliver(const UITouchRef& changed) {
  auto event = UIApplication::touchesEvent();
  std::vector<UITouchRef> touches;
  for (auto& [id, f] : fingers_) {
    if (f.touch != changed) {
      f.touch->setPhase(UITouchPhase::Stationary);
      f.touch->setTimestamp(Clock::shared().mediaTime());
    }
    touches.push_back(f.touch);
  }
  event->setTouches(std::move(touches));
  event->setTimestamp(Clock::shared().mediaTime());
  UIApplication::sharedApplication().sendEvent(event);
}

int ScriptedUser::touchDown(const Point& screenPoint) {
  int id = nextFinger_++;
  auto t = makeTouch(screenPoint);
  // Stored before delivery, since deliver builds the event from fingers_.
  fingers_[id] = Finger{t};
  deliver(t);
  return id;
}

void ScriptedUser::moveTo(int finger, const Point& screenPoint) {
  auto it = fingers_.find(finger);
  if (it == fingers_.end()) return;
  auto& t = it->second.touch;
  t->setPhase(UITouchPhase::Moved);
  t->setTimestamp(Clock::shared().mediaTime());
  // A touch placed in a window keeps its location in that window's coordinates; without one, the
  // screen point is used as it is.
  auto w = t->window();
  t->moveTo(w ? w->convertPointFromScreen(screenPoint) : screenPoint);
  deliver(t);
}

void ScriptedUser::hold(int finger) {
  auto it = fingers_.find(finger);
  if (it == fingers_.end()) return;
  deliver(nullptr);
}

void ScriptedUser::lift(int finger) {
  auto it = fingers_.find(finger);
  if (it == fingers_.end()) return;
  auto t = it->second.touch;
  t->setPhase(UITouchPhase::Ended);
  t->setTimestamp(Clock::shared().mediaTime());
  deliver(t);
  // Removed only after delivery, so the event still contains the ended touch; the local reference
  // keeps it alive for the lines below.
  fingers_.erase(finger);
  lastTapEnd_ = t->timestamp();
  auto w = t->window();
  // Kept in screen coordinates because makeTouch compares it with a screen point.
  lastTapPoint_ = w ? w->convertPointToScreen(t->locationInWindow()) : t->locationInWindow();
  lastTapCount_ = t->tapCount();
}

void ScriptedUser::cancel(int finger) {
  auto it = fingers_.find(finger);
  if (it == fingers_.end()) return;
  auto t = it->second.touch;
  t->setPhase(UITouchPhase::Cancelled);
  t->setTimestamp(Clock::shared().mediaTime());
  deliver(t);
  // Unlike lift, this leaves the last-tap record alone, so a cancelled touch does not start a
  // multiple tap.
  fingers_.erase(finger);
}

void ScriptedUser::tap(const Point& p, int taps) {
  for (int i = 0; i < taps; ++i) {
    int f = touchDown(p);
    wait(0.05);
    lift(f);
    wait(i + 1 < taps ? 0.1 : step_);
  }
}

void ScriptedUser::tapView(const UIViewRef& view, int taps) {
  if (view) tap(screenCenterOf(*view), taps);
}

void ScriptedUser::longPress(const Point& p, double seconds) {
  int f = touchDown(p);
  // The press lasts whole rounds of six steps, rounded up: at a step of 1/60 s, 0.45 s takes five
  // rounds of 0.1 s and lifts after about 0.5 s.
  for (double t = 0; t < seconds; t += step_ * 6) {
    wait(step_ * 6);
    hold(f);
  }
  lift(f);
  wait(step_);
}

void ScriptedUser::drag(const Point& from, const Point& to, double seconds) {
  int f = touchDown(from);
  // Half a second at 1/60 s makes 30 moves; very short drags still make 2.
  int steps = std::max(2, static_cast<int>(std::lround(seconds / step_)));
  for (int i = 1; i <= steps; ++i) {
    wait(step_);
    // k ends at 1, so the last move lands on `to`. From x 100 to 200 in two steps, the finger
    // visits 150 and 200.
    double k = static_cast<double>(i) / steps;
    moveTo(f, Point{from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
  }
  lift(f);
  wait(step_);
}

void ScriptedUser::pinch(const Point& c, double fromDistance, double toDistance, double seconds) {
  int a = touchDown(Point{c.x - fromDistance / 2, c.y});
  int b = touchDown(Point{c.x + fromDistance / 2, c.y});
  int steps = std::max(2, static_cast<int>(std::lround(seconds / step_)));
  for (int i = 1; i <= steps; ++i) {
    wait(step_);
    // With the centre at x 200, going from distance 100 to 200 in two steps puts the fingers at
    // 125 and 275, then at 100 and 300.
    double d = fromDistance + (toDistance - fromDistance) * i / steps;
    // Each finger's move is its own event, so the distance between them changes in two halves per
    // step.
    moveTo(a, Point{c.x - d / 2, c.y});
    moveTo(b, Point{c.x + d / 2, c.y});
  }
  lift(a);
  lift(b);
  wait(step_);
}

void ScriptedUser::rotate(const Point& c, double radius, double radians, double seconds) {
  int a = touchDown(Point{c.x - radius, c.y});
  int b = touchDown(Point{c.x + radius, c.y});
  int steps = std::max(2, static_cast<int>(std::lround(seconds / step_)));
  for (int i = 1; i <= steps; ++i) {
    wait(step_);
    // Measured from the starting line, not from the previous step. At a quarter turn with radius
    // 50, the second finger has gone from (c.x + 50, c.y) to (c.x, c.y + 50), and the first is
    // opposite.
    double angle = radians * i / steps;
    double dx = radius * std::cos(angle), dy = radius * std::sin(angle);
    moveTo(a, Point{c.x - dx, c.y - dy});
    moveTo(b, Point{c.x + dx, c.y + dy});
  }
  lift(a);
  lift(b);
  wait(step_);
}

void ScriptedUser::scroll(const UIViewRef& view, const Point& delta, double seconds) {
  if (!view) return;
  Point c = screenCenterOf(*view);
  // `delta` is the finger's travel, centred on the view: {0, -200} drags from 100 below the centre
  // to 100 above it.
  drag(Point{c.x - delta.x / 2, c.y - delta.y / 2}, Point{c.x + delta.x / 2, c.y + delta.y / 2}, seconds);
}

void ScriptedUser::type(const std::string& text) {
  auto& keyboard = UIKeyboardManager::shared();
  std::size_t i = 0;
  while (i < text.size()) {
    // Counts the bytes of one UTF-8 character by taking in continuation bytes (10xxxxxx), so a
    // two-byte "é" is inserted whole.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    if (keyboard.isShown()) {
      // A key somewhere on the keyboard, moving along the rows.
      Rect f = keyboard.frame();
      // The remainder keeps x at least 20 from either side: at width 375 and i = 10, 370 mod 335
      // is 35, giving minX + 55. The floor of 1.0 prevents a zero or negative divisor on a tiny
      // keyboard.
      double x = f.minX() + 20 + std::fmod(i * 37.0, std::max(1.0, f.width() - 40));
      double y = f.minY() + 30 + std::fmod(i * 53.0, std::max(1.0, f.height() - 60));
      tap(Point{x, y});
    }
    // The tap only produces touches; the text is inserted here. The responder is looked up for
    // each character because handling the previous one may have moved focus.
    if (auto r = UIResponder::currentFirstResponder(); r && r->isTextInput())
      r->insertText(text.substr(i, n));
    i += n;
  }
}

void ScriptedUser::deleteBackward(int count) {
  // The responder is looked up again each time, and nothing is deleted when it takes no text.
  for (int i = 0; i < count; ++i)
    if (auto r = UIResponder::currentFirstResponder(); r && r->isTextInput()) r->deleteBackward();
}

void ScriptedUser::pressReturn() {
  if (auto r = UIResponder::currentFirstResponder(); r && r->isTextInput()) r->returnKeyPressed();
  wait(step_);
}

void ScriptedUser::rotateDevice(UIInterfaceOrientation orientation) {
  UIApplication::sharedApplication().rotateToInterfaceOrientation(orientation);
  wait(0.35);
}

void ScriptedUser::goToBackground() {
  // The wait afterwards gives the main run loop one step to process what the transition queued.
  UIApplication::sharedApplication().enterBackground();
  wait(step_);
}

void ScriptedUser::returnToForeground() {
  UIApplication::sharedApplication().enterForeground();
  wait(step_);
}

void ScriptedUser::memoryWarning() {
  UIApplication::sharedApplication().receiveMemoryWarning();
  wait(step_);
}

}  // namespace phone
