#pragma once

namespace vistrel {

// Which kinds of events are kept; the host passes a list of these.
extern const char* const VTEventTrackingModeFullTracking;
extern const char* const VTEventTrackingModeIgnoreUserInteractionEvents;
extern const char* const VTEventTrackingModeIgnoreNavigationInteractionEvents;
extern const char* const VTEventTrackingModeIgnoreRageClickEvents;
extern const char* const VTEventTrackingModeNoTracking;

}  // namespace vistrel
