#include "src/events/VTHostEvents.h"

#include <mutex>

#include "platform/foundation/Clock.h"
#include "src/core/VTHelper.h"

namespace vistrel {

namespace {

struct Tables {
  std::mutex mutex;
  phone::Dictionary timedEvents;
  phone::Dictionary customNavigationEventsTimestamps;
};

Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

}  // namespace

void VTHostEvents::trackCustomEventWithName(const phone::Value&, const phone::Value&) {}

std::string VTHostEvents::startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props) {
  std::string id = VTHelper::uniqueIdentifier();
  std::string text = name.isString() ? name.string() : name.description();
  phone::Dictionary entry{{"name", text},
                          {"timestamp", phone::Clock::shared().now()},
                          {"properties", props.isNull() ? phone::Value(phone::Dictionary()) : props}};
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().timedEvents.set(id, phone::Value(std::move(entry)));
  return id;
}

void VTHostEvents::trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value&) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().timedEvents.remove(eventId);
}

void VTHostEvents::trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value&,
                                                          const phone::Value&) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().timedEvents.remove(eventId);
}

void VTHostEvents::trackNavigationEventWithControllerId(const std::string& controllerId,
                                                        const std::string& type, bool) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  if (type == "enter")
    tables().customNavigationEventsTimestamps.set(controllerId, phone::Clock::shared().now());
  else
    tables().customNavigationEventsTimestamps.remove(controllerId);
}

bool VTHostEvents::isTimedEventRunning(const std::string& eventId) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  return tables().timedEvents.contains(eventId);
}

}  // namespace vistrel
