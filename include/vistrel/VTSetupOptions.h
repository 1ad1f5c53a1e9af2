#pragma once

/// @file

#include "vistrel/VTExport.h"

namespace vistrel {

/// Keys of the options dictionary of Vistrel::setupWithKey(key, options).
VT_EXPORT extern const char* const VTSetupOptionFramerateKey;         ///< "framerate": number
VT_EXPORT extern const char* const VTSetupOptionEnableCrashyticsKey;  ///< "enable-crashlytics": boolean
VT_EXPORT extern const char* const
    VTSetupOptionUseAdaptiveFramerateKey;                          ///< "use-adaptive-framerate": boolean
VT_EXPORT extern const char* const VTSetupOptionAnalyticsOnlyKey;  ///< "analytics-only": boolean
VT_EXPORT extern const char* const VTSetupOptionRenderingModeKey;  ///< "rendering-mode": mode string
VT_EXPORT extern const char* const
    VTSetupOptionRenderingModeOptionsKey;                            ///< "wireframe-rendering-mode-options"
VT_EXPORT extern const char* const VTSetupOptionStartNewSessionKey;  ///< "start-new-session": boolean
VT_EXPORT extern const char* const
    VTSetupOptionStartNewSessionAndResetUserKey;  ///< "start-new-session-and-reset-user"
VT_EXPORT extern const char* const VTSetupOptionEventTrackingModesKey;    ///< "event-tracking-modes": list
VT_EXPORT extern const char* const VTSetupOptionRequestHeaderFiltersKey;  ///< "request-header-filters": list
VT_EXPORT extern const char* const VTSetupOptionURLPatternFiltersKey;  ///< "url-pattern-filters": dictionary
VT_EXPORT extern const char* const VTSetupOptionURLQueryParamFiltersKey;  ///< "url-query-param-filters": list

}  // namespace vistrel
