/*
 * Keeps one date and shows it as text in a centred label. Taps and setDate() both end in
 * refresh(), which formats the date for the current mode; only a tap also sends value-changed.
 * Accesses to date_ go through LayerTreeLock.
 */
#include "platform/uikit/UIDatePicker.h"

#include <ctime>

#include "platform/foundation/Clock.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UITouch.h"

namespace phone {

UIDatePicker::UIDatePicker(const Rect& frame)
    : UIControl(frame), date_(Clock::shared().now()), label_(std::make_shared<UILabel>()) {
  label_->setTextAlignment(NSTextAlignment::Center);
  addSubview(label_);
  refresh();
}

Date UIDatePicker::date() const {
  LayerTreeLock lock;
  return date_;
}

void UIDatePicker::setDate(Date date, bool) {
  {
    LayerTreeLock lock;
    date_ = date;
  }
  refresh();
}

void UIDatePicker::setDatePickerMode(UIDatePickerMode mode) {
  mode_ = mode;
  refresh();
}

void UIDatePicker::refresh() {
  auto t = static_cast<std::time_t>(date().secondsSince1970);
  std::tm tm{};
  // Broken down in UTC, so the text does not follow the local time zone.
  gmtime_r(&t, &tm);
  char buf[64];
  // CountDownTimer has no format of its own and gets the date with the time.
  const char* format = mode_ == UIDatePickerMode::Time   ? "%H:%M"
                       : mode_ == UIDatePickerMode::Date ? "%Y-%m-%d"
                                                         : "%Y-%m-%d %H:%M";
  std::strftime(buf, sizeof buf, format, &tm);
  label_->setText(buf);
}

void UIDatePicker::layoutSubviewsImpl() {
  Rect b = bounds();
  label_->setFrame(Rect(0, b.midY() - 16, b.width(), 32));
}

void UIDatePicker::endTracking(const UITouch& touch, const UIEventRef& event) {
  Point p = touch.locationInView(this);
  if (!bounds().contains(p)) return;
  double step = mode_ == UIDatePickerMode::Date ? 86400 : 60;
  // The exact middle counts as the upper half: with bounds from 0 to 216, y = 108 steps back and y
  // = 109 steps forward.
  setDate(date().addingTimeInterval(p.y > bounds().midY() ? step : -step));
  sendActionsForControlEvents(UIControlEventValueChanged, event);
}

}  // namespace phone
