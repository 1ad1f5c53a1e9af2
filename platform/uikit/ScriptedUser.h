#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

// A person using the phone, for tests and the demo: fingers down, moving and up at screen points,
// typing, scrolling, turning the device, leaving and returning to the application. Touches go through
// the application's event delivery exactly as the hardware's would; between steps the main run loop
// runs for the step's time (virtual time in tests and the demo), so timers, display links and the main
// queue go on.
class ScriptedUser {
 public:
  // `step`: time between two touch reports (60 per second by default).
  explicit ScriptedUser(double step = 1.0 / 60);

  // Finger level. Points are in screen coordinates. Returns the finger's number.
  int touchDown(const Point& screenPoint);
  void moveTo(int finger, const Point& screenPoint);
  // Reports the finger again where it is (stationary).
  void hold(int finger);
  void lift(int finger);
  void cancel(int finger);

  // Gestures, each ending with the fingers up.
  void tap(const Point& screenPoint, int taps = 1);
  void tapView(const UIViewRef& view, int taps = 1);
  void longPress(const Point& screenPoint, double seconds = 0.8);
  void drag(const Point& from, const Point& to, double seconds = 0.4);
  // A fast stroke.
  void swipe(const Point& from, const Point& to) { drag(from, to, 0.12); }
  void pinch(const Point& center, double fromDistance, double toDistance, double seconds = 0.5);
  void rotate(const Point& center, double radius, double radians, double seconds = 0.5);
  // Drags inside the view by `delta` (the content follows the finger: a negative y scrolls down).
  void scroll(const UIViewRef& view, const Point& delta, double seconds = 0.4);

  // Types into the first responder, tapping a key of the keyboard for each character when it is shown.
  void type(const std::string& text);
  void deleteBackward(int count = 1);
  void pressReturn();

  void rotateDevice(UIInterfaceOrientation orientation);
  void goToBackground();
  void returnToForeground();
  void memoryWarning();

  // Lets `seconds` pass on the main run loop.
  void wait(double seconds);

  // The centre of a view on screen.
  static Point screenCenterOf(const UIView& view);

 private:
  struct Finger {
    UITouchRef touch;
  };
  void deliver(const UITouchRef& changed);
  UITouchRef makeTouch(const Point& screenPoint);

  double step_;
  int nextFinger_ = 1;
  std::map<int, Finger> fingers_;
  double lastTapEnd_ = -1;
  Point lastTapPoint_;
  std::int64_t lastTapCount_ = 0;
};

}  // namespace phone
