/*
 * Tracks a touch's current and previous window positions and converts them to a view's coordinates
 * on request.
 */
#include "platform/uikit/UITouch.h"

#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {
Point convert(const UITouch& t, const Point& p, const UIView* view) {
  auto w = t.window();
  // A touch whose window is gone also yields the unconverted point.
  if (!view || !w || view == w.get()) return p;
  return view->convertPointFromView(p, w.get());
}
}  // namespace

Point UITouch::locationInView(const UIView* view) const {
  return convert(*this, location_, view);
}

Point UITouch::previousLocationInView(const UIView* view) const {
  return convert(*this, previous_, view);
}

void UITouch::moveTo(const Point& locationInWindow) {
  previous_ = location_;
  location_ = locationInWindow;
}

void UITouch::setInitialLocation(const Point& locationInWindow) {
  // Both are set, so a new touch starts with no movement.
  previous_ = location_ = locationInWindow;
}

}  // namespace phone
