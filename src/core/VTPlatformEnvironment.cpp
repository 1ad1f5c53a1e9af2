#include "core/VTPlatformEnvironment.h"

#include "core/VTHelper.h"

namespace vistrel {

// PLATFORM: replaced by UIApplication / key window / reachability calls as the toolkit lands.
VTEnvironment::ApplicationState VTPlatformEnvironment::applicationState() {
  return ApplicationState::Active;
}

std::uint64_t VTPlatformEnvironment::beginBackgroundTask(std::function<void()>) {
  return kInvalidBackgroundTask;
}

void VTPlatformEnvironment::endBackgroundTask(std::uint64_t) {}

bool VTPlatformEnvironment::mainWindowHasPositiveSize() {
  return true;
}

bool VTPlatformEnvironment::isInternetConnectionAvailable() {
  return VTHelper::sharedInstance().isInternetConnectionAvailable();
}

}  // namespace vistrel
