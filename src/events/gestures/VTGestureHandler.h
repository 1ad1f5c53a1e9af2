#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/quartz/CADisplayLink.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"

namespace vistrel {

// Marks the handler's own observations of recognizer states.
extern void* const VTGestureRecognizerObserverContext;

// Watches the host's gesture recognizers instead of classifying raw touches: every touch delivered to a
// window goes to handleTouches, which observes the "state" of each supported recognizer the touch
// carries. State changes, and a 20-per-second tick while gestures are in progress, publish
// VTModelGestureEvents: an in-progress gesture at most every 0.3 seconds and only when it changed
// noticeably, its end always. Everything runs on the main thread; the state lives for the process.
//
// Touch recording calls VTGestureHandler::handleTouches(event->allTouches()) after the window
// delivered the event, for every touch event (keyboard touches included).
class VTGestureHandler : public phone::Object, public phone::KeyValueObserver {
  VT_RUNTIME_CLASS(VTGestureHandler, phone::Object)
 public:
  static void registerMethods(phone::Class& cls);

  // Starts observing the supported recognizers of the touches and keeps track of the active touches.
  static void handleTouches(const std::vector<phone::UITouchRef>& touches);
  // The active touches that carry the recognizer.
  static std::vector<phone::UITouchRef> touchesForGestureRecognizer(
      const phone::UIGestureRecognizer& recognizer);

  // One of the supported kinds (subclasses included), unless its class name is one of the platform's own
  // ("UIScrollView..." recognizers).
  static bool isObservable(const phone::UIGestureRecognizer& recognizer);
  static bool isObserved(const phone::UIGestureRecognizer& recognizer);
  static std::size_t observedRecognizerCount();
  static std::size_t activeTouchCount();

  // Publishes an update of the recognizer when its state and the publication rule say so.
  static void handleGestureRecognizerState(phone::UIGestureRecognizer& recognizer);
  static void stopObserving(phone::UIGestureRecognizer& recognizer);

  // The one object that receives the observations and the display-link ticks.
  static std::shared_ptr<VTGestureHandler> sharedObserver();

  void observeValueForKeyPath(const std::string& keyPath, phone::Object* object,
                              const phone::Dictionary& change, void* context) override;
  void displayLinkTick(phone::CADisplayLink* displayLink);

  VTGestureHandler() = default;
};

}  // namespace vistrel
