#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"
#include "src/events/VTSharedName.h"

namespace vistrel {

extern const char* const VTModelSelectorEventTypeClick;  // "click"
extern const char* const VTModelSelectorEventTypeFocus;  // "focus"

// An interface action: a control's action, a cell selection, a bar button, an alert action, a focus.
class VTModelSelectorEvent : public VTEventClass<"VTModelSelectorEvent"> {
 public:
  VTModelSelectorEvent();
  explicit VTModelSelectorEvent(AtSessionTime time);
  VTEventType eventType() const override;
  void trackEvent() override { trackRecordingAndAnalyticsEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override;

  // The selector name when not empty, then the controller hierarchy.
  std::vector<std::string> elements() const;

  std::string type;
  // Names shared between events (the same for every click of a control).
  VTSharedName vcClass;
  VTSharedName selectorName;
  VTSharedName instanceClass;
  VTSharedNames vcClassHierarchy;
  std::optional<std::int64_t> duration;
  // In video pixels; the zero rectangle when unknown.
  phone::Rect viewFrame;

 protected:
  explicit VTModelSelectorEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  void copyFieldsTo(VTModelSelectorEvent& e) const;
  std::string describeLines(const std::string& typeLine) const;
  friend struct VTEventCatalogue;
};

// A view that stops being first responder, with how long it was.
class VTModelFocusEvent : public VTEventClass<"VTModelFocusEvent", VTModelSelectorEvent> {
 public:
  VTModelFocusEvent();
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  std::string description() const override;

 protected:
  explicit VTModelFocusEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
