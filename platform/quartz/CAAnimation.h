#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/quartz/CATransform3D.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class CAAnimation;
using CAAnimationRef = std::shared_ptr<CAAnimation>;

// A value an animation moves between.
using CAAnimatedValue = std::variant<std::monostate, double, Point, Size, Rect, CATransform3D, CGColor>;

// Base of layer animations: timing only. A layer copies an animation when it is added, so changing
// the object afterwards does not change what runs.
class CAAnimation : public Object {
  VT_RUNTIME_CLASS(CAAnimation, Object)
 public:
  // Media-clock time the animation starts; 0 when added means "now".
  double beginTime = 0;
  double duration = 0.25;
  bool removedOnCompletion = true;

  virtual CAAnimationRef copy() const;
  // Whether it has run its course at `mediaTime`.
  bool isFinishedAt(double mediaTime) const { return mediaTime >= beginTime + duration; }
  // Progress in [0, 1] at `mediaTime`.
  double progressAt(double mediaTime) const;
};

// Moves one key path ("opacity", "position", "bounds", "transform", "backgroundColor", ...) from a value
// to another, linearly. A missing from or to value is the layer's own value.
class CABasicAnimation : public CAAnimation {
  VT_RUNTIME_CLASS(CABasicAnimation, CAAnimation)
 public:
  static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath);

  std::string keyPath;
  CAAnimatedValue fromValue;
  CAAnimatedValue toValue;

  CAAnimationRef copy() const override;
  // The value at `mediaTime`, given the layer's model value.
  CAAnimatedValue valueAt(double mediaTime, const CAAnimatedValue& modelValue) const;
};

}  // namespace phone
