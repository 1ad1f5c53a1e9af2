#pragma once

#include "platform/uikit/UIPanGestureRecognizer.h"

namespace phone {

// A pan that must start within 20 points of one of `edges` of the window.
class UIScreenEdgePanGestureRecognizer : public UIPanGestureRecognizer {
  VT_RUNTIME_CLASS(UIScreenEdgePanGestureRecognizer, UIPanGestureRecognizer)
 public:
  using UIPanGestureRecognizer::UIPanGestureRecognizer;

  std::uint64_t edges = UIRectEdgeNone;

 protected:
  bool mayBeginAt(const Point& start) const override;
};

}  // namespace phone
