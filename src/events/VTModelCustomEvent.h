/*
 * Declares the event that carries a host-chosen name and an optional duration. Tracking sends it
 * down both the recording and the analytics path, each of which has its own dictionary form.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// A custom event reported by the host; timed events carry their duration.
class VTModelCustomEvent : public VTEventClass<"VTModelCustomEvent"> {
 public:
  // Has to be spelled out, because the tag constructor below suppresses the implicit default one.
  VTModelCustomEvent() = default;
  VTEventType eventType() const override { return VTEventTypeCustom; }
  void trackEvent() override { trackRecordingAndAnalyticsEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;

  std::string eventName;
  // Milliseconds; timed events only.
  std::optional<std::int64_t> duration;

 protected:
  explicit VTModelCustomEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  // Lets the catalogue's factory call the protected tag constructor when registering the class.
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
