/*
 * Filters the event's current touches by window, view or recognizer. Each query builds a new list
 * in the order of the event's touches and compares objects by identity, so the result is a
 * snapshot that later deliveries do not change.
 */
#include "platform/uikit/UIEvent.h"

#include <algorithm>

#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

std::vector<UITouchRef> UIEvent::touchesForWindow(const UIWindow* window) const {
  std::vector<UITouchRef> out;
  for (auto& t : touches_)
    if (t->window().get() == window) out.push_back(t);
  return out;
}

std::vector<UITouchRef> UIEvent::touchesForView(const UIView* view) const {
  std::vector<UITouchRef> out;
  // Touches on subviews count too; a touch without a view is skipped.
  for (auto& t : touches_)
    if (auto v = t->view(); v && v->isDescendantOfView(view)) out.push_back(t);
  return out;
}

std::vector<UITouchRef> UIEvent::touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const {
  std::vector<UITouchRef> out;
  for (auto& t : touches_) {
    auto& rs = t->gestureRecognizers();
    if (std::any_of(rs.begin(), rs.end(), [&](auto& g) { return g.get() == recognizer; })) out.push_back(t);
  }
  return out;
}

}  // namespace phone
