#pragma once

/// @file

#include "vistrel/VTExport.h"

namespace vistrel {

/// Posted on the default notification centre when a dashboard link changes. The user info holds the new
/// link under "url"; a cleared visitor link posts no "url".
VT_EXPORT extern const char* const
    VTDashboardSessionURLChangedNotification;  ///< "dashboard-session-URL-changed-notification"
VT_EXPORT extern const char* const
    VTDashboardVisitorURLChangedNotification;  ///< "dashboard-visitor-URL-changed-notification"
/// Keys of the links in the "vistrel-settings" store.
VT_EXPORT extern const char* const VT_DASHBOARD_SESSION_URL_KEY;  ///< "dashboard-session-url"
VT_EXPORT extern const char* const VT_DASHBOARD_VISITOR_URL_KEY;  ///< "dashboard-visitor-url"

}  // namespace vistrel
