/*
 * Describes interface actions, and focus changes as a variant of them with another default type.
 * The focus event reuses the base class's dictionaries, field copying and description, and
 * inherits its archiving unchanged. Shared names are written out as plain strings and wrapped
 * again on decoding. Which keys the recording form holds depends mainly on whether there is a
 * selector name.
 */
#include "src/events/VTModelSelectorEvent.h"

#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

const char* const VTModelSelectorEventTypeClick = "click";
const char* const VTModelSelectorEventTypeFocus = "focus";

namespace {

// Only four exact zeros count as unknown: a 100 by 44 frame at the origin is still reported.
bool isZero(const phone::Rect& r) {
  return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0;
}

std::string rectText(const phone::Rect& r) {
  auto n = [](double v) { return phone::Value(v).description(); };
  return "{{" + n(r.origin.x) + ", " + n(r.origin.y) + "}, {" + n(r.size.width) + ", " + n(r.size.height) +
         "}}";
}

}  // namespace

VTModelSelectorEvent::VTModelSelectorEvent() : type(VTModelSelectorEventTypeClick) {}
VTModelSelectorEvent::VTModelSelectorEvent(AtSessionTime time)
    : VTEventClass(time), type(VTModelSelectorEventTypeClick) {}

// Worked out from the text of type at each call, so assigning type also changes the event type.
// Any text other than the two constants gives VTEventTypeNone.
VTEventType VTModelSelectorEvent::eventType() const {
  if (type == VTModelSelectorEventTypeClick) return VTEventTypeClick;
  if (type == VTModelSelectorEventTypeFocus) return VTEventTypeFocus;
  return VTEventTypeNone;
}

// With the selector "save:" and the hierarchy A, B this gives "save:", A, B; without a selector
// the list starts at A.
std::vector<std::string> VTModelSelectorEvent::elements() const {
  std::vector<std::string> out;
  if (!selectorName.empty()) out.push_back(selectorName.str());
  out.insert(out.end(), vcClassHierarchy.begin(), vcClassHierarchy.end());
  return out;
}

phone::Dictionary VTModelSelectorEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("type", type);
  // Without a selector name the result ends here with the stub and the type. Class names,
  // hierarchy, frame and duration are left out even when they are set.
  if (selectorName.empty()) return d;
  d.set("selector_name", selectorName.str());
  if (!vcClass.empty()) d.set("vc_class_name", vcClass.str());
  if (!vcClassHierarchy.empty()) d.set("vc_hierarchy", event_archive::stringArray(vcClassHierarchy));
  if (!instanceClass.empty()) d.set("instance_class_name", instanceClass.str());
  if (!isZero(viewFrame)) {
    phone::Value frame = event_archive::frameDictionary(viewFrame);
    d.set("view_frame", frame);
    d.set("frame", frame);
  }
  if (duration) d.set("duration", *duration);
  return d;
}

phone::Dictionary VTModelSelectorEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  if (!type.empty()) d.set("type", type);
  if (!vcClass.empty()) d.set("pageUrl", vcClass.str());
  if (!selectorName.empty()) d.set("value", selectorName.str());
  // Set even when the list is empty, unlike the keys above.
  d.set("elements", event_archive::stringArray(elements()));
  return d;
}

void VTModelSelectorEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("type", type);
  coder.set("vcClass", vcClass.str());
  coder.set("selectorName", selectorName.str());
  coder.set("instanceClass", instanceClass.str());
  coder.set("viewFrame", event_archive::rectValue(viewFrame));
  coder.set("vcClassHierarchy", event_archive::stringArray(vcClassHierarchy));
  // An unset duration writes no key and is read back as unset, which keeps "unknown" apart from a
  // duration of 0.
  if (duration) coder.set("duration", *duration);
}

void VTModelSelectorEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  // A missing key replaces the constructor's "click" with an empty string, so such an event
  // reports VTEventTypeNone and does not pass for a click.
  type = event_archive::string(coder, "type").value_or("");
  vcClass = event_archive::string(coder, "vcClass").value_or("");
  selectorName = event_archive::string(coder, "selectorName").value_or("");
  instanceClass = event_archive::string(coder, "instanceClass").value_or("");
  viewFrame = event_archive::rectFrom(coder.get("viewFrame"));
  vcClassHierarchy = event_archive::strings(coder.get("vcClassHierarchy"));
  duration = event_archive::integer(coder, "duration");
}

// Shared by both makeInstance methods, so a field added to this class needs a line here to reach
// copies of either kind. The names are copied by sharing their text, not by duplicating it.
void VTModelSelectorEvent::copyFieldsTo(VTModelSelectorEvent& e) const {
  e.type = type;
  e.vcClass = vcClass;
  e.selectorName = selectorName;
  e.instanceClass = instanceClass;
  e.vcClassHierarchy = vcClassHierarchy;
  e.duration = duration;
  e.viewFrame = viewFrame;
}

std::shared_ptr<VTModelEvent> VTModelSelectorEvent::makeInstance() const {
  auto e = std::make_shared<VTModelSelectorEvent>();
  copyFieldsTo(*e);
  return e;
}

// The caller supplies the type line, the one part that differs between the two classes. An unset
// duration and an empty instance class print as "(null)".
std::string VTModelSelectorEvent::describeLines(const std::string& typeLine) const {
  // The platform's default description, not the event's: the debugging format starts with it.
  // NOLINTNEXTLINE(bugprone-parent-virtual-call)
  std::string out = phone::Object::description();
  out += "\n" + className() + ":";
  out += "\n" + typeLine;
  out += "\ntimestamp = " + std::to_string(timestamp());
  out += "\nduration = " + (duration ? std::to_string(*duration) : std::string("(null)"));
  out += "\nframe = " + rectText(viewFrame);
  out += "\ninstance_class = " + (instanceClass.empty() ? std::string("(null)") : instanceClass.str());
  return out;
}

std::string VTModelSelectorEvent::description() const {
  return describeLines("type = " + type);
}

// The base constructor has already stored "click". An inherited member cannot be named in the
// initializer list, so it is overwritten in the body.
VTModelFocusEvent::VTModelFocusEvent() {
  type = VTModelSelectorEventTypeFocus;
}

phone::Dictionary VTModelFocusEvent::eventRecordingDictionary() {
  phone::Dictionary d = VTModelSelectorEvent::eventRecordingDictionary();
  if (!type.empty()) d.set("type", type);
  // Needed because the base returns before the duration when the selector name is empty. Otherwise
  // this writes the same value again.
  if (duration) d.set("duration", *duration);
  return d;
}

phone::Dictionary VTModelFocusEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelSelectorEvent::eventAnalyticsDictionary();
  if (!type.empty()) d.set("type", type);
  // The base analytics form has no duration, so it is added here.
  if (duration) d.set("duration", *duration);
  return d;
}

std::string VTModelFocusEvent::description() const {
  return describeLines("type = focus");
}

// Creates the focus class itself, so that a copy keeps the focus dictionaries and description.
std::shared_ptr<VTModelEvent> VTModelFocusEvent::makeInstance() const {
  auto e = std::make_shared<VTModelFocusEvent>();
  copyFieldsTo(*e);
  return e;
}

}  // namespace vistrel
