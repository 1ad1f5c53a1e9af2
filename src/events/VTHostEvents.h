#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vistrel {

// Events the host reports itself: custom events, timed custom events and navigation events.
class VTHostEvents {
 public:
  static void trackCustomEventWithName(const phone::Value& name, const phone::Value& props);
  // Starts a timed event; answers its identifier (canonical upper-case UUID). Nothing is recorded yet.
  static std::string startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props);
  static void trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value& props);
  static void trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value& reason,
                                                     const phone::Value& props);
  static void trackNavigationEventWithControllerId(const std::string& controllerId, const std::string& type,
                                                   bool custom);
  // Whether a timed event with this identifier was started and not yet stopped or cancelled.
  static bool isTimedEventRunning(const std::string& eventId);
};

}  // namespace vistrel
