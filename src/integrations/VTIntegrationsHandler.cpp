/*
 * Holds the enabled integrations and passes on link changes, which arrive as notifications, and
 * snapshots, which arrive through handleSnapshot. The mutex guards only the list, and integration
 * callbacks run outside it, so a callback may call the handler without deadlocking. Loops over the
 * list use a copy of shared pointers: an integration removed meanwhile stays alive and may still
 * get that round's call.
 */
#include "src/integrations/VTIntegrationsHandler.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "vistrel/VTDashboard.h"

namespace vistrel {

VTIntegrationsHandler& VTIntegrationsHandler::sharedInstance() {
  // Never deleted, which keeps the this pointer captured by the observers valid.
  static VTIntegrationsHandler* handler = new VTIntegrationsHandler();
  return *handler;
}

VTIntegrationsHandler::VTIntegrationsHandler() {
  auto& center = phone::NotificationCenter::defaultCenter();
  observers_.push_back(
      center.addObserver(VTDashboardSessionURLChangedNotification, nullptr, [this](const auto&) {
        for (auto& i : snapshot()) i->onSessionURLChange();
      }));
  observers_.push_back(
      center.addObserver(VTDashboardVisitorURLChangedNotification, nullptr, [this](const auto&) {
        for (auto& i : snapshot()) i->onVisitorURLChange();
      }));
}

std::vector<VTIntegrationRef> VTIntegrationsHandler::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return integrations_;
}

void VTIntegrationsHandler::enableIntegrations(const std::vector<VTIntegrationRef>& integrations) {
  for (const auto& i : integrations) {
    if (!i) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Shared pointers compare by object, so two integrations with the same name are both kept.
      // One already in the list is not added twice, but its onEnable below still runs and sends
      // the links again.
      if (std::find(integrations_.begin(), integrations_.end(), i) == integrations_.end())
        integrations_.push_back(i);
    }
    i->onEnable();
  }
}

void VTIntegrationsHandler::disableIntegrations(const std::vector<VTIntegrationRef>& integrations) {
  for (const auto& i : integrations) {
    if (!i) continue;
    // Called before the removal, and also for an integration that is not in the list.
    i->onDisable();
    std::lock_guard<std::mutex> lock(mutex_);
    integrations_.erase(std::remove(integrations_.begin(), integrations_.end(), i), integrations_.end());
  }
}

void VTIntegrationsHandler::disableAllIntegrations() {
  for (auto& i : snapshot()) i->onDisable();
  std::lock_guard<std::mutex> lock(mutex_);
  integrations_.clear();
}

std::vector<VTIntegrationRef> VTIntegrationsHandler::enabledIntegrations() const {
  auto list = snapshot();
  // Sorts the copy, leaving the stored order alone; integrations with equal names stay in the
  // order they were added.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->name() < b->name(); });
  return list;
}

void VTIntegrationsHandler::handleSnapshot() {
  for (auto& i : snapshot()) i->onSnapshot();
}

}  // namespace vistrel
