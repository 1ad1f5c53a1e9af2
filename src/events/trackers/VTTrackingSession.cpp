/*
 * Resolves the session the trackers work with. While a provider is set it replaces the recording
 * state's session completely, so a provider that returns null yields no session instead of falling
 * back.
 */
#include "src/events/trackers/VTTrackingSession.h"

#include "src/core/VTRecordingState.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

std::function<std::shared_ptr<VTSession>()>& provider() {
  // Allocated once and never freed, so it remains usable during static destruction.
  static auto* p = new std::function<std::shared_ptr<VTSession>()>();
  return *p;
}

}  // namespace

std::shared_ptr<VTSession> VTTrackingSession::active() {
  if (provider()) return provider()();
  return VTRecordingState::current().activeSession();
}

bool VTTrackingSession::hasProvider() {
  return static_cast<bool>(provider());
}

void VTTrackingSession::setProvider(std::function<std::shared_ptr<VTSession>()> p) {
  provider() = std::move(p);
}

double VTTrackingSession::videoScaleRatio() {
  auto session = active();
  return session ? session->videoScaleRatio() : 0;
}

}  // namespace vistrel
