/*
 * Recognizes a press held in place, using a delayed check started when touches begin. Moving too
 * far or lifting early turns Possible into Failed, which the delayed check then sees; once begun,
 * moves report Changed and the last lift reports Ended. Each handler calls the base class before
 * reading the state and the tracked touches.
 */
#include "platform/uikit/UILongPressGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"

namespace phone {

void UILongPressGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  if (state() != UIGestureRecognizerState::Possible) return;
  if (static_cast<std::int64_t>(trackedTouches().size()) > numberOfTouchesRequired)
    return setState(UIGestureRecognizerState::Failed);
  start_ = touches.front()->locationInWindow();
  // State and touch count are tested again when the delay is over, since a move or an extra finger
  // may have failed the press meanwhile.
  afterDelay(minimumPressDuration, [this] {
    if (state() == UIGestureRecognizerState::Possible &&
        static_cast<std::int64_t>(trackedTouches().size()) == numberOfTouchesRequired)
      setState(UIGestureRecognizerState::Began);
  });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
    return setState(UIGestureRecognizerState::Changed);
  if (state() != UIGestureRecognizerState::Possible) return;
  Point p = touches.front()->locationInWindow();
  // Distance is measured in a straight line from the start. With the default of 10, a move of (6,
  // 8) is exactly 10 and still allowed; (8, 8) is about 11.3 and fails.
  if (std::hypot(p.x - start_.x, p.y - start_.y) > allowableMovement)
    setState(UIGestureRecognizerState::Failed);
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  UIGestureRecognizer::touchesEnded(touches, event);
  // With several fingers, the press goes on until the last tracked one lifts.
  if (!trackedTouches().empty()) return;
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
    setState(UIGestureRecognizerState::Ended);
  else if (state() == UIGestureRecognizerState::Possible)
    setState(UIGestureRecognizerState::Failed);
}

}  // namespace phone
