#pragma once

#include "platform/uikit/UIControl.h"

namespace phone {

// An on/off control, 51 x 31 points. A tap toggles it and sends value-changed.
class UISwitch : public UIControl {
  VT_RUNTIME_CLASS(UISwitch, UIControl)
 public:
  explicit UISwitch(const Rect& frame = Rect());

  bool isOn() const;
  void setOn(bool on, bool animated = false);
  UIColorRef onTintColor() const;
  void setOnTintColor(UIColorRef color);
  Size sizeThatFits(const Size&) const override { return Size{51, 31}; }

 protected:
  void endTracking(const UITouch& touch, const UIEventRef& event) override;

 private:
  bool on_ = false;
  UIColorRef onTint_;
};

}  // namespace phone
