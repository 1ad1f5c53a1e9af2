/*
 * Builds a blur as two stacked subviews that resize with the view: a tinted backdrop that takes no
 * touches and, above it, the content view. The tint is chosen once, in the constructor, from the
 * effect's style at that moment.
 */
#include "platform/uikit/UIVisualEffectView.h"

namespace phone {

namespace {
// The blur's own backdrop layer view, named as the platform names it.
class UIVisualEffectBackdropView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIVisualEffectBackdropView, UIView, "_UIVisualEffectBackdropView")
 public:
  using UIView::UIView;
};
}  // namespace

std::shared_ptr<UIBlurEffect> UIBlurEffect::effectWithStyle(UIBlurEffectStyle style) {
  auto e = std::make_shared<UIBlurEffect>();
  e->style = style;
  return e;
}

UIVisualEffectView::UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect, const Rect& frame)
    : UIView(frame),
      effect_(std::move(effect)),
      contentView_(std::make_shared<UIView>(Rect(Point{}, frame.size))) {
  auto backdrop = std::make_shared<UIVisualEffectBackdropView>(Rect(Point{}, frame.size));
  backdrop->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // A null effect, or one that is not a blur, leaves this null and gets the light tint, as does
  // each style but Dark: white 0.95 instead of 0.1.
  auto blur = std::dynamic_pointer_cast<UIBlurEffect>(effect_);
  bool dark = blur && blur->style == UIBlurEffectStyle::Dark;
  backdrop->setBackgroundColor(UIColor::colorWithWhite(dark ? 0.1 : 0.95, 0.8));
  backdrop->setUserInteractionEnabled(false);
  addSubview(backdrop);
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

}  // namespace phone
