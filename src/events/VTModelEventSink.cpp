#include "src/events/VTModelEventSink.h"

#include <mutex>

#include "src/core/VTGlobalProperties.h"
#include "src/events/VTModelEvent.h"

namespace vistrel {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VTModelEventSink>& sinkSlot() {
  static auto* slot = new std::shared_ptr<VTModelEventSink>();
  return *slot;
}

}  // namespace

std::shared_ptr<VTModelEventSink> VTModelEventSink::shared() {
  std::lock_guard lock(sinkMutex());
  auto& slot = sinkSlot();
  if (!slot) slot = std::make_shared<VTModelEventSink>();
  return slot;
}

void VTModelEventSink::setShared(std::shared_ptr<VTModelEventSink> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

std::int64_t VTModelEventSink::currentSessionTimeMiliseconds() {
  return 0;
}

bool VTModelEventSink::shouldTrackEventType(VTEventType) {
  return false;
}

void VTModelEventSink::trackEvent(const std::shared_ptr<VTModelEvent>&) {}

void VTModelEventSink::trackAnalyticsEvent(const std::shared_ptr<VTModelEvent>&) {}

phone::Value VTModelEventSink::globalEventProperties() {
  auto store = VTGlobalProperties::propertiesOfKind("global_event_properties");
  if (!store) return phone::Value();
  return phone::Value(store->propertiesDictionary());
}

}  // namespace vistrel
