/*
 * Defines the texts under which setup options are looked up, one constant per option, so code that
 * writes and code that reads an option can share a spelling. The constants are plain character
 * pointers, so they must be compared by content, not by address.
 */
#include "vistrel/VTSetupOptions.h"

namespace vistrel {

const char* const VTSetupOptionFramerateKey = "framerate";
const char* const VTSetupOptionEnableCrashyticsKey = "enable-crashlytics";
const char* const VTSetupOptionUseAdaptiveFramerateKey = "use-adaptive-framerate";
const char* const VTSetupOptionAnalyticsOnlyKey = "analytics-only";
const char* const VTSetupOptionRenderingModeKey = "rendering-mode";
// The text begins with "wireframe-", which the identifier does not show.
const char* const VTSetupOptionRenderingModeOptionsKey = "wireframe-rendering-mode-options";
const char* const VTSetupOptionStartNewSessionKey = "start-new-session";
const char* const VTSetupOptionStartNewSessionAndResetUserKey = "start-new-session-and-reset-user";
const char* const VTSetupOptionEventTrackingModesKey = "event-tracking-modes";
const char* const VTSetupOptionRequestHeaderFiltersKey = "request-header-filters";
const char* const VTSetupOptionURLPatternFiltersKey = "url-pattern-filters";
const char* const VTSetupOptionURLQueryParamFiltersKey = "url-query-param-filters";

}  // namespace vistrel
