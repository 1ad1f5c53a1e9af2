#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// One recorded touch position in video pixels.
class VTModelTouchEvent : public VTEventClass<"VTModelTouchEvent"> {
 public:
  VTModelTouchEvent() = default;
  VTEventType eventType() const override { return VTEventTypeTouch; }
  void trackEvent() override { trackRecordingEvent(); }
  // Built from scratch: "id" (t + identifier), "x", "y", "time"; no "props".
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;

  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string identifier;

 protected:
  explicit VTModelTouchEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

// Several quick taps on one place: the user is frustrated.
class VTModelRageClickEvent : public VTEventClass<"VTModelRageClickEvent"> {
 public:
  VTModelRageClickEvent() : type("rage_click") {}
  // A new event for the touch (its tap count and the controller showing its view), tracked at once.
  static std::shared_ptr<VTModelRageClickEvent> traceEventWithTouch(const phone::ObjectRef& touch);

  VTEventType eventType() const override { return VTEventTypeRageClick; }
  void trackEvent() override {
    trackAnalyticsEvent();
    trackRecordingEvent();
  }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override;

  std::string type;
  std::int64_t tapCount = 0;
  std::optional<std::string> pageURL;

 protected:
  explicit VTModelRageClickEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
