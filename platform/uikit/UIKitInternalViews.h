#pragma once

#include "platform/uikit/UIView.h"

namespace phone {

// Views the platform puts into screens of its own accord. Their run-time names are what wireframes
// and trackers look for.

// The dimmed backdrop behind alerts and sheets.
class UIDimmingView : public UIView {
  VT_RUNTIME_CLASS(UIDimmingView, UIView)
 public:
  using UIView::UIView;
};

// A popover's frame.
class UIPopoverView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIPopoverView, UIView, "_UIPopoverView")
 public:
  using UIView::UIView;
};

// The soft shadow around a popover or sheet.
class UICutoutShadowView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UICutoutShadowView, UIView, "_UICutoutShadowView")
 public:
  using UIView::UIView;
};

// The view a video player's layer lives in.
class AVPlayerLayerView : public UIView {
  VT_RUNTIME_CLASS_NAMED(AVPlayerLayerView, UIView, "__AVPlayerLayerView")
 public:
  using UIView::UIView;
};

}  // namespace phone
