/*
 * Tests the start point against each enabled edge, limit included: in a window 390 points wide, x
 * = 370 passes for the right edge and 369 does not.
 */
#include "platform/uikit/UIScreenEdgePanGestureRecognizer.h"

#include "platform/uikit/UIWindow.h"

namespace phone {

bool UIScreenEdgePanGestureRecognizer::mayBeginAt(const Point& p) const {
  auto w = touchWindow();
  if (!w) return false;
  Rect b = w->bounds();
  constexpr double kMargin = 20;
  return ((edges & UIRectEdgeLeft) && p.x - b.minX() <= kMargin) ||
         ((edges & UIRectEdgeRight) && b.maxX() - p.x <= kMargin) ||
         ((edges & UIRectEdgeTop) && p.y - b.minY() <= kMargin) ||
         ((edges & UIRectEdgeBottom) && b.maxY() - p.y <= kMargin);
}

}  // namespace phone
