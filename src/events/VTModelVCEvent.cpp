/*
 * Writes the entering and leaving of a screen for the recording, for analytics and for the
 * archive. Each form spells the direction differently: "start" or "stop", "url" or "url_exit", and
 * a plain number.
 */
#include "src/events/VTModelVCEvent.h"

#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

phone::Dictionary VTModelVCEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("vc_class_name", vcClass);
  // Whatever is not Enter counts as leaving, here and in the analytics form: a type of 1 gives
  // "stop" and "url_exit".
  d.set("state", type == Enter ? "start" : "stop");
  d.set("type", "view_controller");
  if (duration) d.set("duration", *duration);
  return d;
}

phone::Dictionary VTModelVCEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", type == Enter ? "url" : "url_exit");
  d.set("pageUrl", vcClass);
  if (duration) d.set("duration", *duration);
  return d;
}

void VTModelVCEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("vcClass", vcClass);
  if (duration) coder.set("duration", *duration);
  coder.set("type", static_cast<std::int64_t>(type));
}

void VTModelVCEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  vcClass = event_archive::string(coder, "vcClass").value_or("");
  duration = event_archive::integer(coder, "duration");
  // A missing key is read as Enter, the default of a new event.
  type = static_cast<std::int32_t>(event_archive::integer(coder, "type").value_or(Enter));
}

std::shared_ptr<VTModelEvent> VTModelVCEvent::makeInstance() const {
  auto e = std::make_shared<VTModelVCEvent>();
  e->isCustom = isCustom;
  e->type = type;
  e->vcClass = vcClass;
  e->duration = duration;
  return e;
}

}  // namespace vistrel
