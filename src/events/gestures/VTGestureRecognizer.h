#pragma once

#include <memory>

#include "platform/uikit/UIGestureRecognizer.h"

namespace vistrel {

class VTGestureRecognizer;

// Told about every touch callback of a VTGestureRecognizer, after the platform handled it.
class VTGestureRecognizerDelegate {
 public:
  virtual void gestureRecognizerDelegateTouchesBegan(const phone::UITouchList& touches,
                                                     VTGestureRecognizer& recognizer) = 0;
  virtual void gestureRecognizerDelegateTouchesMoved(const phone::UITouchList& touches,
                                                     VTGestureRecognizer& recognizer) = 0;
  virtual void gestureRecognizerDelegateTouchesEnded(const phone::UITouchList& touches,
                                                     VTGestureRecognizer& recognizer) = 0;
  virtual void gestureRecognizerDelegateTouchesCanceled(const phone::UITouchList& touches,
                                                        VTGestureRecognizer& recognizer) = 0;

 protected:
  ~VTGestureRecognizerDelegate() = default;
};

// A recognizer of our own that never recognizes anything: it only passes the touches it sees on to its
// delegate, so it can sit on a view without changing what the host's recognizers decide.
class VTGestureRecognizer : public phone::UIGestureRecognizer {
  VT_RUNTIME_CLASS(VTGestureRecognizer, phone::UIGestureRecognizer)
 public:
  VTGestureRecognizer() = default;

  // Not retained; the delegate object must be owned by a shared_ptr.
  void setCustomDelegate(const std::shared_ptr<VTGestureRecognizerDelegate>& delegate) {
    customDelegate_ = delegate;
  }
  std::shared_ptr<VTGestureRecognizerDelegate> customDelegate() const { return customDelegate_.lock(); }

  void touchesBegan(const phone::UITouchList& touches, const phone::UIEventRef& event) override;
  void touchesMoved(const phone::UITouchList& touches, const phone::UIEventRef& event) override;
  void touchesEnded(const phone::UITouchList& touches, const phone::UIEventRef& event) override;
  void touchesCancelled(const phone::UITouchList& touches, const phone::UIEventRef& event) override;
  void ignoreTouch(const phone::UITouchRef& touch, const phone::UIEventRef& event) override;

 private:
  std::weak_ptr<VTGestureRecognizerDelegate> customDelegate_;
};

}  // namespace vistrel
