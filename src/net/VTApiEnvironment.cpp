/*
 * Keeps the process-wide environment in an atomic slot, where shared() returns the installed
 * object or else a default whose methods forward to the recording state and VTUserAgent.
 */
#include "src/net/VTApiEnvironment.h"

#include <atomic>

#include "src/core/VTRecordingState.h"
#include "src/net/VTUserAgent.h"

namespace vistrel {

namespace {

std::atomic<std::shared_ptr<VTApiEnvironment>>& slot() {
  static auto* s = new std::atomic<std::shared_ptr<VTApiEnvironment>>();  // read by work running at exit
  return *s;
}

}  // namespace

std::shared_ptr<VTApiEnvironment> VTApiEnvironment::shared() {
  if (auto env = slot().load()) return env;
  // Made on first need and not freed, so callers that find the slot empty share one default
  // object, even at exit. It stays outside the slot, which is why storing null brings it back.
  static auto* fallback = new std::shared_ptr<VTApiEnvironment>(std::make_shared<VTApiEnvironment>());
  return *fallback;
}

void VTApiEnvironment::setShared(std::shared_ptr<VTApiEnvironment> environment) {
  slot().store(std::move(environment));
}

std::optional<std::string> VTApiEnvironment::apiKey() {
  return VTRecordingState::shared()->key();
}

std::optional<std::string> VTApiEnvironment::customUserAgent() {
  return VTUserAgent::customUserAgent();
}

void VTApiEnvironment::setDashboardSessionURL(const std::string& url) {
  VTRecordingState::shared()->setDashboardSessionURL(url);
}

void VTApiEnvironment::setDashboardVisitorURL(const std::optional<std::string>& url) {
  VTRecordingState::shared()->setDashboardVisitorURL(url);
}

}  // namespace vistrel
