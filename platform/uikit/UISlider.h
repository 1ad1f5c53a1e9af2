#pragma once

#include "platform/uikit/UIControl.h"

namespace phone {

// A value between a minimum and a maximum, set by dragging the thumb along the track (value-changed
// while dragging).
class UISlider : public UIControl {
  VT_RUNTIME_CLASS(UISlider, UIControl)
 public:
  explicit UISlider(const Rect& frame = Rect());

  double value() const;
  void setValue(double value, bool animated = false);
  double minimumValue = 0;
  double maximumValue = 1;
  bool isContinuous = true;

 protected:
  bool beginTracking(const UITouch& touch, const UIEventRef& event) override;
  bool continueTracking(const UITouch& touch, const UIEventRef& event) override;
  void endTracking(const UITouch& touch, const UIEventRef& event) override;

 private:
  void follow(const UITouch& touch, const UIEventRef& event, bool report);
  double value_ = 0;
};

// Steps a value up or down with its two halves.
class UIStepper : public UIControl {
  VT_RUNTIME_CLASS(UIStepper, UIControl)
 public:
  explicit UIStepper(const Rect& frame = Rect());

  double value() const;
  void setValue(double value);
  double minimumValue = 0;
  double maximumValue = 100;
  double stepValue = 1;
  bool wraps = false;

 protected:
  void endTracking(const UITouch& touch, const UIEventRef& event) override;

 private:
  double value_ = 0;
};

// Dots for the pages of a paged view; a tap on either side moves one page.
class UIPageControl : public UIControl {
  VT_RUNTIME_CLASS(UIPageControl, UIControl)
 public:
  explicit UIPageControl(const Rect& frame = Rect());

  std::int64_t numberOfPages() const;
  void setNumberOfPages(std::int64_t n);
  std::int64_t currentPage() const;
  void setCurrentPage(std::int64_t page);

 protected:
  void endTracking(const UITouch& touch, const UIEventRef& event) override;

 private:
  std::int64_t pages_ = 0;
  std::int64_t current_ = 0;
};

}  // namespace phone
