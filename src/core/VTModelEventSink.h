#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"
#include "src/core/VTEventType.h"

namespace vistrel {

class VTModelEvent;
class VTSession;

// Where events meet the rest of the SDK: the session clock, the event-tracking filter, the active
// session's two lists and the global event properties. The default sink asks the recording controller;
// tests put their own in with setShared.
class VTModelEventSink {
 public:
  virtual ~VTModelEventSink() = default;

  // The sink in use; every sink ever set stays alive for the process.
  static VTModelEventSink* shared();
  // Null restores the default sink.
  static void setShared(std::shared_ptr<VTModelEventSink> sink);

  virtual bool hasActiveSession();
  // The active session's time; 0 without an active session.
  virtual std::int64_t currentSessionTimeMiliseconds();
  virtual bool shouldTrackEventType(VTEventType type);
  // Append to the active session's recording / analytics list; dropped without an active session.
  virtual void trackEvent(const std::shared_ptr<VTModelEvent>& event);
  virtual void trackAnalyticsEvent(const std::shared_ptr<VTModelEvent>& event);
  // Both lists of the same session; the base calls trackEvent, then trackAnalyticsEvent.
  virtual void trackEventInBothLists(const std::shared_ptr<VTModelEvent>& event);
  // The global event properties as a dictionary (empty when there are none), or null when unavailable.
  virtual phone::Value globalEventProperties();
  // The session that gives an event made now its time and takes it into both lists, for callers that make
  // and hand over an event in one step with one lookup; null when the sink answers those itself (the
  // members above are used then). The base answers null.
  virtual std::shared_ptr<VTSession> sessionForEvents();
};

}  // namespace vistrel
