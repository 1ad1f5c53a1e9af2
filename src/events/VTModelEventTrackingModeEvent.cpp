/*
 * Translates the public tracking mode names into the codes written to the recording, and copies
 * those codes when an event is duplicated.
 */
#include "src/events/VTModelEventTrackingModeEvent.h"

#include <algorithm>

#include "vistrel/VTEventTrackingMode.h"

namespace vistrel {

std::shared_ptr<VTModelEventTrackingModeEvent> VTModelEventTrackingModeEvent::eventWithEventTrackingModes(
    const std::vector<std::string>& modes) {
  auto event = std::make_shared<VTModelEventTrackingModeEvent>();
  const std::pair<const char*, const char*> codes[] = {
      {VTEventTrackingModeFullTracking, "full_tracking"},
      {VTEventTrackingModeNoTracking, "no_tracking"},
      {VTEventTrackingModeIgnoreUserInteractionEvents, "ignore_user_interaction"},
      {VTEventTrackingModeIgnoreNavigationInteractionEvents, "ignore_navigation_interaction"},
      {VTEventTrackingModeIgnoreRageClickEvents, "ignore_rage_clicks"},
  };
  // Walks the table and not the given modes, so the table fixes the order, repeated modes give one
  // code and unknown names are ignored. Rage clicks ignored, then full tracking twice, gives
  // "full_tracking", "ignore_rage_clicks".
  for (const auto& [mode, code] : codes)
    if (std::find(modes.begin(), modes.end(), mode) != modes.end())
      event->eventTrackingModeCodes.emplace_back(code);
  return event;
}

phone::Dictionary VTModelEventTrackingModeEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  // Set even when no mode matched, in which case the array is empty.
  d.set("event_tracking_modes", phone::Array(eventTrackingModeCodes.begin(), eventTrackingModeCodes.end()));
  return d;
}

std::shared_ptr<VTModelEvent> VTModelEventTrackingModeEvent::makeInstance() const {
  auto event = std::make_shared<VTModelEventTrackingModeEvent>();
  event->eventTrackingModeCodes = eventTrackingModeCodes;
  return event;
}

}  // namespace vistrel
