#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Two fingers moving apart or together: begins when their distance changed by 8 points; `scale` is the
// distance relative to the start, `velocity` the scale change per second.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UIPinchGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  double scale() const { return scale_; }
  void setScale(double scale) {
    scale_ = scale;
    base_ = scale;
    startDistance_ = currentDistance_;
  }
  double velocity() const { return velocity_; }

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void reset() override;

 private:
  double distance() const;
  double scale_ = 1;
  double base_ = 1;
  double velocity_ = 0;
  double startDistance_ = 0;
  double currentDistance_ = 0;
  double lastTime_ = 0;
};

}  // namespace phone
