/*
 * Collects steps for a transition and plays them in two rounds: animation steps when runAnimations
 * starts, then completion steps from complete, which first runs the animations if that has not
 * happened yet.
 */
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace phone {

UIViewControllerTransitionCoordinator::UIViewControllerTransitionCoordinator(double duration) {
  context_.transitionDuration = duration;
  context_.isAnimated = duration > 0;
}

bool UIViewControllerTransitionCoordinator::animateAlongsideTransition(Step animation, Step completion) {
  if (completed_) return false;
  if (animation) {
    if (animating_)
      animation(context_);
    else
      animations_.push_back(std::move(animation));
  }
  if (completion) completions_.push_back(std::move(completion));
  return true;
}

void UIViewControllerTransitionCoordinator::runAnimations() {
  animating_ = true;
  // Moved out before the loop, so a step that adds another does not change the vector being
  // walked; animating_ is already set, so that addition runs at once.
  auto steps = std::move(animations_);
  animations_.clear();
  for (auto& s : steps) s(context_);
}

void UIViewControllerTransitionCoordinator::complete() {
  if (completed_) return;
  if (!animating_) runAnimations();
  completed_ = true;
  auto steps = std::move(completions_);
  completions_.clear();
  for (auto& s : steps) s(context_);
}

}  // namespace phone
