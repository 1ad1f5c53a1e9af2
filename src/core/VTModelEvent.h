#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/core/VTEventType.h"

namespace vistrel {

class VTModelEventSink;

// Base of every event record: identifier, creation date, time stamp on the session clock (moved onto the
// segment clock when a segment stores it), user properties, and the two JSON forms every event has.
// Events live in shared_ptrs; subclasses override the marked members and call the base first.
class VTModelEvent : public phone::Object {
 public:
  // A fresh event: new identifier, the active session's time, empty properties, the current date.
  VTModelEvent();
  // A fresh event at a session time the caller read (the sink's session for events).
  struct AtSessionTime {
    std::int64_t milliseconds = 0;
  };
  explicit VTModelEvent(AtSessionTime time);
  ~VTModelEvent() override;

  static std::shared_ptr<VTModelEvent> create() { return std::make_shared<VTModelEvent>(); }

  std::string className() const override { return "VTModelEvent"; }
  // Class test by run-time name: true for the receiver's class and its superclasses.
  virtual bool isKindOfClassNamed(std::string_view name) const { return name == "VTModelEvent"; }

  // Merges the global event properties into this event's properties and writes them under "props".
  void encodeEventProperties(phone::Dictionary& dictionary);
  // "time", "id", then "props" as encodeEventProperties gives it.
  phone::Dictionary genericEventDictionaryStub();
  // The event in analytics uploads; the base adds "sourceType" "mobile" to the stub.
  virtual phone::Dictionary eventAnalyticsDictionary();
  // The event in recording uploads; the base is the stub.
  virtual phone::Dictionary eventRecordingDictionary();
  virtual VTEventType eventType() const { return VTEventTypeNone; }

  // Hands the event to the active session; the base does nothing.
  virtual void trackEvent() {}
  // Filter by event type, then the active session's recording list.
  void trackRecordingEvent();
  // Filter by event type, then the active session's analytics list.
  void trackAnalyticsEvent();
  // trackRecordingEvent and trackAnalyticsEvent in one step.
  void trackRecordingAndAnalyticsEvent();

  // Moves the time stamp from the session clock onto the segment clock, once.
  virtual void normalizeTimestampWithOffsetTime(phone::MediaTime offsetTime);

  // Keyed archive form. encodeWithCoder writes the fields under their keys; initWithCoder reads them into a
  // bare object. Subclasses call the base first and register their class for reading.
  virtual void encodeWithCoder(phone::Dictionary& coder) const;
  virtual void initWithCoder(const phone::Dictionary& coder);
  // The archive of this event with its class name under "$class", and its JSON forms as they are now, so
  // that an event of a class that is not registered for reading still uploads as recorded.
  phone::Value archivedValue();
  // An event read back from archivedValue(); null for a value of the wrong shape.
  static std::shared_ptr<VTModelEvent> eventWithArchivedValue(const phone::Value& value);
  using BareFactory = std::function<std::shared_ptr<VTModelEvent>()>;
  static void registerArchivedClass(const std::string& className, BareFactory factory);
  // A bare event, without the creation steps (what initWithCoder starts from).
  static std::shared_ptr<VTModelEvent> bareEvent();

  // A new instance of the receiver's class (made like a fresh event) carrying this event's values.
  virtual std::shared_ptr<VTModelEvent> copy() const;

  // Fields. Reads and writes are safe from any thread.
  bool timestampNormalized() const;
  void setTimestampNormalized(bool value);
  std::string eventID() const;
  void setEventID(std::string value);
  phone::Date creationDate() const;
  void setCreationDate(phone::Date value);
  std::int64_t timestamp() const;
  void setTimestamp(std::int64_t value);
  phone::Dictionary eventProperties() const;
  void setEventProperties(phone::Dictionary value);
  // Host properties kept as given, to be turned into string properties off the caller's thread (by the
  // segment that stores the event, before anyone reads them).
  void setDeferredStringProperties(phone::Value props);
  void completeOffCallerThread();

  std::string description() const override;

 protected:
  struct BareTag {};
  // The bare object, without the creation steps: used when decoding from an archive.
  explicit VTModelEvent(BareTag);
  // A fresh instance of the receiver's own class; subclasses override so that copy() keeps the class.
  virtual std::shared_ptr<VTModelEvent> makeInstance() const;

 private:
  void trackThroughSink(void (VTModelEventSink::*deliver)(const std::shared_ptr<VTModelEvent>&),
                        std::string_view method);

  mutable std::mutex mutex_;
  bool timestampNormalized_ = false;
  std::string eventID_;
  phone::Date creationDate_;
  std::int64_t timestamp_ = 0;
  mutable phone::Dictionary eventProperties_;
  // The first batch has a slot of its own: most events get one, and it needs no allocation.
  mutable phone::Value firstDeferredProperties_;
  mutable std::vector<phone::Value> deferredProperties_;
  void applyDeferredPropertiesLocked() const;
};

using VTModelEventRef = std::shared_ptr<VTModelEvent>;

}  // namespace vistrel
