/*
 * Writes a custom event in its recording, analytics and archive forms, and reads the archive form
 * back. Each form starts from what the base class supplies and adds the name and, if there is one,
 * the duration.
 */
#include "src/events/VTModelCustomEvent.h"

#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

phone::Dictionary VTModelCustomEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  // A nameless event is recorded as the bare stub, without its duration; the analytics form keeps
  // both fields.
  if (eventName.empty()) return d;
  d.set("name", eventName);
  if (duration) d.set("duration", *duration);
  return d;
}

phone::Dictionary VTModelCustomEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", "custom");
  d.set("name", eventName);
  if (duration) d.set("duration", *duration);
  return d;
}

void VTModelCustomEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("eventName", eventName);
  // The key is left out when there is no duration, so reading back gives an absent value and not
  // zero.
  if (duration) coder.set("duration", *duration);
}

void VTModelCustomEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  eventName = event_archive::string(coder, "eventName").value_or("");
  duration = event_archive::integer(coder, "duration");
}

std::shared_ptr<VTModelEvent> VTModelCustomEvent::makeInstance() const {
  auto e = std::make_shared<VTModelCustomEvent>();
  // Copies only the fields declared in this class.
  e->eventName = eventName;
  e->duration = duration;
  return e;
}

}  // namespace vistrel
