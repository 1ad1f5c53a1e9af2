#include "platform/uikit/UIRotationGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"

namespace phone {

double UIRotationGestureRecognizer::angle() const {
  auto& t = trackedTouches();
  Point a = t[0]->locationInWindow(), b = t[1]->locationInWindow();
  return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  if (trackedTouches().size() == 2 && state() == UIGestureRecognizerState::Possible) {
    startAngle_ = angle();
    started_ = true;
    lastTime_ = touches.front()->timestamp();
  }
}

void UIRotationGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (trackedTouches().size() < 2 || !started_) return;
  double delta = std::remainder(angle() - startAngle_, 2 * M_PI);
  double next = base_ + delta;
  double now = touches.front()->timestamp();
  if (now > lastTime_) velocity_ = (next - rotation_) / (now - lastTime_);
  lastTime_ = now;
  if (state() == UIGestureRecognizerState::Possible) {
    if (std::fabs(delta) <= 0.05) return;
    rotation_ = next;
    return setState(UIGestureRecognizerState::Began);
  }
  rotation_ = next;
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
    setState(UIGestureRecognizerState::Changed);
}

void UIRotationGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
    if (trackedTouches().size() < 2) setState(UIGestureRecognizerState::Ended);
  } else if (state() == UIGestureRecognizerState::Possible && trackedTouches().empty()) {
    setState(UIGestureRecognizerState::Failed);
  }
}

void UIRotationGestureRecognizer::reset() {
  rotation_ = base_ = velocity_ = 0;
  started_ = false;
}

}  // namespace phone
