#pragma once

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Recognizes a quick stroke (at least 50 points within 0.5 seconds) in one of the permitted directions.
class UISwipeGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UISwipeGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  std::uint64_t direction = UISwipeGestureRecognizerDirectionRight;
  std::int64_t numberOfTouchesRequired = 1;

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;

 private:
  void evaluate(const UITouch& touch);
  Point start_;
  double startTime_ = 0;
};

}  // namespace phone
