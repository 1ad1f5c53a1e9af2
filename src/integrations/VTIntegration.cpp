/*
 * Defines the keys and names the integrations share, and asks Vistrel for the links anew on each
 * call, caching nothing. An empty result makes the integrations skip their write.
 */
#include "src/integrations/VTIntegration.h"

#include "vistrel/Vistrel.h"

namespace vistrel {

// Writing and clearing must use the same key: after a change here, a value stored under the old
// string would no longer be overwritten.
const char* const VTIntegrationSessionURLEventKey = "Vistrel session dashboard URL";
const char* const VTIntegrationVisitorURLEventKey = "Vistrel visitor dashboard URL";
const char* const VTIntegrationFirebaseCrashlyticsName = "firebase_crashlytics";
const char* const VTIntegrationFirebaseAnalyticsName = "firebase_analytics";
const char* const VTIntegrationMixpanelName = "mixpanel";
const char* const VTIntegrationAplitudeName = "amplitude";
const char* const VTIntegrationHeapName = "heap";

std::optional<std::string> VTIntegration::currentVisitorURLString() {
  return Vistrel::getDashboardVisitorURL();
}

std::optional<std::string> VTIntegration::currentSessionURLString() {
  return Vistrel::getDashboardSessionURLWithCurrentTimestamp(true);
}

}  // namespace vistrel
