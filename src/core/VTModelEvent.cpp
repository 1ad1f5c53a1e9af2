/*
 * Implements the base event: identity and time at creation, properties, delivery to the shared
 * sink, copying and archiving. Host properties are queued as deferred batches and merged later,
 * for instance when the properties are read or when completeOffCallerThread runs, so the string
 * conversion need not happen in the call that queued them. Archiving stores the fields together
 * with the finished JSON forms. Reading back picks a factory by class name, or else builds an
 * event that replays the stored JSON. The event's own mutex guards its fields, and a separate one
 * guards the factory table.
 */
#include "src/core/VTModelEvent.h"

#include <map>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Json.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"

namespace vistrel {

VTModelEvent::VTModelEvent() {
  // A throw partway is swallowed and the event still exists, with the members not yet reached at
  // their initial values.
  VTHelper::guardedVoid("VTModelEvent", "init", [&] {
    eventID_ = VTHelper::uniqueEventID();
    timestamp_ = VTModelEventSink::shared()->currentSessionTimeMiliseconds();
    creationDate_ = phone::Clock::shared().now();
  });
}

// Uses the session time the caller already has, so the sink is not asked for it.
VTModelEvent::VTModelEvent(AtSessionTime time) {
  VTHelper::guardedVoid("VTModelEvent", "init", [&] {
    eventID_ = VTHelper::uniqueEventID();
    timestamp_ = time.milliseconds;
    creationDate_ = phone::Clock::shared().now();
  });
}

// Makes no identifier and reads no clock, since initWithCoder fills the fields afterwards.
VTModelEvent::VTModelEvent(BareTag) {}

VTModelEvent::~VTModelEvent() = default;

// copy builds its result through this virtual method. A subclass must override it to be copied as
// its own type, as VTArchivedEvent does.
std::shared_ptr<VTModelEvent> VTModelEvent::makeInstance() const {
  return std::make_shared<VTModelEvent>();
}

void VTModelEvent::encodeEventProperties(phone::Dictionary& dictionary) {
  VTHelper::guardedVoid(className(), "encodeEventProperties:", [&] {
    // The sink is asked before the event's mutex is taken, so its code does not run under that
    // lock. If the answer is not a dictionary that can become JSON, nothing is merged and no props
    // entry is written.
    phone::Value global = VTModelEventSink::shared()->globalEventProperties();
    if (!global.isDictionary() || !phone::Json::isValidJSONObject(global)) return;
    std::lock_guard lock(mutex_);
    applyDeferredPropertiesLocked();
    // Globals go in after the deferred batches, so on an equal name the global value wins. The
    // merged result stays in the event.
    for (const auto& [k, v] : global.dictionary()) eventProperties_.set(k, v);
    dictionary.set("props", eventProperties_);
  });
}

phone::Dictionary VTModelEvent::genericEventDictionaryStub() {
  phone::Dictionary d;
  VTHelper::guardedVoid(className(), "genericEventDictionaryStub", [&] {
    d.set("time", timestamp());
    d.set("id", eventID());
    encodeEventProperties(d);
  });
  return d;
}

phone::Dictionary VTModelEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("sourceType", "mobile");
  return d;
}

phone::Dictionary VTModelEvent::eventRecordingDictionary() {
  return genericEventDictionaryStub();
}

namespace {

// The class name is only made for a failure: it is a string of its own, and events are tracked often.
void reportFailure(const VTModelEvent& event, std::string_view method) noexcept {
  // Works only when called from a catch block, where the exception is still current. It is taken
  // first because className can itself throw, and the second attempt must still report the first
  // failure.
  std::exception_ptr failure = std::current_exception();
  try {
    VTHelper::handleException(failure, event.className(), method);
  } catch (...) {
    VTHelper::handleException(failure, "VTModelEvent", method);
  }
}

}  // namespace

// Hands the event to the shared sink's `deliver`, if the sink takes its type; never throws.
void VTModelEvent::trackThroughSink(void (VTModelEventSink::*deliver)(const std::shared_ptr<VTModelEvent>&),
                                    std::string_view method) {
  try {
    auto sink = VTModelEventSink::shared();
    // A refused type is dropped without counting as a failure. Delivery needs an event owned by a
    // shared_ptr; otherwise shared_from_this throws and the failure is reported below.
    if (!sink->shouldTrackEventType(eventType())) return;
    (sink->*deliver)(std::static_pointer_cast<VTModelEvent>(shared_from_this()));
  } catch (...) {
    reportFailure(*this, method);
  }
}

void VTModelEvent::trackRecordingEvent() {
  trackThroughSink(&VTModelEventSink::trackEvent, "trackRecordingEvent");
}

void VTModelEvent::trackAnalyticsEvent() {
  trackThroughSink(&VTModelEventSink::trackAnalyticsEvent, "trackAnalyticsEvent");
}

void VTModelEvent::trackRecordingAndAnalyticsEvent() {
  trackThroughSink(&VTModelEventSink::trackEventInBothLists, "trackRecordingAndAnalyticsEvent");
}

void VTModelEvent::normalizeTimestampWithOffsetTime(phone::MediaTime offsetTime) {
  VTHelper::guardedVoid(className(), "normalizeTimestampWithOffsetTime:", [&] {
    std::lock_guard lock(mutex_);
    // The shift may happen once only: a timestamp of 5000 with an offset of 1.5 s becomes 3500,
    // and a second call changes nothing. The flag is copied and archived with the timestamp, so
    // the rule holds for copies and restored events too.
    if (timestampNormalized_) return;
    auto offsetMs = static_cast<std::int64_t>(offsetTime.seconds() * 1000.0);
    timestamp_ -= offsetMs;
    timestampNormalized_ = true;
  });
}

std::shared_ptr<VTModelEvent> VTModelEvent::copy() const {
  // The new instance starts with an identity of its own, which the setters below replace. They
  // lock the copy's mutex while this event's is held, which cannot deadlock because no other
  // thread knows the copy yet.
  std::shared_ptr<VTModelEvent> c = makeInstance();
  VTHelper::guardedVoid(className(), "copyWithZone:", [&] {
    std::lock_guard lock(mutex_);
    c->setEventID(eventID_);
    c->setCreationDate(creationDate_);
    c->setTimestamp(timestamp_);
    c->setTimestampNormalized(timestampNormalized_);
    // Merging first means the copy receives the complete properties and has no batches of its own
    // to apply.
    applyDeferredPropertiesLocked();
    c->setEventProperties(eventProperties_);
  });
  return c;
}

bool VTModelEvent::timestampNormalized() const {
  std::lock_guard lock(mutex_);
  return timestampNormalized_;
}
void VTModelEvent::setTimestampNormalized(bool value) {
  std::lock_guard lock(mutex_);
  timestampNormalized_ = value;
}
std::string VTModelEvent::eventID() const {
  std::lock_guard lock(mutex_);
  return eventID_;
}
void VTModelEvent::setEventID(std::string value) {
  std::lock_guard lock(mutex_);
  eventID_ = std::move(value);
}
phone::Date VTModelEvent::creationDate() const {
  std::lock_guard lock(mutex_);
  return creationDate_;
}
void VTModelEvent::setCreationDate(phone::Date value) {
  std::lock_guard lock(mutex_);
  creationDate_ = value;
}
std::int64_t VTModelEvent::timestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_;
}
void VTModelEvent::setTimestamp(std::int64_t value) {
  std::lock_guard lock(mutex_);
  timestamp_ = value;
}
phone::Dictionary VTModelEvent::eventProperties() const {
  std::lock_guard lock(mutex_);
  applyDeferredPropertiesLocked();
  return eventProperties_;
}
void VTModelEvent::setEventProperties(phone::Dictionary value) {
  std::lock_guard lock(mutex_);
  // Waiting batches are dropped, or a later merge would write their older values over the new
  // ones.
  firstDeferredProperties_ = phone::Value();
  deferredProperties_.clear();
  eventProperties_ = std::move(value);
}

void VTModelEvent::setDeferredStringProperties(phone::Value props) {
  // Turning away anything but a non-empty dictionary lets a null first slot mean that nothing is
  // waiting.
  if (!props.isDictionary() || props.dictionary().empty()) return;
  std::lock_guard lock(mutex_);
  // The first batch has its own slot, so an event with a single batch needs no vector storage.
  if (firstDeferredProperties_.isNull()) {
    firstDeferredProperties_ = std::move(props);
  } else {
    deferredProperties_.push_back(std::move(props));
  }
}

void VTModelEvent::completeOffCallerThread() {
  std::lock_guard lock(mutex_);
  applyDeferredPropertiesLocked();
}

// Each batch of host properties in turn: its string values over what is there.
void VTModelEvent::applyDeferredPropertiesLocked() const {
  // The caller must hold mutex_. The method is const because reading the properties triggers it.
  if (firstDeferredProperties_.isNull()) return;
  phone::Value first = std::move(firstDeferredProperties_);
  // A moved-from value has no promised content, so it is set to null, the mark for nothing
  // waiting.
  firstDeferredProperties_ = phone::Value();
  std::vector<phone::Value> rest;
  rest.swap(deferredProperties_);
  auto apply = [this](const phone::Value& props) {
    phone::Value strings = VTHelper::dictionaryWithStringsOnlyWithDictionary(props);
    if (!strings.isDictionary() || strings.dictionary().empty()) return;
    // The batch is merged into a copy that replaces the original at the end, so a throw halfway
    // leaves the earlier properties whole.
    phone::Dictionary merged = eventProperties_;
    for (const auto& [k, v] : strings.dictionary()) merged.set(k, v);
    eventProperties_ = std::move(merged);
  };
  // Oldest first, so later batches win: a = 1 followed by a = 2 ends as 2.
  apply(first);
  for (const phone::Value& props : rest) apply(props);
}

std::string VTModelEvent::description() const {
  std::lock_guard lock(mutex_);
  return phone::Object::description() + " id: " + eventID_ + " time: " + std::to_string(timestamp_);
}

}  // namespace vistrel

namespace vistrel {

namespace {

std::mutex& classesMutex() {
  static std::mutex m;
  return m;
}

// Callers must hold classesMutex. The map is built on first use, so registration works during
// static initialization, and it is never destroyed, so lookups stay valid while the process exits.
std::map<std::string, VTModelEvent::BareFactory>& archivedClasses() {
  static auto* classes = new std::map<std::string, VTModelEvent::BareFactory>{
      {"VTModelEvent", [] { return VTModelEvent::bareEvent(); }}};
  return *classes;
}

}  // namespace

std::shared_ptr<VTModelEvent> VTModelEvent::bareEvent() {
  // The local struct offers make_shared a public default constructor that passes on to the tagged
  // one.
  struct Bare : VTModelEvent {
    Bare() : VTModelEvent(BareTag{}) {}
  };
  return std::make_shared<Bare>();
}

void VTModelEvent::registerArchivedClass(const std::string& className, BareFactory factory) {
  std::lock_guard lock(classesMutex());
  // Registering a name again replaces its earlier factory.
  archivedClasses()[className] = std::move(factory);
}

void VTModelEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTHelper::guardedVoid(className(), "encodeWithCoder:", [&] {
    std::lock_guard lock(mutex_);
    // initWithCoder looks for these same keys, so a renamed key must change in both places, and
    // archives written earlier would lose that field.
    coder.set("eventID", eventID_);
    coder.set("creationDate", creationDate_);
    coder.set("timestamp", timestamp_);
    coder.set("timestampNormalized", timestampNormalized_);
    coder.set("eventProperties", eventProperties_);
  });
}

void VTModelEvent::initWithCoder(const phone::Dictionary& coder) {
  VTHelper::guardedVoid(className(), "initWithCoder:", [&] {
    std::lock_guard lock(mutex_);
    // A scalar that is absent or of the wrong type leaves the member as it was. The properties
    // differ: they become empty.
    if (const phone::Value& v = coder.get("eventID"); v.isString()) eventID_ = v.string();
    if (const phone::Value& v = coder.get("creationDate"); v.isDate()) creationDate_ = v.date();
    if (const phone::Value& v = coder.get("timestamp"); v.isNumber()) timestamp_ = v.integerValue();
    if (const phone::Value& v = coder.get("timestampNormalized"); v.isNumber())
      timestampNormalized_ = v.boolValue();
    const phone::Value& props = coder.get("eventProperties");
    eventProperties_ = props.isDictionary() ? props.dictionary() : phone::Dictionary();
  });
}

namespace {

// The classes whose events the upload documents list; an archived event remembers which it belongs to.
constexpr const char* kListedClasses[] = {
    "VTModelSelectorEvent",
    "VTModelFocusEvent",
    "VTModelVCEvent",
    "VTModelOrientationEvent",
    "VTModelCustomEvent",
    "VTModelKeyboardEvent",
    "VTModelTouchEvent",
    "VTModelGestureEvent",
    "VTModelNetworkRequestEvent",
    "VTModelRenderingModeEvent",
    "VTModelEventTrackingModeEvent",
    "VTModelRageClickEvent",
    "VTModelPrivacyEvent",
    "VTModelCrashReport",
};

// An event of a class this process cannot read back: it keeps the JSON forms it had when archived, so
// that a cached session still uploads it as it was recorded.
class VTArchivedEvent : public VTModelEvent {
 public:
  VTArchivedEvent() : VTModelEvent(BareTag{}) {}
  std::string className() const override { return name_; }
  bool isKindOfClassNamed(std::string_view n) const override {
    // The class names noted at archiving time stand in for the real inheritance, so the event is
    // still found under its listed class.
    for (const auto& k : kinds_)
      if (k == n) return true;
    return n == name_ || VTModelEvent::isKindOfClassNamed(n);
  }
  VTEventType eventType() const override { return type_; }
  phone::Dictionary eventRecordingDictionary() override { return recording_; }
  phone::Dictionary eventAnalyticsDictionary() override { return analytics_; }
  std::shared_ptr<VTModelEvent> copy() const override {
    // The cast is valid because the base copy calls makeInstance, which this class overrides to
    // build its own type.
    auto c = std::static_pointer_cast<VTArchivedEvent>(VTModelEvent::copy());
    c->adopt(*this);
    return c;
  }
  // eventWithArchivedValue has already checked that $class is a string and $recording a
  // dictionary.
  void read(const phone::Dictionary& coder) {
    name_ = coder.get("$class").string();
    for (const auto& k : coder.get("$kinds").array())
      if (k.isString()) kinds_.push_back(k.string());
    type_ = static_cast<VTEventType>(coder.get("$type").integerValue());
    recording_ = coder.get("$recording").dictionary();
    analytics_ = coder.get("$analytics").dictionary();
  }

 protected:
  std::shared_ptr<VTModelEvent> makeInstance() const override { return std::make_shared<VTArchivedEvent>(); }

 private:
  // No lock is taken for these members: they are written only here and in read, before the event
  // is handed out.
  void adopt(const VTArchivedEvent& o) {
    name_ = o.name_;
    kinds_ = o.kinds_;
    type_ = o.type_;
    recording_ = o.recording_;
    analytics_ = o.analytics_;
  }
  std::string name_;
  std::vector<std::string> kinds_;
  VTEventType type_ = VTEventTypeNone;
  phone::Dictionary recording_;
  phone::Dictionary analytics_;
};

}  // namespace

phone::Value VTModelEvent::archivedValue() {
  phone::Dictionary coder;
  coder.set("$class", className());
  // The plain fields go in first, under a guard of their own, so a failure while making the JSON
  // forms still leaves an archive that a registered class can read.
  encodeWithCoder(coder);
  VTHelper::guardedVoid(className(), "encodeWithCoder:", [&] {
    phone::Array kinds;
    for (const char* k : kListedClasses)
      if (isKindOfClassNamed(k)) kinds.push_back(k);
    coder.set("$kinds", kinds);
    coder.set("$type", static_cast<std::int64_t>(eventType()));
    coder.set("$recording", eventRecordingDictionary());
    coder.set("$analytics", eventAnalyticsDictionary());
  });
  return coder;
}

std::shared_ptr<VTModelEvent> VTModelEvent::eventWithArchivedValue(const phone::Value& value) {
  const phone::Dictionary* coder = value.dictionaryIf();
  if (!coder) return nullptr;
  const phone::Value& name = coder->get("$class");
  if (!name.isString()) return nullptr;
  BareFactory factory;
  {
    std::lock_guard lock(classesMutex());
    auto it = archivedClasses().find(name.string());
    // The factory is copied out and run after the lock is released, so it may itself use the class
    // table.
    if (it != archivedClasses().end()) factory = it->second;
  }
  if (!factory) {
    // With no factory and no stored JSON there is nothing to replay, so the value is refused.
    if (!coder->get("$recording").isDictionary()) return nullptr;
    auto archived = std::make_shared<VTArchivedEvent>();
    archived->initWithCoder(*coder);
    // The base fields are restored above and the replayed forms here. An unregistered
    // VTModelCrashReport thus returns as an event that still reports that class name, and
    // archiving it again keeps the name.
    archived->read(*coder);
    return archived;
  }
  auto event = factory ? factory() : nullptr;
  // A factory may answer null, which is passed on to the caller.
  if (event) event->initWithCoder(*coder);
  return event;
}

}  // namespace vistrel
