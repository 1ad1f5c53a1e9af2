#pragma once

#include <vector>

#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

// A touch event. As on the phone platform, one event object is reused for a whole touch sequence
// (from the first finger down to the last finger up); its touches change from delivery to delivery.
class UIEvent : public Object {
  VT_RUNTIME_CLASS(UIEvent, Object)
 public:
  UIEventType type() const { return type_; }
  double timestamp() const { return timestamp_; }
  const std::vector<UITouchRef>& allTouches() const { return touches_; }
  std::vector<UITouchRef> touchesForWindow(const UIWindow* window) const;
  std::vector<UITouchRef> touchesForView(const UIView* view) const;
  std::vector<UITouchRef> touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const;

  void setType(UIEventType type) { type_ = type; }
  void setTimestamp(double t) { timestamp_ = t; }
  void setTouches(std::vector<UITouchRef> touches) { touches_ = std::move(touches); }

 private:
  UIEventType type_ = UIEventType::Touches;
  double timestamp_ = 0;
  std::vector<UITouchRef> touches_;
};

}  // namespace phone
