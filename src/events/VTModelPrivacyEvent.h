#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// Private content that was about to be recorded: an edited text ("edit") or a web page ("web").
class VTModelPrivacyEvent : public VTEventClass<"VTModelPrivacyEvent"> {
 public:
  VTModelPrivacyEvent();
  // "edit" for text fields and text views, "web" for web views, otherwise "unknown"; not tracked.
  static std::shared_ptr<VTModelPrivacyEvent> eventWithObject(const phone::ObjectRef& object);

  VTEventType eventType() const override { return VTEventTypePrivacy; }
  void trackEvent() override { trackAnalyticsEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override { return "type = " + type; }

  std::string type;

 protected:
  explicit VTModelPrivacyEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

// A crash report a session may carry into its next segment; never tracked as an event.
class VTModelCrashReport : public VTEventClass<"VTModelCrashReport"> {
 public:
  VTModelCrashReport() = default;
  // "value" is the short description or null; "props" holds the report and the application's identity.
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;

  std::string crashReportString;
  std::optional<std::string> shortDescription;

 protected:
  explicit VTModelCrashReport(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
