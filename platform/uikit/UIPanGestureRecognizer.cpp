#include "platform/uikit/UIPanGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

Point UIPanGestureRecognizer::vectorInView(const Point& v, const UIView* view) const {
  auto w = touchWindow();
  if (!view || !w || view == w.get()) return v;
  Point a = view->convertPointFromView(Point{0, 0}, w.get());
  Point b = view->convertPointFromView(v, w.get());
  return Point{b.x - a.x, b.y - a.y};
}

Point UIPanGestureRecognizer::translationInView(const UIView* view) const {
  Point now = locationInView(nullptr);
  return vectorInView(Point{now.x - start_.x + offset_.x, now.y - start_.y + offset_.y}, view);
}

void UIPanGestureRecognizer::setTranslation(const Point& translation, const UIView* view) {
  Point now = locationInView(nullptr);
  Point wanted = translation;
  if (auto w = touchWindow(); view && w && view != w.get()) {
    Point a = view->convertPointToView(Point{0, 0}, w.get());
    Point b = view->convertPointToView(translation, w.get());
    wanted = Point{b.x - a.x, b.y - a.y};
  }
  offset_ = Point{wanted.x - (now.x - start_.x), wanted.y - (now.y - start_.y)};
}

Point UIPanGestureRecognizer::velocityInView(const UIView* view) const {
  return vectorInView(velocity_, view);
}

void UIPanGestureRecognizer::sample(double time) {
  Point p = locationInView(nullptr);
  samples_.emplace_back(time, p);
  // Velocity over the last tenth of a second of samples.
  while (samples_.size() > 2 && time - samples_.front().first > 0.1) samples_.pop_front();
  auto& first = samples_.front();
  double dt = time - first.first;
  if (dt > 0) velocity_ = Point{(p.x - first.second.x) / dt, (p.y - first.second.y) / dt};
}

bool UIPanGestureRecognizer::mayBeginAt(const Point&) const {
  return true;
}

void UIPanGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  bool first = trackedTouches().empty();
  UIGestureRecognizer::touchesBegan(touches, event);
  if (state() == UIGestureRecognizerState::Possible && first) {
    start_ = locationInView(nullptr);
    if (!mayBeginAt(start_)) return setState(UIGestureRecognizerState::Failed);
    samples_.clear();
    velocity_ = Point{};
    sample(touches.front()->timestamp());
  }
  if (static_cast<std::int64_t>(trackedTouches().size()) > maximumNumberOfTouches &&
      state() == UIGestureRecognizerState::Possible)
    setState(UIGestureRecognizerState::Failed);
}

void UIPanGestureRecognizer::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  sample(touches.front()->timestamp());
  auto n = static_cast<std::int64_t>(trackedTouches().size());
  if (state() == UIGestureRecognizerState::Possible) {
    Point now = locationInView(nullptr);
    if (n >= minimumNumberOfTouches && std::hypot(now.x - start_.x, now.y - start_.y) > 10)
      setState(UIGestureRecognizerState::Began);
  } else if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
    setState(UIGestureRecognizerState::Changed);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (!tracksAny(touches)) return;
  UIGestureRecognizer::touchesEnded(touches, event);
  if (!trackedTouches().empty()) return;
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
    setState(UIGestureRecognizerState::Ended);
  else if (state() == UIGestureRecognizerState::Possible)
    setState(UIGestureRecognizerState::Failed);
}

void UIPanGestureRecognizer::reset() {
  samples_.clear();
  offset_ = Point{};
}

}  // namespace phone
