/*
 * Turns controller, first-responder and keyboard changes into events. Start marks are kept on the
 * controllers and views themselves: appearing or gaining focus stores a time, and the matching end
 * reads it, clears it and computes a duration. State shared with other trackers, such as the saved
 * responder, the keyboard frame and the first screen seen before a session, lives in the recording
 * state. Each entry point except topViewController runs its body inside VTHelper's guard.
 */
#include "src/events/trackers/VTScreenTracker.h"

#include <cmath>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/core/VTRecordingState.h"
#include "src/events/VTModelKeyboardEvent.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "Vistrel";
constexpr char kDidAppearKey[] = "__vistrel_did_appear_timestamp__";
constexpr char kResponderDateKey[] = "vistrel_responder_become_first_responder_date";
constexpr char kResponderTimestampKey[] = "vistrel_responder_become_first_responder_timestamp";
constexpr char kResponderFrameKey[] = "vistrel_responder_become_first_responder_frame";

// Containers and the toolkit's own controllers: their children are the screens.
bool isIgnoredControllerClass(const std::string& name) {
  // Names are compared exactly, so a subclass of UINavigationController with its own name is still
  // reported as a screen.
  static const std::set<std::string> names{"UITabBarController", "UINavigationController",
                                           "UIInputWindowController", "UICompatibilityInputViewController",
                                           "UIApplicationRotationFollowingController"};
  return names.count(name) > 0;
}

std::int64_t elapsedMilliseconds(const phone::Date& since) {
  // Whole microseconds first, so that 0.8 s read back as 0.79999 s still counts 800 ms.
  const double micros = std::round(phone::Clock::shared().now().timeIntervalSince(since) * 1e6);
  return static_cast<std::int64_t>(std::floor(micros / 1000));
}

// Storing an empty value clears a mark; the readers check the type, so a cleared mark counts as
// missing.
void set(const phone::Object* object, const char* key, phone::Value value) {
  phone::objc_setAssociatedObject(object, key, std::move(value), phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

}  // namespace

void VTScreenTracker::handleViewController(const phone::ObjectRef& controller, int state, bool) {
  VTHelper::guardedVoid(kClass, "handleViewController:forState:animated:", [&] {
    if (!controller) return;
    const std::string name = phone::object_getClassName(controller.get());
    if (isIgnoredControllerClass(name)) return;
    auto event = std::make_shared<VTModelVCEvent>();
    const phone::Date now = phone::Clock::shared().now();
    event->setCreationDate(now);
    event->vcClass = name;
    // The mark is set before the session check below, so a screen that appeared before the session
    // began still gets a duration when it leaves. Any state other than 0 is handled as leaving.
    if (state == 0) {
      event->type = VTModelVCEvent::Enter;
      set(controller.get(), kDidAppearKey, now);
    } else {
      event->type = VTModelVCEvent::Exit;
      const phone::Value appeared = phone::objc_getAssociatedObject(controller.get(), kDidAppearKey);
      // Without a mark from an earlier appearance the exit event is still made, but its duration
      // is not set here.
      if (appeared.isDate()) event->duration = elapsedMilliseconds(appeared.date());
      set(controller.get(), kDidAppearKey, phone::Value());
    }
    if (VTModelEventSink::shared()->hasActiveSession()) {
      event->trackEvent();
      return;
    }
    auto facade = VTRecordingState::shared();
    // With no active session only the first event is kept, at time 0; later ones are dropped while
    // it is held.
    if (facade && !facade->initialVCEvent()) {
      event->setTimestamp(0);
      facade->setInitialVCEvent(event);
    }
  });
}

phone::ObjectRef VTScreenTracker::topViewController(const phone::ObjectRef& controller) {
  if (!controller) return nullptr;
  phone::ObjectRef next;
  // Navigation and tab controllers are view controllers too, so they must be tested before the
  // general case. The search goes down until nothing follows: a tab bar holding a navigation
  // controller whose visible screen presents a sheet yields the sheet. An empty container yields
  // itself.
  if (auto nav = std::dynamic_pointer_cast<phone::UINavigationController>(controller))
    next = nav->visibleViewController();
  else if (auto tab = std::dynamic_pointer_cast<phone::UITabBarController>(controller))
    next = tab->selectedViewController();
  else if (auto vc = std::dynamic_pointer_cast<phone::UIViewController>(controller))
    next = vc->presentedViewController();
  return next ? topViewController(next) : controller;
}

void VTScreenTracker::recordInitialVCEvent() {
  VTHelper::guardedVoid(kClass, "recordInitialVCEvent", [&] {
    if (!VTModelEventSink::shared()->hasActiveSession()) return;
    auto window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow());
    phone::ObjectRef root = window ? window->rootViewController() : nullptr;
    if (!root) return;
    auto enter = [](const phone::ObjectRef& controller) {
      auto event = std::make_shared<VTModelVCEvent>();
      const phone::Date now = phone::Clock::shared().now();
      // The event is placed at the very start of the recording. The mark stored below lets the
      // later exit of this controller compute its duration.
      event->setTimestamp(0);
      event->setCreationDate(now);
      event->vcClass = phone::object_getClassName(controller.get());
      event->type = VTModelVCEvent::Enter;
      set(controller.get(), kDidAppearKey, now);
      event->trackEvent();
    };
    enter(root);
    phone::ObjectRef top = topViewController(root);
    // The root is reported first, containers included, then the screen on top of it. A root with
    // nothing above it is its own top and is reported once.
    if (top && top != root) enter(top);
  });
}

void VTScreenTracker::processFirstResponder(const phone::ObjectRef& view, bool becomeFirstResponder) {
  VTHelper::guardedVoid(kClass, "processFirstResponder:becomeFirstResponder:", [&] {
    if (!view) return;
    auto facade = VTRecordingState::shared();
    if (facade) {
      if (becomeFirstResponder)
        facade->setSavedFirstResponderView(view);
      else if (facade->savedFirstResponderView() == view)
        facade->setSavedFirstResponderView(nullptr);
    }
    const std::string name = phone::object_getClassName(view.get());
    phone::ObjectRef vc = VTHelper::parentViewControllerForView(view);
    // A view without a parent controller is reported under its own class name, with an empty
    // hierarchy.
    const std::string vcClass = vc ? phone::object_getClassName(vc.get()) : name;
    const std::vector<std::string> hierarchy =
        VTHelper::vcClassHierarchyForViewController(vc).value_or(std::vector<std::string>());
    auto session = VTTrackingSession::active();
    const phone::Date now = phone::Clock::shared().now();
    if (becomeFirstResponder) {
      // The same session time goes into the click event and the mark, so the later focus event
      // starts at exactly the moment of the click.
      const std::int64_t time = VTModelEventSink::shared()->currentSessionTimeMiliseconds();
      set(view.get(), kResponderDateKey, now);
      set(view.get(), kResponderTimestampKey, time);
      set(view.get(), kResponderFrameKey,
          phone::valueWithRect(session ? session->scaledViewFrame(view) : phone::Rect::null()));
      auto event = std::make_shared<VTModelSelectorEvent>();
      event->type = VTModelSelectorEventTypeClick;
      event->setCreationDate(now);
      event->setTimestamp(time);
      event->vcClass = vcClass;
      event->vcClassHierarchy = hierarchy;
      event->selectorName = name;
      event->instanceClass = name;
      event->trackEvent();
      return;
    }
    const phone::Value date = phone::objc_getAssociatedObject(view.get(), kResponderDateKey);
    const phone::Value time = phone::objc_getAssociatedObject(view.get(), kResponderTimestampKey);
    const std::optional<phone::Rect> frame =
        phone::rectFromValue(phone::objc_getAssociatedObject(view.get(), kResponderFrameKey));
    // The marks are cleared before they are checked, so a second resign without a new start cannot
    // produce another focus event.
    for (const char* key : {kResponderDateKey, kResponderTimestampKey, kResponderFrameKey})
      set(view.get(), key, phone::Value());
    // A null frame was stored if no tracking session was active at the start, and such a focus is
    // dropped. So is one that ends after the session has closed.
    if (!date.isDate() || !time.isNumber() || !frame || frame->isNull() ||
        !VTModelEventSink::shared()->hasActiveSession())
      return;
    auto event = std::make_shared<VTModelFocusEvent>();
    event->type = VTModelSelectorEventTypeFocus;
    event->setCreationDate(now);
    // The time stamp is the start of the focus, while the creation date above is its end; the
    // duration links the two.
    event->setTimestamp(static_cast<std::int32_t>(time.integerValue()));
    event->vcClass = vcClass;
    event->vcClassHierarchy = hierarchy;
    event->selectorName = name;
    event->instanceClass = name;
    event->duration = elapsedMilliseconds(date.date());
    event->trackEvent();
  });
}

void VTScreenTracker::processKeyboardNotification(const phone::Notification& notification) {
  VTHelper::guardedVoid(kClass, "processKeyboardNotification:", [&] {
    auto facade = VTRecordingState::shared();
    if (!facade) return;
    const phone::Rect end =
        phone::rectFromValue(notification.userInfo.get(phone::UIKeyboardFrameEndUserInfoKey))
            .value_or(phone::Rect());
    if (notification.name == phone::UIKeyboardWillShowNotification) {
      // processKeyboardEvent ignores calls while the flag is off, so showing must set it first and
      // hiding must clear it last. With the order reversed, the event would be lost.
      facade->setIsKeyboardShown(true);
      processKeyboardEvent("show", end);
    } else if (notification.name == phone::UIKeyboardWillHideNotification) {
      // The empty rectangle also resets the stored frame, so the next show counts as a change even
      // at the same place.
      processKeyboardEvent("hide", phone::Rect());
      facade->setIsKeyboardShown(false);
    } else if (notification.name == phone::UIKeyboardDidChangeFrameNotification) {
      processKeyboardEvent("change", end);
    }
  });
}

void VTScreenTracker::processKeyboardEvent(const std::string& type, phone::Rect rect) {
  VTHelper::guardedVoid(kClass, "processKeyboardEvent:rect:", [&] {
    auto facade = VTRecordingState::shared();
    if (!facade || !facade->isKeyboardShown()) return;
    const phone::Rect current = facade->currentKeyboardFrame();
    // Repeats are dropped: a did-change notification with the frame already reported by will-show
    // makes no second event.
    if (rect.origin == current.origin && rect.size == current.size) return;
    // The stored frame stays in points, as the touch tracker compares it with touch locations in
    // the window.
    facade->setCurrentKeyboardFrame(rect);
    auto session = VTTrackingSession::active();
    const double scale = session ? session->videoScaleRatio() : 0;
    // Edges are rounded outwards so the scaled frame covers the whole keyboard. At scale 0.5, x 0,
    // y 501, width 375 and height 291 become 0, 250, 188 and 146. Without a session the scale is 0
    // and so is the frame.
    const double x0 = std::floor(rect.minX() * scale), y0 = std::floor(rect.minY() * scale);
    const double x1 = std::ceil(rect.maxX() * scale), y1 = std::ceil(rect.maxY() * scale);
    auto event = std::make_shared<VTModelKeyboardEvent>();
    event->type = type;
    event->frame = phone::Rect(x0, y0, x1 - x0, y1 - y0);
    event->trackEvent();
  });
}

}  // namespace vistrel
