#pragma once

namespace vistrel {

// Keys of the options dictionary of Vistrel::setupWithKey(key, options).
extern const char* const VTSetupOptionFramerateKey;                    // "framerate": number
extern const char* const VTSetupOptionEnableCrashyticsKey;             // "enable-crashlytics": boolean
extern const char* const VTSetupOptionUseAdaptiveFramerateKey;         // "use-adaptive-framerate": boolean
extern const char* const VTSetupOptionAnalyticsOnlyKey;                // "analytics-only": boolean
extern const char* const VTSetupOptionRenderingModeKey;                // "rendering-mode": mode string
extern const char* const VTSetupOptionRenderingModeOptionsKey;         // "wireframe-rendering-mode-options"
extern const char* const VTSetupOptionStartNewSessionKey;              // "start-new-session": boolean
extern const char* const VTSetupOptionStartNewSessionAndResetUserKey;  // "start-new-session-and-reset-user"
extern const char* const VTSetupOptionEventTrackingModesKey;           // "event-tracking-modes": list
extern const char* const VTSetupOptionRequestHeaderFiltersKey;         // "request-header-filters": list
extern const char* const VTSetupOptionURLPatternFiltersKey;            // "url-pattern-filters": dictionary
extern const char* const VTSetupOptionURLQueryParamFiltersKey;         // "url-query-param-filters": list

}  // namespace vistrel
