#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"

namespace vistrel {

class VTSession;

// Where a recognizer's gesture is on the recording: the active session's video scale applied to
// main-window geometry. Without an active session everything is zero (the event is dropped anyway).
struct VTGestureGeometry {
  // The recognizer's location in its view, scaled, plus the scaled origin of that view's window frame.
  static phone::Point locationInWindow(const phone::UIGestureRecognizer& recognizer);
  // The frame of the recognizer's view in the main window, scaled and integral.
  static phone::Rect viewFrame(const phone::UIGestureRecognizer& recognizer);
  static phone::Point scaledVector(phone::Point vector);
  // Points per second in the main window's coordinates.
  static phone::Point velocityInWindow(const phone::UIPanGestureRecognizer& pan);

  // Where the session comes from: the controller's active session unless replaced (null restores it).
  using SessionProvider = std::function<std::shared_ptr<VTSession>()>;
  static void setSessionProvider(SessionProvider provider);
};

}  // namespace vistrel
