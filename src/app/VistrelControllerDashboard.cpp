// The controller's dashboard links: persisted, and each change posted as its notification.
#include "core/VTHelper.h"
#include "platform/foundation/NotificationCenter.h"
#include "src/app/VistrelController.h"
#include "src/app/VistrelControllerSupport.h"
#include "vistrel/VTDashboard.h"

namespace vistrel {

using namespace controller;

// --- dashboard links ---

void VistrelController::setDashboardSessionURL(const std::optional<std::string>& url) {
  // A null link is ignored here, unlike in setDashboardVisitorURL, so a stored session link can be
  // replaced but not cleared through this setter. Setting the link already stored returns early
  // too, so repeats post nothing.
  VTHelper::guardedVoid(kClass, "setDashboardSessionURL:", [&] {
    if (!url || dashboardSessionURL() == url) return;
    // Stored before the post, so an observer that calls dashboardSessionURL() gets the same link
    // as the "url" entry it is handed.
    settingsStore()->setPropertyValue(*url, VT_DASHBOARD_SESSION_URL_KEY, 0);
    phone::NotificationCenter::defaultCenter().post(VTDashboardSessionURLChangedNotification, nullptr,
                                                    phone::Dictionary{{"url", *url}});
  });
}

// Empty when nothing is stored under the key or the stored value is not a string.
std::optional<std::string> VistrelController::dashboardSessionURL() const {
  return storedString(VT_DASHBOARD_SESSION_URL_KEY);
}

void VistrelController::setDashboardVisitorURL(const std::optional<std::string>& url) {
  VTHelper::guardedVoid(kClass, "setDashboardVisitorURL:", [&] {
    auto stored = dashboardVisitorURL();
    // Compared as optionals, so a first link differs from an empty store and is posted. The same
    // link again, or null with nothing stored, matches neither branch and stays silent.
    if (url && url != stored) {
      settingsStore()->setPropertyValue(*url, VT_DASHBOARD_VISITOR_URL_KEY, 0);
      phone::NotificationCenter::defaultCenter().post(VTDashboardVisitorURLChangedNotification, nullptr,
                                                      phone::Dictionary{{"url", *url}});
    } else if (!url && stored) {
      // Observers of the clearing still read the old link.
      phone::NotificationCenter::defaultCenter().post(VTDashboardVisitorURLChangedNotification, nullptr, {});
      settingsStore()->removePropertyForName(VT_DASHBOARD_VISITOR_URL_KEY);
    }
  });
}

std::optional<std::string> VistrelController::dashboardVisitorURL() const {
  return storedString(VT_DASHBOARD_VISITOR_URL_KEY);
}

}  // namespace vistrel
