#pragma once

#include <deque>

#include "platform/uikit/UIGestureRecognizer.h"

namespace phone {

// Begins once the fingers moved 10 points, then reports every move until the last finger lifts.
// Translation and velocity are measured in window coordinates and converted for the view asked.
class UIPanGestureRecognizer : public UIGestureRecognizer {
  VT_RUNTIME_CLASS(UIPanGestureRecognizer, UIGestureRecognizer)
 public:
  using UIGestureRecognizer::UIGestureRecognizer;

  std::int64_t minimumNumberOfTouches = 1;
  std::int64_t maximumNumberOfTouches = 1000;

  Point translationInView(const UIView* view) const;
  void setTranslation(const Point& translation, const UIView* view);
  // Points per second.
  Point velocityInView(const UIView* view) const;

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void reset() override;

 protected:
  // Whether the gesture may begin with a touch that started at `start` (window coordinates).
  virtual bool mayBeginAt(const Point& start) const;

 private:
  Point vectorInView(const Point& windowVector, const UIView* view) const;
  void sample(double time);
  Point start_;
  Point offset_;  // translation set by the host
  std::deque<std::pair<double, Point>> samples_;
  Point velocity_;
};

}  // namespace phone
