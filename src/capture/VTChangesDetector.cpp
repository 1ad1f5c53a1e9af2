/*
 * Records signs that the screen has changed in flags that callers poll and reset. Hooks on UIView
 * and CALayer methods, window notifications and key-value observation feed three signals: a plain
 * changed flag, a content change that raises this flag once it settles, and an animation change
 * that holds for a while. Hooks on UIViewController count running transitions. start() installs
 * everything once per process, the view and layer hooks only on request. Shared state is atomic
 * because hooks and pollers may run on different threads.
 */
#include "src/capture/VTChangesDetector.h"

#include <array>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Implementation.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTChangesDetector";
// Seconds without a new content change before the content counts as settled.
constexpr double kContentSettleTime = 0.22;
// Seconds for which an animation change is still reported after its flag has been reset.
constexpr double kAnimationHoldTime = 1.2;

std::once_flag gStartOnce;
std::atomic<bool> gStarted{false};
std::atomic<bool> gAdaptive{false};
std::atomic<bool> gObservingViews{false};

std::atomic<bool> gHasChanged{false};
// Zero means that no content change is waiting to settle.
std::atomic<double> gLastContentChangeTime{0};
std::atomic<int> gTransitionCounter{0};
std::atomic<bool> gDidTransition{false};
// A request to walk the view hierarchy again; between requests the answer is served from
// gUsesIntractableViews.
std::atomic<bool> gCheckUsesIntractableViews{false};
std::atomic<bool> gUsesIntractableViews{false};

// The implementation a hook replaced, and its selector.
struct HookSlot {
  // Atomic because hooked methods may read the slot while replace() is still filling it.
  std::atomic<phone::IMP> imp{nullptr};
  std::atomic<phone::SEL> sel{nullptr};
};

// One per hooked method.
HookSlot gSetNeedsLayout;
HookSlot gSetNeedsDisplay;
HookSlot gLayoutSubviews;
HookSlot gDidAddSubview;
HookSlot gWillRemoveSubview;
HookSlot gAddAnimation;
HookSlot gRemoveAnimation;
HookSlot gRemoveAllAnimations;
HookSlot gViewWillTransitionToSize;
HookSlot gWillTransitionToTraitCollection;

double now() {
  return phone::CACurrentMediaTime();
}

bool isInApplicationWindows(const phone::UIWindow* window) {
  return phone::UIApplication::sharedApplication().containsWindow(window);
}

// Replaces the method of `cls` named `selector`, keeping the previous implementation in `slot`.
template <class Sig, class F>
void replace(phone::Class* cls, const char* selector, HookSlot& slot, F wrapper) {
  phone::SEL sel = phone::sel_registerName(selector);
  phone::Method* method = phone::class_getInstanceMethod(cls, sel);
  // A filled slot means the hook is already in place. Installing it again would store the wrapper
  // as its own previous implementation, and callPrevious would then recurse without end.
  if (!method || slot.imp.load()) return;
  // The slot is filled before the wrapper goes in, so a call racing the install still finds the original.
  slot.sel.store(sel);
  slot.imp.store(phone::method_getImplementation(method));
  phone::IMP previous =
      phone::method_setImplementation(method, phone::imp_implementationWithBlock<Sig>(wrapper));
  // Stores what the exchange really replaced, which differs from the earlier read if the
  // implementation was changed in between.
  slot.imp.store(previous);
}

// The slot only ever holds implementations of the hooked method, so the signature is known.
template <class Sig, class... A>
void callPrevious(const HookSlot& slot, phone::Object* self, A&&... args) {
  // The selector is stored before the implementation, so a non-null implementation read with
  // acquire guarantees that the relaxed read below sees the selector. With an empty slot nothing
  // is called.
  if (phone::IMP imp = slot.imp.load(std::memory_order_acquire)) {
    phone::TypedImp<Sig>(imp, slot.sel.load(std::memory_order_relaxed))(self, std::forward<A>(args)...);
  }
}

void notifyIfInAppWindow(phone::Object* self) {
  // Once the screen is marked changed, later layout calls of the same tick have nothing to add.
  if (VTChangesDetector::hasChanged()) return;
  auto* view = dynamic_cast<phone::UIView*>(self);
  if (!view) return;
  // Views outside the application's windows, including those with no window yet, do not mark the
  // screen as changed.
  if (isInApplicationWindows(view->windowUnretained())) VTChangesDetector::notify();
}

void queueAnimationChange(phone::Object* self) {
  auto* layer = dynamic_cast<phone::CALayer*>(self);
  if (!layer) return;
  // Held weakly so that the queued work does not extend the layer's life; if the layer is gone by
  // then, the change is dropped. Queuing also moves the walk through layers and views to the main
  // thread, whichever thread touched the animation.
  std::weak_ptr<phone::Object> weak = layer->weak_from_this();
  phone::DispatchQueue::main().async([weak] {
    if (auto strong = std::dynamic_pointer_cast<phone::CALayer>(weak.lock()))
      VTChangesDetector::processAnimationChangeForLayer(strong);
  });
}

// The detector's part of a hook, after the host's: failures stay inside the SDK.
template <class F>
void afterHost(const char* method, F&& step) {
  VTHelper::guardedVoid(kClass, method, std::forward<F>(step));
}

void observeTransition(const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
  if (!coordinator) return;
  // The first block runs with the transition and raises the counter, the second runs on completion
  // and lowers it. Without a coordinator nothing is counted.
  coordinator->animateAlongsideTransition(
      [](const phone::UIViewControllerTransitionCoordinatorContext&) {
        VTChangesDetector::notifyEnteringTransition();
      },
      [](const phone::UIViewControllerTransitionCoordinatorContext&) {
        VTChangesDetector::notifyLeavingTransition();
      });
}

}  // namespace

VTChangesDetector& VTChangesDetector::shared() {
  // Never destroyed, so hooks that still fire while the process exits find a valid detector.
  static std::shared_ptr<VTChangesDetector>* instance =
      new std::shared_ptr<VTChangesDetector>(std::make_shared<VTChangesDetector>());
  return **instance;
}

void VTChangesDetector::start(bool observeViews) {
  // Updated on every call, whereas the hooks follow the first call alone: start(false) followed by
  // start(true) gives isAdaptive() true and isObservingViews() false.
  gAdaptive.store(observeViews);
  std::call_once(gStartOnce, [observeViews] {
    // The guard sits inside call_once because an exception leaving it would keep the once flag
    // unset and let the next start() run the installation again.
    VTHelper::guardedVoid(kClass, "start:", [observeViews] {
      shared();
      if (observeViews) {
        gObservingViews.store(true);
        swizzleUIViewSetNeedsLayout();
        swizzleUIViewSetNeedsDisplay();
        swizzleUIViewDidAddSubview();
        swizzleUIViewWillRemoveSubview();
        swizzleCALayerAddAnimationForKey();
        swizzleCALayerRemoveAnimationForKey();
        swizzleCALayerRemoveAllAnimations();
        swizzleUIViewLayoutSubviewsDisplay();
      }
      // Transitions and window notifications are followed even when views are not observed.
      swizzleUIViewControllerTransition();
      auto& center = phone::NotificationCenter::defaultCenter();
      for (const char* name :
           {phone::UIWindowDidBecomeKeyNotification, phone::UIWindowDidBecomeVisibleNotification,
            phone::UIWindowDidBecomeHiddenNotification})
        center.addObserver(name, nullptr, [](const phone::Notification&) { notify(); });
      // Makes the first usesIntractableViews() call do a real walk instead of returning the
      // initial false.
      gCheckUsesIntractableViews.store(true);
    });
    gStarted.store(true);
  });
}

bool VTChangesDetector::isStarted() {
  return gStarted.load();
}

bool VTChangesDetector::isAdaptive() {
  return gAdaptive.load();
}

bool VTChangesDetector::isObservingViews() {
  return gObservingViews.load();
}

// The flag stays set until resetHasChanged(), so any number of changes between two polls count as
// one.
void VTChangesDetector::notify() {
  gHasChanged.store(true);
}

bool VTChangesDetector::hasChanged() {
  return gHasChanged.load();
}

void VTChangesDetector::resetHasChanged() {
  gHasChanged.store(false);
}

// Each change restarts the settle time, so continuous scrolling keeps isContentChanging() true.
void VTChangesDetector::notifyContentChange() {
  gLastContentChangeTime.store(now());
}

// A query with a side effect: the first call after the settle time marks the screen changed. For a
// change at 10.00, a call at 10.10 returns true since 0.10 is below 0.22; a call at 10.30 calls
// notify(), clears the time and returns false; later calls return false without notifying.
bool VTChangesDetector::isContentChanging() {
  double last = gLastContentChangeTime.load();
  if (last == 0) return false;
  if (now() - last < kContentSettleTime) return true;
  notify();
  // Only the change read above is settled; a newer one stays pending.
  gLastContentChangeTime.compare_exchange_strong(last, 0);
  return false;
}

void VTChangesDetector::processContentChange() {
  // Called for its side effect only, to turn a settled change into the changed flag.
  isContentChanging();
}

bool VTChangesDetector::animationChanged() {
  VTChangesDetector& self = shared();
  // True while the flag is set, and also within the hold time. With a change at 5.0 and a reset at
  // 5.5, it is still true at 6.0 (1.0 is below 1.2) and false at 6.3.
  return self.animationChanged_.load() || now() - self.animationChangedTimestamp_.load() < kAnimationHoldTime;
}

void VTChangesDetector::resetAnimationChanged() {
  // Leaves the timestamp alone, so animationChanged() may stay true until the hold time has
  // passed.
  shared().animationChanged_.store(false);
}

void VTChangesDetector::notifyEnteringTransition() {
  gTransitionCounter.fetch_add(1);
  // Stays set after the transition ends, so a poller that missed a short transition still learns
  // of it.
  gDidTransition.store(true);
}

void VTChangesDetector::notifyLeavingTransition() {
  // Never below zero: an unmatched completion must not keep every later transition open.
  int current = gTransitionCounter.load();
  // A failed exchange reloads current, and the loop tests it again. If two completions race on a
  // counter of 1, one lowers it to 0 and the other then reads 0 and stops.
  while (current > 0 && !gTransitionCounter.compare_exchange_weak(current, current - 1)) {
  }
}

bool VTChangesDetector::isInTransition() {
  return gTransitionCounter.load() > 0;
}

bool VTChangesDetector::didTransition() {
  return gDidTransition.load();
}

void VTChangesDetector::resetDidTransition() {
  gDidTransition.store(false);
}

int VTChangesDetector::transitionCounter() {
  return gTransitionCounter.load();
}

void VTChangesDetector::setNeedsIntractableViewsCheck() {
  gCheckUsesIntractableViews.store(true);
}

bool VTChangesDetector::usesIntractableViews() {
  // The request is cleared before the walk, so one raised during the walk is kept for the next
  // call.
  if (gCheckUsesIntractableViews.exchange(false)) {
    // Without a main window the pointer is null and the check answers false.
    auto window = std::dynamic_pointer_cast<phone::UIView>(VTHelper::mainWindow());
    gUsesIntractableViews.store(checkViewHierarchyForIntractableViews(window.get()));
  }
  return gUsesIntractableViews.load();
}

// Looks for map, game, 3D and GL views anywhere below root; root itself is not tested.
bool VTChangesDetector::checkViewHierarchyForIntractableViews(const phone::UIView* root) {
  if (!root) return false;
  static constexpr std::array<const char*, 7> kNames = {"MKMapView", "GMSMapView", "SKView", "SCNView",
                                                        "MTKView",   "MGLMapView", "GLKView"};
  std::vector<phone::Class*> classes;
  // Resolved by name, so there is no link dependency on these frameworks. Classes that are not
  // loaded are left out, and if none is loaded the walk is skipped.
  for (const char* name : kNames)
    if (phone::Class* cls = phone::NSClassFromString(name)) classes.push_back(cls);
  if (classes.empty()) return false;
  // A std::function rather than auto, because the lambda calls itself by name.
  std::function<bool(const phone::UIView&)> walk = [&](const phone::UIView& view) {
    for (const auto& subview : view.subviews()) {
      for (phone::Class* cls : classes)
        if (phone::isKindOfClass(subview.get(), cls)) return true;
      if (walk(*subview)) return true;
    }
    return false;
  };
  return walk(*root);
}

// The observation table of the run time is the counted set: one registration per observe, and a stop
// only removes one that is there.
void VTChangesDetector::observe(const std::string& keyPath, phone::Object* object) {
  if (!object) return;
  VTChangesDetector& self = shared();
  // Registers with no options and a null context; observeValueForKeyPath does not look at either.
  VTHelper::guardedVoid(kClass,
                        "observe:on:", [&] { phone::addObserver(*object, self, keyPath, 0, nullptr); });
}

void VTChangesDetector::stopObserving(const std::string& keyPath, phone::Object* object) {
  if (!object) return;
  VTChangesDetector& self = shared();
  VTHelper::guardedVoid(
      kClass, "stopObserving:on:", [&] { phone::removeObserverIfRegistered(*object, self, keyPath); });
}

std::size_t VTChangesDetector::observedCount(const phone::Object* object) {
  return object ? phone::observationCount(*object, shared()) : 0;
}

void VTChangesDetector::observeValueForKeyPath(const std::string&, phone::Object*, const phone::Dictionary&,
                                               void*) {
  // Which key path changed does not matter: "contents" and "contentOffset" both restart the settle
  // time.
  notifyContentChange();
}

void VTChangesDetector::processAnimationChangeForLayer(const std::shared_ptr<phone::CALayer>& start) {
  VTHelper::guardedVoid(kClass, "animationChangedForLayer:", [&] {
    std::shared_ptr<phone::UIView> view;
    // A layer without a view as its delegate is attributed to the nearest layer above it that has
    // one.
    for (phone::CALayerRef layer = start; layer && !view; layer = layer->superlayer())
      view = std::dynamic_pointer_cast<phone::UIView>(layer->delegate());
    if (!view) return;
    auto window = view->window();
    if (!window || !isInApplicationWindows(window.get())) return;
    // Starts at the view itself and goes up, so anything inside a text field or an activity
    // indicator is ignored. Otherwise each animation added or removed there would renew the hold
    // time.
    for (phone::UIViewRef v = view; v; v = v->superview())
      if (dynamic_cast<phone::UITextField*>(v.get()) ||
          dynamic_cast<phone::UIActivityIndicatorView*>(v.get()))
        return;
    VTChangesDetector& self = shared();
    // The time is stored before the flag, so whoever sees the flag and resets it still gets the
    // hold time for this change.
    self.animationChangedTimestamp_.store(now());
    self.animationChanged_.store(true);
  });
}

// --- hooks ---

void VTChangesDetector::swizzleUIViewSetNeedsLayout() {
  using Sig = phone::UIView::SetNeedsLayoutSig;
  replace<Sig>(phone::UIView::runtimeClass(), "setNeedsLayout", gSetNeedsLayout, [](phone::Object* self) {
    // The original runs first and outside the guard, so the host's behaviour does not depend on
    // the detector's part. The other hooks keep the same order.
    callPrevious<Sig>(gSetNeedsLayout, self);
    afterHost("setNeedsLayout", [self] { notifyIfInAppWindow(self); });
  });
}

void VTChangesDetector::swizzleUIViewSetNeedsDisplay() {
  using Sig = phone::UIView::SetNeedsDisplaySig;
  replace<Sig>(phone::UIView::runtimeClass(), "setNeedsDisplay", gSetNeedsDisplay, [](phone::Object* self) {
    callPrevious<Sig>(gSetNeedsDisplay, self);
    afterHost("setNeedsDisplay", [self] { notifyIfInAppWindow(self); });
  });
}

void VTChangesDetector::swizzleUIViewLayoutSubviewsDisplay() {
  using Sig = phone::UIView::LayoutSubviewsSig;
  // The hook is on UIView's own method, so a subclass that overrides layoutSubviews is noticed
  // here only if it calls super.
  replace<Sig>(phone::UIView::runtimeClass(), "layoutSubviews", gLayoutSubviews, [](phone::Object* self) {
    callPrevious<Sig>(gLayoutSubviews, self);
    afterHost("layoutSubviews", [self] { notifyIfInAppWindow(self); });
  });
}

void VTChangesDetector::swizzleUIViewDidAddSubview() {
  using Sig = phone::UIView::DidAddSubviewSig;
  replace<Sig>(phone::UIView::runtimeClass(), "didAddSubview:", gDidAddSubview,
               [](phone::Object* self, const phone::UIViewRef& subview) {
                 callPrevious<Sig>(gDidAddSubview, self, subview);
                 // The host's implementation has already received the null; only the observation
                 // is skipped.
                 if (!subview) return;
                 afterHost("didAddSubview:", [&] {
                   // Contents live on the layer, while contentOffset is asked of the view, so
                   // there are two observed objects. Both registrations must be matched in the
                   // willRemoveSubview: hook.
                   observe("contents", subview->layer().get());
                   observe("contentOffset", subview.get());
                   setNeedsIntractableViewsCheck();
                 });
               });
}

void VTChangesDetector::swizzleUIViewWillRemoveSubview() {
  using Sig = phone::UIView::WillRemoveSubviewSig;
  replace<Sig>(phone::UIView::runtimeClass(), "willRemoveSubview:", gWillRemoveSubview,
               [](phone::Object* self, const phone::UIViewRef& subview) {
                 callPrevious<Sig>(gWillRemoveSubview, self, subview);
                 if (!subview) return;
                 afterHost("willRemoveSubview:", [&] {
                   // Views added before the hooks went in were never observed; stopObserving()
                   // does nothing for them.
                   stopObserving("contents", subview->layer().get());
                   stopObserving("contentOffset", subview.get());
                   // Only raises the request: the view is still in the hierarchy at this point,
                   // and the walk waits for the next usesIntractableViews() call.
                   setNeedsIntractableViewsCheck();
                 });
               });
}

void VTChangesDetector::swizzleCALayerAddAnimationForKey() {
  using Sig = phone::CALayer::AddAnimationForKeySig;
  replace<Sig>(phone::CALayer::runtimeClass(), "addAnimation:forKey:", gAddAnimation,
               [](phone::Object* self, const phone::CAAnimationRef& animation, const std::string& key) {
                 callPrevious<Sig>(gAddAnimation, self, animation, key);
                 // The animation is already on the layer here; the check of window and view type
                 // follows later on the main queue.
                 afterHost("animationChanged", [self] { queueAnimationChange(self); });
               });
}

void VTChangesDetector::swizzleCALayerRemoveAnimationForKey() {
  using Sig = phone::CALayer::RemoveAnimationForKeySig;
  replace<Sig>(phone::CALayer::runtimeClass(), "removeAnimationForKey:", gRemoveAnimation,
               [](phone::Object* self, const std::string& key) {
                 callPrevious<Sig>(gRemoveAnimation, self, key);
                 // Removing an animation counts as a change just like adding one, since the layer
                 // may jump to its final state.
                 afterHost("animationChanged", [self] { queueAnimationChange(self); });
               });
}

void VTChangesDetector::swizzleCALayerRemoveAllAnimations() {
  using Sig = phone::CALayer::RemoveAllAnimationsSig;
  replace<Sig>(phone::CALayer::runtimeClass(), "removeAllAnimations", gRemoveAllAnimations,
               [](phone::Object* self) {
                 callPrevious<Sig>(gRemoveAllAnimations, self);
                 afterHost("animationChanged", [self] { queueAnimationChange(self); });
               });
}

void VTChangesDetector::swizzleUIViewControllerTransition() {
  using SizeSig = phone::UIViewController::ViewWillTransitionToSizeSig;
  replace<SizeSig>(phone::UIViewController::runtimeClass(),
                   "viewWillTransitionToSize:withTransitionCoordinator:", gViewWillTransitionToSize,
                   [](phone::Object* self, phone::Size size,
                      const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
                     callPrevious<SizeSig>(gViewWillTransitionToSize, self, size, coordinator);
                     afterHost("viewWillTransitionToSize:withTransitionCoordinator:",
                               [&] { observeTransition(coordinator); });
                   });
  using TraitSig = phone::UIViewController::WillTransitionToTraitCollectionSig;
  // One change of size and traits may call both methods. Each then adds its own pair of blocks, so
  // the counter can reach 2 and returns to 0 after both completions.
  replace<TraitSig>(
      phone::UIViewController::runtimeClass(),
      "willTransitionToTraitCollection:withTransitionCoordinator:", gWillTransitionToTraitCollection,
      [](phone::Object* self, const phone::UITraitCollectionRef& traits,
         const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
        callPrevious<TraitSig>(gWillTransitionToTraitCollection, self, traits, coordinator);
        afterHost("willTransitionToTraitCollection:withTransitionCoordinator:",
                  [&] { observeTransition(coordinator); });
      });
}

}  // namespace vistrel
