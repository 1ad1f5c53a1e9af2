#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Recognizes a number of taps (touch-downs and lifts without moving more than 10 points), each within
// 0.35 seconds of the previous one. Single taps on a control inside the view are left to the control.
class UITapGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UITapGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  std::int64_t numberOfTapsRequired = 1;
  std::int64_t numberOfTouchesRequired = 1;

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void reset() override;

 private:
  Point start_;
  std::int64_t maxTouches_ = 0;
};

}  // namespace phone
