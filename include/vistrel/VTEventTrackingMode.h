#pragma once

/// @file

#include "vistrel/VTExport.h"

namespace vistrel {

/// Which kinds of events are kept; the host passes a list of these.
VT_EXPORT extern const char* const VTEventTrackingModeFullTracking;  ///< "event-tracking-mode-full"
VT_EXPORT extern const char* const
    VTEventTrackingModeIgnoreUserInteractionEvents;  ///< "event-tracking-mode-ignore-user-interaction"
VT_EXPORT extern const char* const
    VTEventTrackingModeIgnoreNavigationInteractionEvents;  ///< "event-tracking-mode-ignore-navigation-interaction-events"
VT_EXPORT extern const char* const
    VTEventTrackingModeIgnoreRageClickEvents;  ///< "event-tracking-mode-ignore-rage-click-events"
VT_EXPORT extern const char* const VTEventTrackingModeNoTracking;  ///< "event-tracking-mode-no-tracking"

}  // namespace vistrel
