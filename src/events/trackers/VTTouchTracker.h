#pragma once

#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UITouch.h"

namespace vistrel {

// Turns window touch events into throttled touch points and rage clicks. Main thread only.
class VTTouchTracker {
 public:
  // After the window processed `event`.
  static void handleWindowEvent(const phone::UIEventRef& event);
  // `location` in the main window's coordinates (points).
  static void recordTouchEventAtLocation(phone::Point location, phone::UITouchPhase phase,
                                         const std::string& identifier);
  // The touch that completes four quick taps, or null.
  static phone::UITouchRef rageTouch(const phone::UIEventRef& event);

  static phone::Point lastTouchPoint();
  // The frame of the view under the last recorded touch, in the main window's coordinates.
  static phone::Rect lastTouchViewFrame();
  // "%p" of the touch object: stable for one finger from touch-down to lift-off.
  static std::string identifierForTouch(const phone::UITouch* touch);
  // Tests: forgets the quick taps seen so far and the last touch.
  static void resetForTesting();
};

}  // namespace vistrel
