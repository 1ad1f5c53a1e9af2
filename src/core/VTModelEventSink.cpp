#include "src/core/VTModelEventSink.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "src/core/VTGlobalProperties.h"
#include "src/core/VTModelEvent.h"
#include "src/core/VTRecordingState.h"

namespace vistrel {

namespace {

// The sink of a process that no test replaced: both lists are reached with one lookup of the session.
class VTActiveSessionSink final : public VTModelEventSink {
 public:
  void trackEventInBothLists(const std::shared_ptr<VTModelEvent>& event) override {
    VTRecordingState::current().trackEventInBothListsOfActiveSession(event);
  }
  std::shared_ptr<VTSession> sessionForEvents() override {
    return VTRecordingState::current().activeSession();
  }
};

// Read on every tracked event, several times: a plain atomic pointer. A sink once set stays alive for the
// process (only tests replace it), so a reader never holds a sink that is gone.
struct SinkSlot {
  std::atomic<VTModelEventSink*> current{nullptr};
  std::mutex mutex;
  std::vector<std::shared_ptr<VTModelEventSink>> kept;
};

SinkSlot& sinkSlot() {
  static auto* slot = [] {
    auto* s = new SinkSlot();
    s->kept.push_back(std::make_shared<VTActiveSessionSink>());
    s->current.store(s->kept.back().get());
    return s;
  }();
  return *slot;
}

}  // namespace

VTModelEventSink* VTModelEventSink::shared() {
  return sinkSlot().current.load(std::memory_order_acquire);
}

void VTModelEventSink::setShared(std::shared_ptr<VTModelEventSink> sink) {
  SinkSlot& slot = sinkSlot();
  std::lock_guard lock(slot.mutex);
  if (!sink) sink = slot.kept.front();
  if (std::find(slot.kept.begin(), slot.kept.end(), sink) == slot.kept.end()) slot.kept.push_back(sink);
  slot.current.store(sink.get(), std::memory_order_release);
}

bool VTModelEventSink::hasActiveSession() {
  return VTRecordingState::current().hasActiveSession();
}

std::int64_t VTModelEventSink::currentSessionTimeMiliseconds() {
  return VTRecordingState::current().currentSessionTimeMiliseconds();
}

bool VTModelEventSink::shouldTrackEventType(VTEventType type) {
  return VTRecordingState::current().shouldTrackEventType(type);
}

void VTModelEventSink::trackEvent(const std::shared_ptr<VTModelEvent>& event) {
  VTRecordingState::current().trackEventInActiveSession(event);
}

void VTModelEventSink::trackAnalyticsEvent(const std::shared_ptr<VTModelEvent>& event) {
  VTRecordingState::current().trackAnalyticsEventInActiveSession(event);
}

void VTModelEventSink::trackEventInBothLists(const std::shared_ptr<VTModelEvent>& event) {
  trackEvent(event);
  trackAnalyticsEvent(event);
}

phone::Value VTModelEventSink::globalEventProperties() {
  auto store = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  if (!store) return phone::Value();
  return phone::Value(store->propertiesDictionary());
}

std::shared_ptr<VTSession> VTModelEventSink::sessionForEvents() {
  return nullptr;
}

}  // namespace vistrel
