/*
 * Turns the host's own reports into custom and navigation events. A plain custom event is built
 * and tracked at once, while a timed one waits in a process-wide table from its start until a stop
 * or cancel takes it out and records it. Navigation works alike: entering a screen stores a time
 * under its identifier, and leaving it uses that time for the duration. One mutex guards both
 * tables, and events are tracked after it is released.
 */
#include "src/events/VTHostEvents.h"

#include <cmath>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelVCEvent.h"

namespace vistrel {

namespace {

// Timed events and host screens live for the process: a timed event may span sessions.
struct Tables {
  std::mutex mutex;
  // Event identifier to a dictionary of "name", "timestamp" (the start date) and "properties".
  phone::Dictionary timedEvents;
  // Controller identifier to the date of its latest "enter".
  phone::Dictionary customNavigationEventsTimestamps;
};

Tables& tables() {
  // Never deleted, so the tables stay usable for calls that arrive while static objects are being
  // destroyed at exit.
  static Tables* t = new Tables();
  return *t;
}

bool hasActiveSession() {
  return VTModelEventSink::shared()->hasActiveSession();
}
std::int64_t sessionTime() {
  return VTModelEventSink::shared()->currentSessionTimeMiliseconds();
}

std::int64_t millisecondsSince(const phone::Date& start) {
  // Rounds down to whole milliseconds: 1.2346 seconds gives 1234.
  return static_cast<std::int64_t>(std::floor(VTHelper::cmtimeIntervalFromDate(start).seconds() * 1000.0));
}

// The host's values are turned into strings off the caller's thread; the dictionary is immutable.
void addStringProperties(VTModelEvent& event, const phone::Value& props) {
  event.setDeferredStringProperties(props);
}

// Stop and cancel record the same event; a cancel's reason has no place in the event model.
void trackTimedEvent(const std::string& eventId, const phone::Value& props) {
  VTHelper::guardedVoid("Vistrel", "trackTimedEvent:props:reason:", [&] {
    phone::Value entry;
    {
      // Lookup, copy and removal happen under one lock, so when two threads stop the same event
      // only one of them finds the entry and records it.
      std::lock_guard lock(tables().mutex);
      const phone::Value* found = tables().timedEvents.find(eventId);
      // An unknown identifier, or one already stopped or cancelled, ends here without an event.
      if (!found) return;
      entry = *found;
      // The copy above must come first, because the found pointer refers to the entry being
      // removed.
      tables().timedEvents.remove(eventId);
    }
    auto event = std::make_shared<VTModelCustomEvent>();
    event->eventName = entry["name"].isString() ? entry["name"].string() : entry["name"].description();
    if (entry["timestamp"].isDate()) event->duration = millisecondsSince(entry["timestamp"].date());
    addStringProperties(*event, entry["properties"]);
    // The event is placed at the moment of its end; its start shows only through the duration.
    event->setTimestamp(sessionTime());
    addStringProperties(*event, props);
    event->trackEvent();
  });
}

}  // namespace

void VTHostEvents::trackCustomEventWithName(const phone::Value& name, const phone::Value& props) {
  VTHelper::guardedVoid("Vistrel", "trackCustomEventWithName:props:", [&] {
    if (!hasActiveSession()) return;
    // Stricter than the timed start below, which accepts a name that is not a string and uses its
    // description.
    if (!name.isString() || name.string().empty()) return;
    // A new event carries the session's time already.
    auto event = std::make_shared<VTModelCustomEvent>();
    event->eventName = name.string();
    addStringProperties(*event, props);
    event->trackEvent();
  });
}

std::string VTHostEvents::startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props) {
  std::string id = VTHelper::uniqueIdentifier();
  std::string text = name.isString() ? name.string() : name.description();
  // Needs no active session: the start is kept as a date and not as session time, so the duration
  // can still be computed if the session has changed by the time of the stop.
  phone::Dictionary entry{{"name", text},
                          {"timestamp", phone::Clock::shared().now()},
                          {"properties", props.isNull() ? phone::Value(phone::Dictionary()) : props}};
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().timedEvents.set(id, phone::Value(std::move(entry)));
  return id;
}

void VTHostEvents::trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value& props) {
  trackTimedEvent(eventId, props);
}

void VTHostEvents::trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value&,
                                                          const phone::Value& props) {
  trackTimedEvent(eventId, props);
}

void VTHostEvents::trackNavigationEventWithControllerId(const std::string& controllerId,
                                                        const std::string& type, bool custom) {
  // Without an identifier there is no screen to enter or leave.
  if (controllerId.empty()) return;
  VTHelper::guardedVoid("Vistrel", "trackNavigationEventWithControllerId:type:custom:", [&] {
    // Without a session the event is not tracked, but the table below is still updated, so a
    // screen entered before a session starts has a duration when it is left during one.
    bool active = hasActiveSession();
    auto event = std::make_shared<VTModelVCEvent>();
    event->setTimestamp(sessionTime());
    event->vcClass = controllerId;
    event->isCustom = custom;
    {
      std::lock_guard lock(tables().mutex);
      auto& stamps = tables().customNavigationEventsTimestamps;
      if (type == "enter") {
        event->type = VTModelVCEvent::Enter;
        // A repeated enter restarts the measurement: enter at 0 s, enter again at 5 s and exit at
        // 8 s gives 3000 ms.
        stamps.set(controllerId, phone::Clock::shared().now());
      } else {
        // Every type other than "enter" is treated as an exit.
        event->type = VTModelVCEvent::Exit;
        // An exit without a stored enter still makes an event, only without a duration.
        if (const phone::Value* start = stamps.find(controllerId); start && start->isDate()) {
          event->duration = millisecondsSince(start->date());
          // Removed after the date has been read, since start points into the table; a second exit
          // then finds no time to measure from.
          stamps.remove(controllerId);
        }
      }
    }
    if (active) event->trackEvent();
  });
}

bool VTHostEvents::isTimedEventRunning(const std::string& eventId) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  return tables().timedEvents.contains(eventId);
}

}  // namespace vistrel
