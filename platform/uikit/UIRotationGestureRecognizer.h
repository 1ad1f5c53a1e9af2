#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Two fingers turning: begins when the line between them turned by 0.05 radians; `rotation` is the
// angle since the start (radians, clockwise positive on screen), `velocity` radians per second.
class UIRotationGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UIRotationGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  double rotation() const { return rotation_; }
  void setRotation(double r) {
    base_ = r - (rotation_ - base_);
    rotation_ = r;
  }
  double velocity() const { return velocity_; }

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void reset() override;

 private:
  double angle() const;
  double rotation_ = 0;
  double base_ = 0;
  double velocity_ = 0;
  double startAngle_ = 0;
  double lastTime_ = 0;
  bool started_ = false;
};

}  // namespace phone
