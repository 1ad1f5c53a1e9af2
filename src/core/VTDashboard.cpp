/*
 * Defines the notification names for changes of the dashboard's session and visitor URLs, and the
 * key strings for those URLs.
 */
#include "vistrel/VTDashboard.h"

namespace vistrel {

const char* const VTDashboardSessionURLChangedNotification = "dashboard-session-URL-changed-notification";
const char* const VTDashboardVisitorURLChangedNotification = "dashboard-visitor-URL-changed-notification";
const char* const VT_DASHBOARD_SESSION_URL_KEY = "dashboard-session-url";
const char* const VT_DASHBOARD_VISITOR_URL_KEY = "dashboard-visitor-url";

}  // namespace vistrel
