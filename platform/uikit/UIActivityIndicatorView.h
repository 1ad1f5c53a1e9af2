/*
 * Declares a spinner view whose style is fixed at construction and also decides its initial size.
 */
#pragma once

#include "platform/uikit/UIView.h"

namespace phone {

enum class UIActivityIndicatorViewStyle : std::int64_t { Medium = 100, Large = 101 };

// A spinner. While animating its layer carries a rotation animation.
class UIActivityIndicatorView : public UIView {
  VT_RUNTIME_CLASS(UIActivityIndicatorView, UIView)
 public:
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::Medium);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  // Takes effect at the moment of stopping: changing it on a spinner that already stands still
  // neither hides nor shows it.
  bool hidesWhenStopped = true;
  UIActivityIndicatorViewStyle style() const { return style_; }

 private:
  UIActivityIndicatorViewStyle style_;
  bool animating_ = false;
};

}  // namespace phone
