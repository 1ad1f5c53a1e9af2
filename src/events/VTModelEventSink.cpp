/*
 * Connects events to the running session, so event code can ask for the session's time or hand
 * over an event without holding a session itself. Each session call looks up the controller's
 * active session afresh, so a change of session takes effect at the next call. The shared sink
 * sits in a slot guarded by a mutex and can be replaced through setShared.
 */
#include "src/events/VTModelEventSink.h"

#include <mutex>

#include "src/core/VTGlobalProperties.h"
#include "src/core/VistrelController.h"
#include "src/events/VTModelEvent.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VTModelEventSink>& sinkSlot() {
  // The slot is never deleted, so it outlives static destruction at exit.
  static auto* slot = new std::shared_ptr<VTModelEventSink>();
  return *slot;
}

}  // namespace

std::shared_ptr<VTModelEventSink> VTModelEventSink::shared() {
  std::lock_guard lock(sinkMutex());
  auto& slot = sinkSlot();
  // Created on demand, so after setShared with null the next call makes a default sink again.
  if (!slot) slot = std::make_shared<VTModelEventSink>();
  return slot;
}

void VTModelEventSink::setShared(std::shared_ptr<VTModelEventSink> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

bool VTModelEventSink::hasActiveSession() {
  return VistrelController::sharedInstance()->activeSession() != nullptr;
}

std::int64_t VTModelEventSink::currentSessionTimeMiliseconds() {
  // Held in a local so that the test and the call concern the same session, which stays alive
  // until the call returns.
  auto session = VistrelController::sharedInstance()->activeSession();
  // Zero also stands for "no session"; hasActiveSession tells the two apart.
  return session ? session->currentSessionTimeMiliseconds() : 0;
}

bool VTModelEventSink::shouldTrackEventType(VTEventType type) {
  return VistrelController::sharedInstance()->shouldTrackEventType(type);
}

void VTModelEventSink::trackEvent(const std::shared_ptr<VTModelEvent>& event) {
  // Without an active session the event is dropped, not queued.
  if (auto session = VistrelController::sharedInstance()->activeSession()) session->trackEvent(event);
}

void VTModelEventSink::trackAnalyticsEvent(const std::shared_ptr<VTModelEvent>& event) {
  if (auto session = VistrelController::sharedInstance()->activeSession())
    session->trackAnalyticsEvent(event);
}

phone::Value VTModelEventSink::globalEventProperties() {
  auto store = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  // Null means there is no store, as opposed to a store's own dictionary.
  if (!store) return phone::Value();
  return phone::Value(store->propertiesDictionary());
}

}  // namespace vistrel
