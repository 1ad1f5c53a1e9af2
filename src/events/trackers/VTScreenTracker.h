#pragma once

#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"

namespace phone {
struct Notification;
}

namespace vistrel {

// Screens entering and leaving, first-responder clicks and focus, and the keyboard. Main thread only.
class VTScreenTracker {
 public:
  // state 0: appeared, 1: disappeared.
  static void handleViewController(const phone::ObjectRef& controller, int state, bool animated);
  static void recordInitialVCEvent();
  static phone::ObjectRef topViewController(const phone::ObjectRef& controller);
  static void processFirstResponder(const phone::ObjectRef& view, bool becomeFirstResponder);
  static void processKeyboardNotification(const phone::Notification& notification);
  // `rect` in points.
  static void processKeyboardEvent(const std::string& type, phone::Rect rect);
};

}  // namespace vistrel
