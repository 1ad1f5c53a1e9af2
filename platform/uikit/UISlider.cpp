/*
 * Implements three controls that turn a touch position into a bounded value: the slider maps it
 * along its width, while the stepper and the page control take a direction from the half that was
 * touched. The value setters clamp under LayerTreeLock and ask for a redraw once it is released.
 * They send no action themselves; the touch handlers do, mostly by comparing the value before and
 * after.
 */
#include "platform/uikit/UISlider.h"

#include <algorithm>

#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UITouch.h"

namespace phone {

UISlider::UISlider(const Rect& frame) : UIControl(frame) {
  setOpaque(false);
}

double UISlider::value() const {
  LayerTreeLock lock;
  return value_;
}

void UISlider::setValue(double value, bool) {
  {
    LayerTreeLock lock;
    // Raising the upper limit to at least minimumValue keeps the range valid for std::clamp if the
    // two limits are reversed.
    value_ = std::clamp(value, minimumValue, std::max(minimumValue, maximumValue));
  }
  setNeedsDisplay();
}

void UISlider::follow(const UITouch& touch, const UIEventRef& event, bool report) {
  Rect b = bounds();
  double x = touch.locationInView(this).x;
  // A zero width gives 0 instead of a division by zero. At x = 50 in a 200-point slider k is 0.25,
  // so limits of 0 and 10 give 2.5.
  double k = b.width() > 0 ? std::clamp((x - b.minX()) / b.width(), 0.0, 1.0) : 0;
  double before = value();
  setValue(minimumValue + k * (maximumValue - minimumValue));
  if (report && value() != before) sendActionsForControlEvents(UIControlEventValueChanged, event);
}

bool UISlider::beginTracking(const UITouch& touch, const UIEventRef& event) {
  follow(touch, event, isContinuous);
  return true;
}

bool UISlider::continueTracking(const UITouch& touch, const UIEventRef& event) {
  follow(touch, event, isContinuous);
  return true;
}

void UISlider::endTracking(const UITouch& touch, const UIEventRef& event) {
  double before = value();
  follow(touch, event, false);
  // follow was told not to report, so the release sends at most one event. A slider that is not
  // continuous sends its only event here, even if the value is unchanged.
  if (!isContinuous || value() != before) sendActionsForControlEvents(UIControlEventValueChanged, event);
}

UIStepper::UIStepper(const Rect& frame) : UIControl(Rect(frame.origin, Size{94, 32})) {
  setOpaque(false);
}

double UIStepper::value() const {
  LayerTreeLock lock;
  return value_;
}

void UIStepper::setValue(double value) {
  {
    LayerTreeLock lock;
    value_ = std::clamp(value, minimumValue, std::max(minimumValue, maximumValue));
  }
  setNeedsDisplay();
}

void UIStepper::endTracking(const UITouch& touch, const UIEventRef& event) {
  Point p = touch.locationInView(this);
  if (!bounds().contains(p)) return;
  bool up = p.x >= bounds().midX();
  double next = value() + (up ? stepValue : -stepValue);
  // With limits 0 and 100, a step of 1 up from 100 gives 101 and wraps to 0. Without wraps,
  // setValue clamps it back to 100 and no event is sent.
  if (wraps && next > maximumValue) next = minimumValue;
  if (wraps && next < minimumValue) next = maximumValue;
  double before = value();
  setValue(next);
  if (value() != before) sendActionsForControlEvents(UIControlEventValueChanged, event);
}

UIPageControl::UIPageControl(const Rect& frame) : UIControl(frame) {
  setOpaque(false);
}

std::int64_t UIPageControl::numberOfPages() const {
  LayerTreeLock lock;
  return pages_;
}

void UIPageControl::setNumberOfPages(std::int64_t n) {
  {
    LayerTreeLock lock;
    pages_ = std::max<std::int64_t>(0, n);
    // Going from 5 pages to 3 while on page 4 moves to page 2; with no pages the current page is
    // 0.
    current_ = std::clamp<std::int64_t>(current_, 0, std::max<std::int64_t>(0, pages_ - 1));
  }
  setNeedsDisplay();
}

std::int64_t UIPageControl::currentPage() const {
  LayerTreeLock lock;
  return current_;
}

void UIPageControl::setCurrentPage(std::int64_t page) {
  {
    LayerTreeLock lock;
    current_ = std::clamp<std::int64_t>(page, 0, std::max<std::int64_t>(0, pages_ - 1));
  }
  setNeedsDisplay();
}

void UIPageControl::endTracking(const UITouch& touch, const UIEventRef& event) {
  Point p = touch.locationInView(this);
  if (!bounds().contains(p)) return;
  std::int64_t before = currentPage();
  // The setter stops at the first and last page, so a tap beyond them sends nothing.
  setCurrentPage(before + (p.x >= bounds().midX() ? 1 : -1));
  if (currentPage() != before) sendActionsForControlEvents(UIControlEventValueChanged, event);
}

}  // namespace phone
