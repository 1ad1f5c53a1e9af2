#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// One published update of a host gesture recognizer, as the recognizer sees it. Every update of one
// recognizer carries the same identifier; the last one of a gesture is final. Recording list only.
class VTModelGestureEvent : public VTEventClass<"VTModelGestureEvent"> {
 public:
  VTModelGestureEvent();

  // A new event describing the recognizer now: location and frame in video pixels, its touches and
  // their largest tap count, and the kind-specific values.
  static std::shared_ptr<VTModelGestureEvent> gestureValuesFrom(const phone::UIGestureRecognizer& recognizer);

  VTEventType eventType() const override { return VTEventTypeGesture; }
  void trackEvent() override { trackRecordingEvent(); }

  // The gesture's entries, always in the same order; the kind decides the last ones.
  phone::Dictionary gesturePropsDictionary() const;
  // The common stub with the gesture's entries at the top level.
  phone::Dictionary eventRecordingDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override;

  bool isFinal = false;
  std::string identifier;
  std::optional<std::string> name;
  std::string type;
  std::int64_t state = 0;
  std::int64_t numberOfTaps = 0;
  std::vector<std::string> touches;
  double velocity = 0;
  double rotation = 0;
  // Swipe direction bits (1 right, 2 left, 4 up, 8 down); all bits set until a swipe says otherwise.
  std::uint64_t direction = std::numeric_limits<std::uint64_t>::max();
  double scale = 0;
  // Screen edge bits (1 top, 2 left, 4 bottom, 8 right).
  std::uint64_t edge = 0;
  // Media clock seconds when the event was built.
  double lastPublishedUpdate = 0;
  // Video pixels.
  phone::Point locationInWindow;
  phone::Point velocityVector;
  phone::Rect frame;

 protected:
  explicit VTModelGestureEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

using VTModelGestureEventRef = std::shared_ptr<VTModelGestureEvent>;

}  // namespace vistrel
