/*
 * Turns keyboard and orientation events into two outgoing dictionaries, one for the recording and
 * one for analytics, and into an archive that can be read back. The recording form starts from the
 * generic stub, while the analytics and archive forms start from what VTModelEvent writes and add
 * to it. Encoding and decoding have to agree on their keys, and makeInstance copies field by
 * field, so a new field must be added in each of these places.
 */
#include "src/events/VTModelKeyboardEvent.h"

#include "src/core/VTHelper.h"
#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

phone::Dictionary VTModelKeyboardEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("type", type);
  d.set("frame", event_archive::frameDictionary(frame));
  return d;
}

phone::Dictionary VTModelKeyboardEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", type);
  d.set("frame", event_archive::frameDictionary(frame));
  return d;
}

void VTModelKeyboardEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("type", type);
  // Stored with rectValue, not the frameDictionary used for output, because initWithCoder reads it
  // back with rectFrom.
  coder.set("frame", event_archive::rectValue(frame));
}

void VTModelKeyboardEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  // A missing key gives an empty type, which is none of the three known words.
  type = event_archive::string(coder, "type").value_or("");
  frame = event_archive::rectFrom(coder.get("frame"));
}

std::string VTModelKeyboardEvent::description() const {
  auto n = [](double v) { return phone::Value(v).description(); };
  // The platform's default description, not the event's: the debugging format starts with it.
  // NOLINTNEXTLINE(bugprone-parent-virtual-call)
  return phone::Object::description() + " type=" + type + " frame={{" + n(frame.origin.x) + ", " +
         n(frame.origin.y) + "}, {" + n(frame.size.width) + ", " + n(frame.size.height) + "}}";
}

std::shared_ptr<VTModelEvent> VTModelKeyboardEvent::makeInstance() const {
  auto e = std::make_shared<VTModelKeyboardEvent>();
  e->type = type;
  e->frame = frame;
  return e;
}

phone::Dictionary VTModelOrientationEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("orientation", VTHelper::interfaceOrientationNumberFromInterfaceOrientation(orientation));
  return d;
}

phone::Dictionary VTModelOrientationEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", "orientation");
  d.set("orientation", VTHelper::interfaceOrientationNumberFromInterfaceOrientation(orientation));
  return d;
}

void VTModelOrientationEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  // The raw value is archived; VTHelper converts it only when an output dictionary is built, so a
  // decoded event goes through the same conversion as a new one.
  coder.set("orientation", orientation);
}

void VTModelOrientationEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  orientation = event_archive::integer(coder, "orientation").value_or(0);
}

std::shared_ptr<VTModelEvent> VTModelOrientationEvent::makeInstance() const {
  auto e = std::make_shared<VTModelOrientationEvent>();
  e->orientation = orientation;
  return e;
}

}  // namespace vistrel
