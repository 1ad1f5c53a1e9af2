/*
 * Forwards the four touch callbacks of a gesture recognizer to a weakly held delegate. Each of
 * them calls the base class first, then locks the delegate inside a guarded block; once the
 * delegate is gone the lock yields null and nothing is forwarded.
 */
#include "src/events/gestures/VTGestureRecognizer.h"

#include "src/core/VTHelper.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTGestureRecognizer";
}  // namespace

void VTGestureRecognizer::touchesBegan(const phone::UITouchList& touches, const phone::UIEventRef& event) {
  phone::UIGestureRecognizer::touchesBegan(touches, event);
  VTHelper::guardedVoid(kClass, "touchesBegan:withEvent:", [&] {
    // The locked pointer keeps the delegate alive until the call returns.
    if (auto d = customDelegate()) d->gestureRecognizerDelegateTouchesBegan(touches, *this);
  });
}

void VTGestureRecognizer::touchesMoved(const phone::UITouchList& touches, const phone::UIEventRef& event) {
  phone::UIGestureRecognizer::touchesMoved(touches, event);
  VTHelper::guardedVoid(kClass, "touchesMoved:withEvent:", [&] {
    if (auto d = customDelegate()) d->gestureRecognizerDelegateTouchesMoved(touches, *this);
  });
}

void VTGestureRecognizer::touchesEnded(const phone::UITouchList& touches, const phone::UIEventRef& event) {
  phone::UIGestureRecognizer::touchesEnded(touches, event);
  VTHelper::guardedVoid(kClass, "touchesEnded:withEvent:", [&] {
    if (auto d = customDelegate()) d->gestureRecognizerDelegateTouchesEnded(touches, *this);
  });
}

void VTGestureRecognizer::touchesCancelled(const phone::UITouchList& touches,
                                           const phone::UIEventRef& event) {
  phone::UIGestureRecognizer::touchesCancelled(touches, event);
  VTHelper::guardedVoid(kClass, "touchesCancelled:withEvent:", [&] {
    if (auto d = customDelegate()) d->gestureRecognizerDelegateTouchesCanceled(touches, *this);
  });
}

// Does not call the base, so a request to ignore a touch ends here and has no effect on this
// recognizer.
void VTGestureRecognizer::ignoreTouch(const phone::UITouchRef&, const phone::UIEventRef&) {}

}  // namespace vistrel
