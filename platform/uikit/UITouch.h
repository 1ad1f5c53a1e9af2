#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

// One finger on the screen. The same object follows the finger from touch-down to lift-off; a new finger
// (or the next tap) gets a new one. Locations are kept in the touch's window coordinates.
class UITouch : public Object {
  VT_RUNTIME_CLASS(UITouch, Object)
 public:
  UITouchPhase phase() const { return phase_; }
  // Seconds of the media clock (since the device started), as the platform reports touch times.
  double timestamp() const { return timestamp_; }
  std::int64_t tapCount() const { return tapCount_; }
  double majorRadius() const { return 20; }

  // In `view`'s coordinates; a null view means the touch's window.
  Point locationInView(const UIView* view) const;
  Point previousLocationInView(const UIView* view) const;
  Point locationInWindow() const { return location_; }

  UIViewRef view() const { return view_.lock(); }
  UIWindowRef window() const { return window_.lock(); }
  // The recognizers that receive this touch: those of the touched view and its superviews, nearest first.
  const std::vector<UIGestureRecognizerRef>& gestureRecognizers() const { return recognizers_; }

  // Set by the application while it delivers the touch.
  void setPhase(UITouchPhase phase) { phase_ = phase; }
  void setTimestamp(double t) { timestamp_ = t; }
  void setTapCount(std::int64_t n) { tapCount_ = n; }
  void moveTo(const Point& locationInWindow);
  void setView(const UIViewRef& view) { view_ = view; }
  void setWindow(const UIWindowRef& window) { window_ = window; }
  void setGestureRecognizers(std::vector<UIGestureRecognizerRef> recognizers) {
    recognizers_ = std::move(recognizers);
  }
  void setInitialLocation(const Point& locationInWindow);
  // Set once a recognizer cancelled the touch for its view.
  bool isCancelledForView() const { return cancelledForView_; }
  void setCancelledForView(bool c) { cancelledForView_ = c; }

 private:
  UITouchPhase phase_ = UITouchPhase::Began;
  double timestamp_ = 0;
  std::int64_t tapCount_ = 1;
  Point location_;
  Point previous_;
  std::weak_ptr<UIView> view_;
  std::weak_ptr<UIWindow> window_;
  std::vector<UIGestureRecognizerRef> recognizers_;
  bool cancelledForView_ = false;
};

}  // namespace phone
