/*
 * Declares two events that track themselves for the recording only, though both can also build an
 * analytics dictionary when asked. Their fields are public and start from defaults, so the creator
 * fills them in after construction.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Geometry.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// The keyboard shown, hidden or changed, with its end frame in video pixels.
class VTModelKeyboardEvent : public VTEventClass<"VTModelKeyboardEvent"> {
 public:
  VTModelKeyboardEvent() = default;
  VTEventType eventType() const override { return VTEventTypeKeyboard; }
  void trackEvent() override { trackRecordingEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override;

  // "show", "hide" or "change".
  std::string type;
  phone::Rect frame;

 protected:
  // Protected, so outside the class hierarchy only the befriended VTEventCatalogue can build an
  // event through the tag. The type stays empty, as after default construction.
  explicit VTModelKeyboardEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

// The interface orientation at the start of a segment.
class VTModelOrientationEvent : public VTEventClass<"VTModelOrientationEvent"> {
 public:
  VTModelOrientationEvent() = default;
  VTEventType eventType() const override { return VTEventTypeOrientation; }
  void trackEvent() override { trackRecordingEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;

  // The platform's raw interface orientation.
  std::int64_t orientation = 0;

 protected:
  // Follows the same access rule as the keyboard event's tag constructor; orientation keeps its
  // initial 0.
  explicit VTModelOrientationEvent(BareTag tag) : VTEventClass(tag) {}
  // Returns a new object holding this orientation, so later changes to one do not show in the
  // other.
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
