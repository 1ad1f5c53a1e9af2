/*
 * Runs a spinner by adding or removing one layer animation under the key "spin", with animating_
 * making a repeated start or stop do nothing.
 */
#include "platform/uikit/UIActivityIndicatorView.h"

#include <cmath>

namespace phone {

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(Rect(0, 0, style == UIActivityIndicatorViewStyle::Large ? 37 : 20,
                  style == UIActivityIndicatorViewStyle::Large ? 37 : 20)),
      style_(style) {
  setOpaque(false);
  // A new spinner is hidden whatever hidesWhenStopped says, because stopAnimating is where that
  // flag is read here.
  setHidden(true);
}

void UIActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  spin->fromValue = 0.0;
  spin->toValue = 2 * M_PI;
  spin->duration = 1.0;
  // Runs until stopped.
  spin->removedOnCompletion = false;
  layer()->addAnimation(spin, "spin");
}

void UIActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  layer()->removeAnimationForKey("spin");
  if (hidesWhenStopped) setHidden(true);
}

}  // namespace phone
