#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// The enabled integrations; tells each of them about dashboard-link changes and snapshots.
class VTIntegrationsHandler {
 public:
  static VTIntegrationsHandler& sharedInstance();

  // Adds each integration (once), then calls its onEnable.
  void enableIntegrations(const std::vector<VTIntegrationRef>& integrations);
  // Calls onDisable, then removes it.
  void disableIntegrations(const std::vector<VTIntegrationRef>& integrations);
  void disableAllIntegrations();
  // Sorted by name.
  std::vector<VTIntegrationRef> enabledIntegrations() const;
  void handleSnapshot();

 private:
  VTIntegrationsHandler();
  std::vector<VTIntegrationRef> snapshot() const;

  mutable std::mutex mutex_;
  std::vector<VTIntegrationRef> integrations_;
  std::vector<std::uint64_t> observers_;
};

}  // namespace vistrel
