#include "src/core/VTModelEventSink.h"

#include <atomic>

#include "src/core/VTGlobalProperties.h"
#include "src/core/VTModelEvent.h"
#include "src/core/VTRecordingState.h"

namespace vistrel {

namespace {

// Read on every tracked event: an atomic slot instead of a mutex keeps the caller's cost down.
std::atomic<std::shared_ptr<VTModelEventSink>>& sinkSlot() {
  static auto* slot =
      new std::atomic<std::shared_ptr<VTModelEventSink>>(std::make_shared<VTModelEventSink>());
  return *slot;
}

}  // namespace

std::shared_ptr<VTModelEventSink> VTModelEventSink::shared() {
  return sinkSlot().load(std::memory_order_acquire);
}

void VTModelEventSink::setShared(std::shared_ptr<VTModelEventSink> sink) {
  if (!sink) sink = std::make_shared<VTModelEventSink>();
  sinkSlot().store(std::move(sink), std::memory_order_release);
}

bool VTModelEventSink::hasActiveSession() {
  return VTRecordingState::shared()->activeSession() != nullptr;
}

std::int64_t VTModelEventSink::currentSessionTimeMiliseconds() {
  return VTRecordingState::shared()->currentSessionTimeMiliseconds();
}

bool VTModelEventSink::shouldTrackEventType(VTEventType type) {
  return VTRecordingState::shared()->shouldTrackEventType(type);
}

void VTModelEventSink::trackEvent(const std::shared_ptr<VTModelEvent>& event) {
  VTRecordingState::shared()->trackEventInActiveSession(event);
}

void VTModelEventSink::trackAnalyticsEvent(const std::shared_ptr<VTModelEvent>& event) {
  VTRecordingState::shared()->trackAnalyticsEventInActiveSession(event);
}

phone::Value VTModelEventSink::globalEventProperties() {
  auto store = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  if (!store) return phone::Value();
  return phone::Value(store->propertiesDictionary());
}

}  // namespace vistrel
