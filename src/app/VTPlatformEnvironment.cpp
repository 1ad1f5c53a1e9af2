/*
 * Answers questions about application state, background tasks, window size and connectivity by
 * passing them on to the shared UIApplication object and to VTHelper.
 */
#include "src/app/VTPlatformEnvironment.h"

#include "core/VTHelper.h"
#include "platform/uikit/UIApplication.h"

namespace vistrel {

VTEnvironment::ApplicationState VTPlatformEnvironment::applicationState() {
  switch (phone::UIApplication::sharedApplication().applicationState()) {
    case phone::UIApplicationState::Active:
      return ApplicationState::Active;
    case phone::UIApplicationState::Background:
      return ApplicationState::Background;
    // Every state other than active and background is reported as inactive.
    default:
      return ApplicationState::Inactive;
  }
}

std::uint64_t VTPlatformEnvironment::beginBackgroundTask(std::function<void()> expirationHandler) {
  return phone::UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler(
      std::move(expirationHandler));
}

void VTPlatformEnvironment::endBackgroundTask(std::uint64_t identifier) {
  // The invalid identifier stands for no task, so there is nothing to end and it is not passed on.
  if (identifier != phone::UIBackgroundTaskInvalid)
    phone::UIApplication::sharedApplication().endBackgroundTask(identifier);
}

bool VTPlatformEnvironment::mainWindowHasPositiveSize() {
  auto size = VTHelper::mainWindowSize();
  // A missing size counts as false, just as a size of 390 by 0 does.
  return size && size->width > 0 && size->height > 0;
}

bool VTPlatformEnvironment::isInternetConnectionAvailable() {
  return VTHelper::sharedInstance().isInternetConnectionAvailable();
}

}  // namespace vistrel
