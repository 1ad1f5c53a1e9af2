/*
 * Builds privacy events from interface objects and turns both privacy events and crash reports
 * into dictionaries and archives. A privacy event carries one word for the kind of content, chosen
 * by the run-time class of the object. A crash report carries its text, to which the analytics
 * form adds the length and the application's identity.
 */
#include "src/events/VTModelPrivacyEvent.h"

#include "platform/foundation/Clock.h"
#include "platform/runtime/Class.h"
#include "src/core/VTHelper.h"
#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

namespace {

// The class is looked up by name at run time, so a class that is not loaded, such as WKWebView
// without WebKit, gives false. A null object gives false as well.
bool objectIsKindOf(const phone::ObjectRef& object, const char* name) {
  phone::Class* cls = phone::NSClassFromString(name);
  return object && cls && phone::isKindOfClass(object.get(), cls);
}

// UTF-16 code units of a UTF-8 text: characters beyond the basic plane take two.
std::int64_t utf16Length(const std::string& s) {
  std::int64_t n = 0;
  // The bytes must be unsigned: as signed values they could never reach 0xF0.
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up starts a four-byte
    // character, which needs a surrogate pair. A plain a, an accented e and an emoji take 1 + 2 +
    // 4 = 7 bytes and count 1 + 1 + 2 = 4.
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

}  // namespace

VTModelPrivacyEvent::VTModelPrivacyEvent() : type("unknown") {
  setCreationDate(phone::Clock::shared().now());
}

std::shared_ptr<VTModelPrivacyEvent> VTModelPrivacyEvent::eventWithObject(const phone::ObjectRef& object) {
  auto event = std::make_shared<VTModelPrivacyEvent>();
  // The event exists before the checks run, so the returned pointer is not null, and an object
  // matching no class leaves the type at "unknown".
  VTHelper::guardedVoid("VTModelPrivacyEvent", "eventWithObject:", [&] {
    if (objectIsKindOf(object, "UITextField") || objectIsKindOf(object, "UITextView"))
      event->type = "edit";
    else if (objectIsKindOf(object, "WKWebView"))
      event->type = "web";
  });
  return event;
}

phone::Dictionary VTModelPrivacyEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("type", type);
  return d;
}

phone::Dictionary VTModelPrivacyEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  // Here "type" is a fixed word and the kind moves to "value"; in the recording form and the
  // archive "type" holds the kind itself.
  d.set("type", "privacy_violation");
  d.set("value", type);
  return d;
}

void VTModelPrivacyEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("type", type);
}

void VTModelPrivacyEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  type = event_archive::string(coder, "type").value_or("unknown");
}

std::shared_ptr<VTModelEvent> VTModelPrivacyEvent::makeInstance() const {
  auto e = std::make_shared<VTModelPrivacyEvent>();
  e->type = type;
  return e;
}

phone::Dictionary VTModelCrashReport::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  VTHelper::guardedVoid(className(), "eventAnalyticsDictionary", [&] {
    d.set("type", "error");
    d.set("value", shortDescription ? phone::Value(*shortDescription) : phone::Value());
    // The properties are completed before they are added to the result, so "props" does not appear
    // half filled.
    phone::Dictionary props{{"crashReport", crashReportString},
                            {"crashReportLength", utf16Length(crashReportString)}};
    auto& helper = VTHelper::sharedInstance();
    // An empty identity value leaves its key out.
    if (auto v = helper.bundleID(); !v.empty()) props.set("bundle_id", v);
    if (auto v = helper.appVersion(); !v.empty()) props.set("app_version", v);
    if (auto v = helper.buildVersion(); !v.empty()) props.set("build_version", v);
    d.set("props", std::move(props));
  });
  return d;
}

void VTModelCrashReport::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("crashReportString", crashReportString);
}

void VTModelCrashReport::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  crashReportString = event_archive::string(coder, "crashReportString").value_or("");
}

std::shared_ptr<VTModelEvent> VTModelCrashReport::makeInstance() const {
  auto e = std::make_shared<VTModelCrashReport>();
  e->crashReportString = crashReportString;
  e->shortDescription = shortDescription;
  return e;
}

}  // namespace vistrel
