#pragma once

#include <memory>
#include <string>
#include <vector>

#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// Records the event-tracking modes in force (at session start and on every change).
class VTModelEventTrackingModeEvent : public VTEventClass<"VTModelEventTrackingModeEvent"> {
 public:
  // A new event for the given mode names; returned, not tracked.
  static std::shared_ptr<VTModelEventTrackingModeEvent> eventWithEventTrackingModes(
      const std::vector<std::string>& modes);
  VTEventType eventType() const override { return VTEventTypeEventTrackingMode; }
  // Goes to the recording list only.
  void trackEvent() override { trackRecordingEvent(); }
  // The stub and "event_tracking_modes".
  phone::Dictionary eventRecordingDictionary() override;

  // Codes in a fixed order ("full_tracking", "no_tracking", "ignore_user_interaction",
  // "ignore_navigation_interaction", "ignore_rage_clicks"), each when its mode was given.
  std::vector<std::string> eventTrackingModeCodes;

 protected:
  std::shared_ptr<VTModelEvent> makeInstance() const override;
};

}  // namespace vistrel
