#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {
class CALayer;
class UIView;
}  // namespace phone

namespace vistrel {

// Tells the ticker whether the screen may have changed since the last snapshot, whether an animation
// runs, whether a view-controller transition is under way and whether the window holds views whose drawing
// cannot be observed. It learns this from hooks on view, layer and controller methods, from key-value
// observation of layer contents and scroll offsets, and from window notifications.
//
// Flags are atomics: hooks write them on the main thread, key-value changes and `notify` may come from
// any thread, and the ticker reads them on the main thread.
class VTChangesDetector : public phone::Object, public phone::KeyValueObserver {
  VT_RUNTIME_CLASS(VTChangesDetector, phone::Object)
 public:
  static VTChangesDetector& shared();

  // Installs the hooks once per process; the first call decides whether views are observed
  // (`observeViews` false: only the transition hooks and window notifications).
  static void start(bool observeViews);
  static bool isStarted();
  // What the last start asked for.
  static bool isAdaptive();
  static bool isObservingViews();

  static void notify();
  static bool hasChanged();
  static void resetHasChanged();

  static void notifyContentChange();
  // Turns a burst of content changes into one pending change, 0.22 s after it settles.
  static bool isContentChanging();
  static void processContentChange();

  static bool animationChanged();
  static void resetAnimationChanged();

  static void notifyEnteringTransition();
  static void notifyLeavingTransition();
  static bool isInTransition();
  static bool didTransition();
  static void resetDidTransition();
  static int transitionCounter();

  static bool usesIntractableViews();
  static bool checkViewHierarchyForIntractableViews(const phone::UIView* root);
  static void setNeedsIntractableViewsCheck();

  static void observe(const std::string& keyPath, phone::Object* object);
  static void stopObserving(const std::string& keyPath, phone::Object* object);
  // How often the object is in the observed set (tests and diagnostics).
  static std::size_t observedCount(const phone::Object* object);

  // The animation step for a layer, run on the main queue.
  static void processAnimationChangeForLayer(const std::shared_ptr<phone::CALayer>& layer);

  void observeValueForKeyPath(const std::string& keyPath, phone::Object* object,
                              const phone::Dictionary& change, void* context) override;

 private:
  static void swizzleUIViewSetNeedsLayout();
  static void swizzleUIViewSetNeedsDisplay();
  static void swizzleUIViewLayoutSubviewsDisplay();
  static void swizzleUIViewDidAddSubview();
  static void swizzleUIViewWillRemoveSubview();
  static void swizzleCALayerAddAnimationForKey();
  static void swizzleCALayerRemoveAnimationForKey();
  static void swizzleCALayerRemoveAllAnimations();
  static void swizzleUIViewControllerTransition();

  std::atomic<bool> animationChanged_{false};
  std::atomic<double> animationChangedTimestamp_{2.2250738585072014e-308};
};

}  // namespace vistrel
