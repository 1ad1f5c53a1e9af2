#pragma once

#include <memory>

#include "platform/foundation/Date.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace phone {

enum class UIDatePickerMode : std::int64_t { Time = 0, Date = 1, DateAndTime = 2, CountDownTimer = 3 };

// Picks a date; a tap on the lower half moves it one step later (a minute, a day), on the upper half
// one step earlier, and sends value-changed.
class UIDatePicker : public UIControl {
  VT_RUNTIME_CLASS(UIDatePicker, UIControl)
 public:
  explicit UIDatePicker(const Rect& frame = Rect(0, 0, 320, 216));

  Date date() const;
  void setDate(Date date, bool animated = false);
  UIDatePickerMode datePickerMode() const { return mode_; }
  void setDatePickerMode(UIDatePickerMode mode);
  const std::shared_ptr<UILabel>& label() const { return label_; }

 protected:
  void endTracking(const UITouch& touch, const UIEventRef& event) override;
  void layoutSubviewsImpl() override;

 private:
  void refresh();
  Date date_;
  UIDatePickerMode mode_ = UIDatePickerMode::DateAndTime;
  std::shared_ptr<UILabel> label_;
};

}  // namespace phone
