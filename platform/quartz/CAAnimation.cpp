/*
 * Turns a media-clock time into a blended value for a layer property. valueAt fills a missing end
 * from the model value, progressAt maps the time to a fraction, and interpolate mixes the two ends
 * by it. No running state is kept, so the same inputs give the same value.
 */
#include "platform/quartz/CAAnimation.h"

#include <algorithm>

namespace phone {

namespace {

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

CAAnimatedValue interpolate(const CAAnimatedValue& a, const CAAnimatedValue& b, double t) {
  // Ends of different types cannot be blended: the value stays at the start and jumps to the end
  // once t reaches 1.
  if (a.index() != b.index()) return t < 1 ? a : b;
  if (auto* x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), t);
  if (auto* p = std::get_if<Point>(&a)) {
    auto& q = std::get<Point>(b);
    return Point{lerp(p->x, q.x, t), lerp(p->y, q.y, t)};
  }
  if (auto* s = std::get_if<Size>(&a)) {
    auto& q = std::get<Size>(b);
    return Size{lerp(s->width, q.width, t), lerp(s->height, q.height, t)};
  }
  if (auto* r = std::get_if<Rect>(&a)) {
    auto& q = std::get<Rect>(b);
    return Rect(lerp(r->origin.x, q.origin.x, t), lerp(r->origin.y, q.origin.y, t),
                lerp(r->size.width, q.size.width, t), lerp(r->size.height, q.size.height, t));
  }
  if (auto* m = std::get_if<CATransform3D>(&a)) {
    auto& n = std::get<CATransform3D>(b);
    CATransform3D out;
    // Walks the matrix as 16 doubles laid out from m11 on, so the struct must keep its entries
    // contiguous.
    const double* x = &m->m11;
    const double* y = &n.m11;
    double* o = &out.m11;
    for (int i = 0; i < 16; ++i) o[i] = lerp(x[i], y[i], t);
    return out;
  }
  if (auto* c = std::get_if<CGColor>(&a)) {
    auto ca = c->rgba();
    auto cb = std::get<CGColor>(b).rgba();
    return CGColor::deviceRGB(lerp(ca[0], cb[0], t), lerp(ca[1], cb[1], t), lerp(ca[2], cb[2], t),
                              lerp(ca[3], cb[3], t));
  }
  return b;
}

}  // namespace

CAAnimationRef CAAnimation::copy() const {
  auto c = std::make_shared<CAAnimation>();
  c->beginTime = beginTime;
  c->duration = duration;
  c->removedOnCompletion = removedOnCompletion;
  return c;
}

double CAAnimation::progressAt(double mediaTime) const {
  // Avoids a division by zero: such an animation is at its end at once. Otherwise begin 10 and
  // duration 0.25 give 0.4 at time 10.1.
  if (duration <= 0) return 1;
  return std::clamp((mediaTime - beginTime) / duration, 0.0, 1.0);
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string keyPath) {
  auto a = std::make_shared<CABasicAnimation>();
  a->keyPath = std::move(keyPath);
  return a;
}

// Fills a fresh object by hand, so a field added to either class must be copied here too.
CAAnimationRef CABasicAnimation::copy() const {
  auto c = std::make_shared<CABasicAnimation>();
  c->beginTime = beginTime;
  c->duration = duration;
  c->removedOnCompletion = removedOnCompletion;
  c->keyPath = keyPath;
  c->fromValue = fromValue;
  c->toValue = toValue;
  return c;
}

CAAnimatedValue CABasicAnimation::valueAt(double mediaTime, const CAAnimatedValue& modelValue) const {
  const CAAnimatedValue& from = std::holds_alternative<std::monostate>(fromValue) ? modelValue : fromValue;
  const CAAnimatedValue& to = std::holds_alternative<std::monostate>(toValue) ? modelValue : toValue;
  return interpolate(from, to, progressAt(mediaTime));
}

}  // namespace phone
