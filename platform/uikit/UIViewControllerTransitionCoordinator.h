#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/RuntimeClass.h"

namespace phone {

struct UIViewControllerTransitionCoordinatorContext {
  double transitionDuration = 0.3;
  bool isAnimated = true;
  bool isCancelled = false;
};

class UIViewControllerTransitionCoordinator;
using UIViewControllerTransitionCoordinatorRef = std::shared_ptr<UIViewControllerTransitionCoordinator>;

// Runs steps alongside a size or trait transition and completion steps when it is over. Steps added
// after the transition started run at once (animation) or with the others (completion).
class UIViewControllerTransitionCoordinator : public Object {
  VT_RUNTIME_CLASS_NAMED(UIViewControllerTransitionCoordinator, Object,
                         "_UIViewControllerTransitionCoordinator")
 public:
  using Step = std::function<void(const UIViewControllerTransitionCoordinatorContext&)>;

  explicit UIViewControllerTransitionCoordinator(double duration = 0.3);

  bool animateAlongsideTransition(Step animation, Step completion);
  double transitionDuration() const { return context_.transitionDuration; }
  bool isAnimated() const { return context_.isAnimated; }

  // Driven by whoever runs the transition.
  void runAnimations();
  void complete();
  bool isCompleted() const { return completed_; }

 private:
  UIViewControllerTransitionCoordinatorContext context_;
  std::vector<Step> animations_;
  std::vector<Step> completions_;
  bool animating_ = false;
  bool completed_ = false;
};

}  // namespace phone
