#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Begins when the finger stays down for `minimumPressDuration` without moving more than
// `allowableMovement`; then reports changes until the finger lifts.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UILongPressGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
  std::int64_t numberOfTouchesRequired = 1;

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;

 private:
  Point start_;
};

}  // namespace phone
