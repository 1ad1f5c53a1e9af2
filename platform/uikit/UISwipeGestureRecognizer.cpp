/*
 * Compares a touch's position and time with those saved at the start, on each move and again at
 * the end. evaluate recognizes the stroke, fails it for taking too long, or leaves it possible so
 * that further movement can decide. A stroke still possible when the last touch lifts is failed.
 */
#include "platform/uikit/UISwipeGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"

namespace phone {

void UISwipeGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  if (state() != UIGestureRecognizerState::Possible) return;
  if (static_cast<std::int64_t>(trackedTouches().size()) > numberOfTouchesRequired)
    return setState(UIGestureRecognizerState::Failed);
  start_ = touches.front()->locationInWindow();
  startTime_ = touches.front()->timestamp();
}

void UISwipeGestureRecognizer::evaluate(const UITouch& t) {
  if (state() != UIGestureRecognizerState::Possible) return;
  Point p = t.locationInWindow();
  double dx = p.x - start_.x, dy = p.y - start_.y;
  if (t.timestamp() - startTime_ > 0.5) return setState(UIGestureRecognizerState::Failed);
  auto along = [&](std::uint64_t bit, double main, double cross) {
    // Sideways drift may be at most half the travel: 60 points right with 30 down is accepted,
    // with 31 it is not.
    return (direction & bit) && main >= 50 && std::fabs(cross) <= main * 0.5;
  };
  if (along(UISwipeGestureRecognizerDirectionRight, dx, dy) ||
      along(UISwipeGestureRecognizerDirectionLeft, -dx, dy) ||
      along(UISwipeGestureRecognizerDirectionDown, dy, dx) ||
      along(UISwipeGestureRecognizerDirectionUp, -dy, dx))
    setState(UIGestureRecognizerState::Ended);
}

void UISwipeGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  evaluate(*touches.front());
}

void UISwipeGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  // The final position is evaluated first, so a stroke completed on release is recognized before
  // the check below can fail it.
  evaluate(*touches.front());
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == UIGestureRecognizerState::Possible && trackedTouches().empty())
    setState(UIGestureRecognizerState::Failed);
}

}  // namespace phone
