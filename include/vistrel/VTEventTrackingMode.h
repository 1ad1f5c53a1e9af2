#pragma once

#include "vistrel/VTExport.h"

namespace vistrel {

// Which kinds of events are kept; the host passes a list of these.
VT_EXPORT extern const char* const VTEventTrackingModeFullTracking;
VT_EXPORT extern const char* const VTEventTrackingModeIgnoreUserInteractionEvents;
VT_EXPORT extern const char* const VTEventTrackingModeIgnoreNavigationInteractionEvents;
VT_EXPORT extern const char* const VTEventTrackingModeIgnoreRageClickEvents;
VT_EXPORT extern const char* const VTEventTrackingModeNoTracking;

}  // namespace vistrel
