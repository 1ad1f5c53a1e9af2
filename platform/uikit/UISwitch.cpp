/*
 * Holds an on/off state under LayerTreeLock and flips it when a touch ends on or near the control.
 * setOn stores and redraws without sending an action, which endTracking does.
 */
#include "platform/uikit/UISwitch.h"

#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UITouch.h"

namespace phone {

UISwitch::UISwitch(const Rect& frame) : UIControl(Rect(frame.origin, Size{51, 31})) {
  setOpaque(false);
}

bool UISwitch::isOn() const {
  LayerTreeLock lock;
  return on_;
}

void UISwitch::setOn(bool on, bool) {
  {
    LayerTreeLock lock;
    on_ = on;
  }
  setNeedsDisplay();
}

UIColorRef UISwitch::onTintColor() const {
  LayerTreeLock lock;
  return onTint_ ? onTint_ : UIColor::systemGreenColor();
}

void UISwitch::setOnTintColor(UIColorRef color) {
  LayerTreeLock lock;
  onTint_ = std::move(color);
}

void UISwitch::endTracking(const UITouch& touch, const UIEventRef& event) {
  // The negative inset widens the bounds by 70 points on each side, so a finger that slid off a
  // little still toggles.
  if (!bounds().insetBy(-70, -70).contains(touch.locationInView(this))) return;
  setOn(!isOn());
  sendActionsForControlEvents(UIControlEventValueChanged, event);
}

}  // namespace phone
