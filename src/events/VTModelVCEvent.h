/*
 * Models one end of a screen visit, tracked for both the recording and analytics. The type field
 * decides how the dictionaries name the event, while isCustom only selects between the two
 * navigation event types.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// A screen entered or left: automatic (a view controller appearing) or reported by the host.
class VTModelVCEvent : public VTEventClass<"VTModelVCEvent"> {
 public:
  // These numbers are stored in archives, so changing them would change the meaning of events
  // already saved.
  enum : std::int32_t { Enter = 0, Exit = 1 };

  VTModelVCEvent() = default;
  VTEventType eventType() const override {
    return isCustom ? VTEventTypeCustomNavigation : VTEventTypeNavigation;
  }
  void trackEvent() override { trackRecordingAndAnalyticsEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;

  bool isCustom = false;
  std::int32_t type = Enter;
  std::string vcClass;
  // Milliseconds; exit events only.
  std::optional<std::int64_t> duration;

 protected:
  explicit VTModelVCEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
