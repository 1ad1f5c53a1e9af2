#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

namespace phone {

enum class UIBlurEffectStyle : std::int64_t {
  ExtraLight = 0,
  Light = 1,
  Dark = 2,
  Regular = 4,
  Prominent = 5
};

class UIVisualEffect : public Object {
  VT_RUNTIME_CLASS(UIVisualEffect, Object)
};

class UIBlurEffect : public UIVisualEffect {
  VT_RUNTIME_CLASS(UIBlurEffect, UIVisualEffect)
 public:
  static std::shared_ptr<UIBlurEffect> effectWithStyle(UIBlurEffectStyle style);
  UIBlurEffectStyle style = UIBlurEffectStyle::Regular;
};

// A translucent backdrop (blur) with a content view for what sits on it. Drawn as a tinted fill.
class UIVisualEffectView : public UIView {
  VT_RUNTIME_CLASS(UIVisualEffectView, UIView)
 public:
  explicit UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect, const Rect& frame = Rect());
  const std::shared_ptr<UIVisualEffect>& effect() const { return effect_; }
  const UIViewRef& contentView() const { return contentView_; }

 private:
  std::shared_ptr<UIVisualEffect> effect_;
  UIViewRef contentView_;
};

}  // namespace phone
