/*
 * Follows the fingers of a tap while the state is Possible and decides when the last one lifts.
 * Too many fingers, too much movement or a late next tap make it fail. The base class is called
 * before trackedTouches is read, because it keeps that set up to date.
 */
#include "platform/uikit/UITapGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"

namespace phone {

void UITapGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  if (state() != UIGestureRecognizerState::Possible) return;
  UIGestureRecognizer::touchesBegan(touches, event);
  auto n = static_cast<std::int64_t>(trackedTouches().size());
  // The peak is kept because no finger is left to count when the tap is judged.
  maxTouches_ = std::max(maxTouches_, n);
  if (n > numberOfTouchesRequired) return setState(UIGestureRecognizerState::Failed);
  if (numberOfTapsRequired == 1 && numberOfTouchesRequired == 1 && touchIsOnControl(*touches.front()))
    return setState(UIGestureRecognizerState::Failed);
  if (n == 1) start_ = touches.front()->locationInWindow();
}

void UITapGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (state() != UIGestureRecognizerState::Possible) return;
  for (auto& t : touches) {
    Point p = t->locationInWindow();
    if (std::hypot(p.x - start_.x, p.y - start_.y) > 10) return setState(UIGestureRecognizerState::Failed);
  }
}

void UITapGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  std::int64_t taps = 0;
  // The touches carry the tap count themselves. For a double tap the first lift brings 1 and
  // starts the wait, and the second brings 2 and ends the gesture.
  for (auto& t : touches) taps = std::max(taps, t->tapCount());
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() != UIGestureRecognizerState::Possible || !trackedTouches().empty()) return;
  if (maxTouches_ == numberOfTouchesRequired && taps >= numberOfTapsRequired)
    return setState(UIGestureRecognizerState::Ended);
  if (maxTouches_ != numberOfTouchesRequired) return setState(UIGestureRecognizerState::Failed);
  // Wait for the next tap; give up when it does not come in time.
  maxTouches_ = 0;
  setWaitingForMoreTouches(true);
  afterDelay(0.35, [this] {
    // If a finger is down again or the state is already settled, the timer does nothing.
    if (state() == UIGestureRecognizerState::Possible && trackedTouches().empty()) {
      setState(UIGestureRecognizerState::Failed);
      finishDelivery();
    }
  });
}

void UITapGestureRecognizer::reset() {
  maxTouches_ = 0;
}

}  // namespace phone
