#pragma once

#include "src/app/VTEnvironment.h"

namespace vistrel {

// The environment of a real host: the application object, its windows and reachability.
class VTPlatformEnvironment : public VTEnvironment {
 public:
  ApplicationState applicationState() override;
  std::uint64_t beginBackgroundTask(std::function<void()> expirationHandler) override;
  void endBackgroundTask(std::uint64_t identifier) override;
  bool mainWindowHasPositiveSize() override;
  bool isInternetConnectionAvailable() override;
};

}  // namespace vistrel
