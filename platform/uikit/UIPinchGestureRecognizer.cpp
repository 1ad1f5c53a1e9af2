#include "platform/uikit/UIPinchGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"

namespace phone {

double UIPinchGestureRecognizer::distance() const {
  auto& t = trackedTouches();
  if (t.size() < 2) return 0;
  Point a = t[0]->locationInWindow(), b = t[1]->locationInWindow();
  return std::hypot(a.x - b.x, a.y - b.y);
}

void UIPinchGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  if (trackedTouches().size() == 2 && state() == UIGestureRecognizerState::Possible) {
    startDistance_ = currentDistance_ = distance();
    lastTime_ = touches.front()->timestamp();
  }
}

void UIPinchGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (trackedTouches().size() < 2 || startDistance_ <= 0) return;
  currentDistance_ = distance();
  double now = touches.front()->timestamp();
  double next = base_ * currentDistance_ / startDistance_;
  if (now > lastTime_) velocity_ = (next - scale_) / (now - lastTime_);
  lastTime_ = now;
  if (state() == UIGestureRecognizerState::Possible) {
    if (std::fabs(currentDistance_ - startDistance_) <= 8) return;
    scale_ = next;
    return setState(UIGestureRecognizerState::Began);
  }
  scale_ = next;
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
    setState(UIGestureRecognizerState::Changed);
}

void UIPinchGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
    if (trackedTouches().size() < 2) setState(UIGestureRecognizerState::Ended);
  } else if (state() == UIGestureRecognizerState::Possible && trackedTouches().empty()) {
    setState(UIGestureRecognizerState::Failed);
  }
}

void UIPinchGestureRecognizer::reset() {
  scale_ = base_ = 1;
  velocity_ = 0;
  startDistance_ = currentDistance_ = 0;
}

}  // namespace phone
