/*
 * Installs the interface hooks that feed user activity to the touch tracker, the screen tracker
 * and the action events. Framework methods are replaced directly, with call_once around each
 * install and a slot holding the previous implementation. Delegate and bar button methods belong
 * to classes known only at run time, so the setter hooks wrap them when a delegate, target or
 * action is assigned; an assignment made before installation does not pass through these hooks. A
 * replacement normally calls the previous implementation first and reports afterwards; the two
 * alert hooks differ, because they prepare what the alert report needs.
 */
#include "src/events/VTInterfaceHooks.h"

#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/core/VTRecordingState.h"
#include "src/events/hooks/VTActionEvents.h"
#include "src/events/hooks/VTHookSupport.h"
#include "src/events/trackers/VTScreenTracker.h"
#include "src/events/trackers/VTTouchTracker.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "Vistrel";

// Each replaced method needs a slot of its own: vt_replace refuses a filled slot, so a shared one
// would leave the second method unhooked. The slots sit at namespace scope because the wrappers
// capture nothing and reach them by name.
VTHookSlot gSendEvent;
VTHookSlot gViewDidAppear;
VTHookSlot gViewDidDisappear;
VTHookSlot gViewWillTransitionToSize;
VTHookSlot gWillTransitionToTraitCollection;
VTHookSlot gSendAction;
VTHookSlot gTableSetDelegate;
VTHookSlot gCollectionSetDelegate;
VTHookSlot gBarSetTarget;
VTHookSlot gBarSetAction;
VTHookSlot gBecomeFirstResponder;
VTHookSlot gResignFirstResponder;
VTHookSlot gActionWithTitle;
VTHookSlot gPresentViewController;

// Turns the raw receiver of a hook into an owning reference. The result is null for a null
// receiver and also when no shared owner is left, so callees can receive null.
phone::ObjectRef strong(phone::Object* object) {
  return object ? object->weak_from_this().lock() : nullptr;
}

// The SDK's part of a hook, after the host's: failures stay inside the SDK.
template <class F>
void report(const char* method, F&& step) {
  VTHelper::guardedVoid(kClass, method, std::forward<F>(step));
}

// Keeps the shared counter above zero while transitions run: the first block adds one alongside
// the animation, the second takes it back on completion. It is a count and not a flag because
// transitions can overlap: two of them move it 0, 1, 2, 1, 0. Without a coordinator nothing is
// counted, since no completion would lower the value again.
void countTransition(const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
  if (!coordinator) return;
  coordinator->animateAlongsideTransition(
      [](const phone::UIViewControllerTransitionCoordinatorContext&) {
        // The recording state is looked up when the block runs, not when it is registered, because
        // it may be absent at either moment.
        if (auto c = VTRecordingState::shared()) c->transitionsCounter().fetch_add(1);
      },
      [](const phone::UIViewControllerTransitionCoordinatorContext&) {
        if (auto c = VTRecordingState::shared()) c->transitionsCounter().fetch_sub(1);
      });
}

// Wraps the row selection method for the delegate's class, not for the single object. A second
// delegate of the same class therefore finds the pair already flagged and adds no second report.
// Clearing the delegate with null changes nothing, and earlier wrappers stay in place.
void swizzleTableDelegate(const phone::ObjectRef& delegate) {
  if (!delegate) return;
  using Sig = phone::UITableView::DidSelectRowSig;
  // Only an existing method is replaced, none is added. A delegate without row selection stays
  // without it, so the answer it gives when asked whether it responds to the selector does not
  // change.
  vt_swizzle_guarded<Sig>(
      phone::object_getClass(delegate.get()), phone::sel_registerName("tableView:didSelectRowAtIndexPath:"),
      [](phone::Object* self, const phone::UITableViewRef& table, const phone::NSIndexPath& path) {
        VTActionEvents::handleTableViewDelegateEvent(strong(self), table, path);
      });
}

void swizzleCollectionDelegate(const phone::ObjectRef& delegate) {
  if (!delegate) return;
  using Sig = phone::UICollectionView::DidSelectItemSig;
  phone::SEL sel = phone::sel_registerName("collectionView:didSelectItemAtIndexPath:");
  // The selector is captured because the wrapper hands its report only the receiver and the call's
  // arguments, while handleCollectionViewDelegate also expects the selector.
  vt_swizzle_guarded<Sig>(phone::object_getClass(delegate.get()), sel,
                          [sel](phone::Object* self, const phone::UICollectionViewRef& collection,
                                const phone::NSIndexPath& path) {
                            VTActionEvents::handleCollectionViewDelegate(strong(self), sel, collection, path);
                          });
}

// The item's action on its target, in the form its colons choose.
void swizzleBarButtonAction(phone::UIBarButtonItem* item) {
  phone::ObjectRef target = item->target();
  phone::SEL action = item->action();
  // Target and action are assigned by separate setters, and both hooks come here. After the first
  // assignment one half is still missing and nothing happens; the second finds the pair complete,
  // whichever order the host uses.
  if (!target || !action) return;
  const std::string className = phone::object_getClassName(target.get());
  const std::string name = phone::sel_getName(action);
  // Names with a leading underscore are by convention private to the framework, so neither such
  // targets nor such actions are wrapped. shouldRecordSelectorEventWithSelectorString applies the
  // same rule.
  if (className.starts_with("_") || name.starts_with("_")) return;
  // Counts one more than the colons, which gives the number of arguments plus one: "done" yields
  // 1, "done:" yields 2 and "done:event:" yields 3. The signature given to the wrapper must fit
  // this number.
  std::size_t parts = 1;
  for (char c : name) parts += c == ':';
  phone::Class* cls = phone::object_getClass(target.get());
  switch (parts) {
    case 1:
      // This form carries no sender, so the report gets null in its place.
      vt_swizzle_guarded<void()>(cls, action, [action](phone::Object* self) {
        VTActionEvents::handleBarButtonAction(nullptr, strong(self), action);
      });
      break;
    case 2:
      // The colon count only suggests the signature. vt_swizzle_guarded still compares it with the
      // real implementation and leaves the method alone when they differ, for example when the
      // parameter is declared with another type.
      vt_swizzle_guarded<void(const phone::ObjectRef&)>(
          cls, action, [action](phone::Object* self, const phone::ObjectRef& sender) {
            VTActionEvents::handleBarButtonAction(sender, strong(self), action);
          });
      break;
    case 3:
      // The event parameter is needed to match the signature and reaches the host's method; the
      // report does not use it.
      vt_swizzle_guarded<void(const phone::ObjectRef&, const phone::UIEventRef&)>(
          cls, action,
          [action](phone::Object* self, const phone::ObjectRef& sender, const phone::UIEventRef&) {
            VTActionEvents::handleBarButtonAction(sender, strong(self), action);
          });
      break;
    // Three or more colons fit none of the action forms handled here, so the method stays as it
    // is.
    default:
      break;
  }
}

}  // namespace

void swizzleUIWindow() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIWindow::SendEventSig;
    vt_replace<Sig>(phone::UIWindow::runtimeClass(), "sendEvent:", gSendEvent,
                    [](phone::Object* self, const phone::UIEventRef& event) {
                      // The window delivers the event before the tracker sees it, so the tracker
                      // observes the interface as the host's handlers left it.
                      vt_call_previous<Sig>(gSendEvent, self, event);
                      report("sendEvent:", [&] { VTTouchTracker::handleWindowEvent(event); });
                    });
  });
}

void swizzleUIViewController() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIViewController::AppearanceSig;
    // The replacement sits on the base class. A controller that overrides the method reaches it
    // only through its call to super, and the report then comes at that point of the override.
    vt_replace<Sig>(phone::UIViewController::runtimeClass(), "viewDidAppear:", gViewDidAppear,
                    [](phone::Object* self, bool animated) {
                      vt_call_previous<Sig>(gViewDidAppear, self, animated);
                      report("viewDidAppear:",
                             [&] { VTScreenTracker::handleViewController(strong(self), 0, animated); });
                    });
    vt_replace<Sig>(phone::UIViewController::runtimeClass(), "viewDidDisappear:", gViewDidDisappear,
                    [](phone::Object* self, bool animated) {
                      vt_call_previous<Sig>(gViewDidDisappear, self, animated);
                      // The number tells the tracker which change happened: 1 here for a
                      // disappearance, 0 in the hook above for an appearance.
                      report("viewDidDisappear:",
                             [&] { VTScreenTracker::handleViewController(strong(self), 1, animated); });
                    });
  });
}

void swizzleUIViewControllerTransition() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SizeSig = phone::UIViewController::ViewWillTransitionToSizeSig;
    // This hook and the trait collection hook below count independently. A rotation that triggers
    // both on one controller raises the counter by two and lowers it by two, so the balance holds.
    vt_replace<SizeSig>(phone::UIViewController::runtimeClass(),
                        "viewWillTransitionToSize:withTransitionCoordinator:", gViewWillTransitionToSize,
                        [](phone::Object* self, phone::Size size,
                           const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
                          vt_call_previous<SizeSig>(gViewWillTransitionToSize, self, size, coordinator);
                          report("viewWillTransitionToSize:withTransitionCoordinator:",
                                 [&] { countTransition(coordinator); });
                        });
    using TraitSig = phone::UIViewController::WillTransitionToTraitCollectionSig;
    vt_replace<TraitSig>(
        phone::UIViewController::runtimeClass(),
        "willTransitionToTraitCollection:withTransitionCoordinator:", gWillTransitionToTraitCollection,
        [](phone::Object* self, const phone::UITraitCollectionRef& traits,
           const phone::UIViewControllerTransitionCoordinatorRef& coordinator) {
          vt_call_previous<TraitSig>(gWillTransitionToTraitCollection, self, traits, coordinator);
          report("willTransitionToTraitCollection:withTransitionCoordinator:",
                 [&] { countTransition(coordinator); });
        });
  });
}

void swizzleUIControl() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIControl::SendActionSig;
    vt_replace<Sig>(phone::UIControl::runtimeClass(), "sendAction:to:forEvent:", gSendAction,
                    [](phone::Object* self, phone::SEL action, const phone::ObjectRef& target,
                       const phone::UIEventRef& event) {
                      // The host's action runs whether or not a session is active; only the
                      // reporting below depends on one.
                      vt_call_previous<Sig>(gSendAction, self, action, target, event);
                      report("sendAction:to:forEvent:", [&] {
                        // Controls fire often; between recordings the hook costs one session check.
                        if (!VTModelEventSink::shared()->hasActiveSession()) return;
                        VTActionEvents::handleControlAction(strong(self), action, event);
                      });
                    });
  });
}

void swizzleUITableView() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIScrollView::SetDelegateSig;
    vt_replace<Sig>(phone::UITableView::runtimeClass(), "setDelegate:", gTableSetDelegate,
                    [](phone::Object* self, const phone::ObjectRef& delegate) {
                      vt_call_previous<Sig>(gTableSetDelegate, self, delegate);
                      // Runs on every assignment, including a repeated one. The registry check in
                      // vt_swizzle_guarded keeps that from stacking wrappers on the same method.
                      report("setDelegate:", [&] { swizzleTableDelegate(delegate); });
                    });
  });
}

void swizzleUICollectionView() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIScrollView::SetDelegateSig;
    // Uses a slot separate from the table view's, although selector and signature are the same, so
    // that each view class returns to its own previous implementation.
    vt_replace<Sig>(phone::UICollectionView::runtimeClass(), "setDelegate:", gCollectionSetDelegate,
                    [](phone::Object* self, const phone::ObjectRef& delegate) {
                      vt_call_previous<Sig>(gCollectionSetDelegate, self, delegate);
                      report("setDelegate:", [&] { swizzleCollectionDelegate(delegate); });
                    });
  });
}

void swizzleUIBarButtonItem() {
  static std::once_flag once;
  std::call_once(once, [] {
    using TargetSig = phone::UIBarButtonItem::SetTargetSig;
    vt_replace<TargetSig>(phone::UIBarButtonItem::runtimeClass(), "setTarget:", gBarSetTarget,
                          [](phone::Object* self, const phone::ObjectRef& target) {
                            // The setter must run first, because swizzleBarButtonAction reads the
                            // target back from the item and would otherwise see the old one.
                            vt_call_previous<TargetSig>(gBarSetTarget, self, target);
                            report("setTarget:", [&] {
                              if (auto* item = dynamic_cast<phone::UIBarButtonItem*>(self))
                                swizzleBarButtonAction(item);
                            });
                          });
    using ActionSig = phone::UIBarButtonItem::SetActionSig;
    vt_replace<ActionSig>(phone::UIBarButtonItem::runtimeClass(), "setAction:", gBarSetAction,
                          [](phone::Object* self, phone::SEL action) {
                            // As with the target, the new action has to be stored before the item
                            // is read.
                            vt_call_previous<ActionSig>(gBarSetAction, self, action);
                            report("setAction:", [&] {
                              if (auto* item = dynamic_cast<phone::UIBarButtonItem*>(self))
                                swizzleBarButtonAction(item);
                            });
                          });
  });
}

void swizzleUIResponder() {
  static std::once_flag once;
  std::call_once(once, [] {
    using BecomeSig = phone::UIResponder::BecomeFirstResponderSig;
    vt_replace<BecomeSig>(phone::UIView::runtimeClass(), "becomeFirstResponder", gBecomeFirstResponder,
                          [](phone::Object* self) {
                            // The host's result is kept and returned unchanged, whatever the
                            // report does.
                            const bool result = vt_call_previous<BecomeSig>(gBecomeFirstResponder, self);
                            report("becomeFirstResponder", [&] {
                              auto* view = dynamic_cast<phone::UIView*>(self);
                              // The view's actual state decides, not the returned value: a view
                              // that did not become first responder is not reported as focused.
                              if (view && view->isFirstResponder())
                                VTScreenTracker::processFirstResponder(strong(self), true);
                            });
                            return result;
                          });
    using ResignSig = phone::UIResponder::ResignFirstResponderSig;
    vt_replace<ResignSig>(phone::UIView::runtimeClass(), "resignFirstResponder", gResignFirstResponder,
                          [](phone::Object* self) {
                            const bool result = vt_call_previous<ResignSig>(gResignFirstResponder, self);
                            report("resignFirstResponder", [&] {
                              auto* view = dynamic_cast<phone::UIView*>(self);
                              // The reverse test: a view that refuses to give up first responder
                              // status still holds it, so no loss of focus is reported.
                              if (view && !view->isFirstResponder())
                                VTScreenTracker::processFirstResponder(strong(self), false);
                            });
                            return result;
                          });
  });
}

void swizzleUIAlertAction() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIAlertAction::ActionWithTitleSig;
    // Hooks the factory because that is where the handler is handed over. The final argument makes
    // vt_replace look up a class method; an instance lookup would not find this one.
    vt_replace<Sig>(
        phone::UIAlertAction::runtimeClass(), "actionWithTitle:style:handler:", gActionWithTitle,
        [](phone::Object* self, const std::string& title, phone::UIAlertActionStyle style,
           const phone::UIAlertAction::Handler& handler) {
          // The handler is captured by copy, since the reference parameter ends with the factory
          // call while the action fires much later.
          phone::UIAlertAction::Handler wrapped = [handler](const phone::UIAlertActionRef& action) {
            // The order matters. The report needs the remembered alert to find the action's index,
            // so it comes before the host's handler and before the pair is cleared. An action
            // created without a handler is still reported, because the wrapper is installed either
            // way.
            VTActionEvents::handleAlertAction(action);
            if (handler) handler(action);
            VTActionEvents::rememberAlert(nullptr, nullptr);
          };
          return vt_call_previous<Sig>(gActionWithTitle, self, title, style, wrapped);
        },
        true);
  });
}

void swizzleUIAlertController() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Sig = phone::UIViewController::PresentViewControllerSig;
    vt_replace<Sig>(phone::UIViewController::runtimeClass(),
                    "presentViewController:animated:completion:", gPresentViewController,
                    [](phone::Object* self, const phone::UIViewControllerRef& presented, bool animated,
                       const std::function<void()>& completion) {
                      // Reports before calling the previous implementation, unlike the other
                      // direct hooks, so the alert is already remembered by the time it is on
                      // screen and its actions can fire.
                      report("presentViewController:animated:completion:", [&] {
                        // The cast yields null for other controllers and for a null argument;
                        // presenting those leaves the remembered pair untouched.
                        if (std::dynamic_pointer_cast<phone::UIAlertController>(presented))
                          VTActionEvents::rememberAlert(strong(self), presented);
                      });
                      vt_call_previous<Sig>(gPresentViewController, self, presented, animated, completion);
                    });
  });
}

// Request capture installs its own hooks when it is built; nothing to replace here yet.
void swizzleURLSessionTask() {}

// Both names must be non-empty and free of a leading underscore: "save:" on "CartView" passes,
// while "_save:" on the same class does not.
bool shouldRecordSelectorEventWithSelectorString(const std::string& selector, const std::string& className) {
  return !selector.empty() && !className.empty() && !className.starts_with("_") && !selector.starts_with("_");
}

void processKeyboardNotification(const phone::Notification& notification) {
  VTScreenTracker::processKeyboardNotification(notification);
}

void recordInitialVCEvent() {
  VTScreenTracker::recordInitialVCEvent();
}

}  // namespace vistrel
