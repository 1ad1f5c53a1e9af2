/*
 * Turns control actions, row and item selections, bar button taps and alert choices into click
 * events with a controller or delegate class, its hierarchy, a selector name, the sender's class
 * and a frame in video pixels. The handlers gather these values from their own arguments and end
 * in recordClick, which builds the event and hands it to the session. They give up early without
 * an active session; for alerts recordSelectorEvent makes that check. handleAlertAction reads what
 * rememberAlert stored, so that call has to come first.
 */
#include "src/events/hooks/VTActionEvents.h"

#include <algorithm>
#include <array>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/core/VTRecordingState.h"
#include "src/core/VTWindowGeometry.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTSharedName.h"
#include "src/events/trackers/VTTouchTracker.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "Vistrel";

// Holds the latest alert only. The references are strong, so the presenter and the alert stay
// alive until the next rememberAlert replaces them.
struct AlertBookkeeping {
  phone::ObjectRef presenter;
  phone::ObjectRef alert;
};

// Allocated once and never deleted, so it stays usable while other statics are destroyed at exit.
AlertBookkeeping& alerts() {
  static auto* a = new AlertBookkeeping();
  return *a;
}

// The run time keeps class names for the process: events borrow them.
VTSharedName classNameOf(const phone::ObjectRef& object) {
  // No object gives an empty name; an object without a run-time class gives the text "nil".
  if (!object) return {};
  const phone::Class* cls = phone::object_getClass(object.get());
  return cls ? VTSharedName::borrowing(cls->name()) : VTSharedName("nil");
}

// A controller hierarchy is named by the types and run-time classes up its parent chain: the names are
// made once per chain and shared by every event of that screen.
VTSharedNames hierarchyOfController(const phone::UIViewController* vc, const phone::ObjectRef& controller) {
  // A delegate or target that is not a controller arrives here as null and gets an empty
  // hierarchy.
  if (!vc) return {};
  struct Level {
    const std::type_info* type = nullptr;
    const phone::Class* cls = nullptr;
    bool operator==(const Level&) const = default;
  };
  constexpr std::size_t kMaxDepth = 8;
  struct Chain {
    std::array<Level, kMaxDepth> levels{};
    std::size_t depth = 0;
    bool operator==(const Chain& o) const {
      // Only the filled levels are compared, and the depth must match first, so a chain never
      // equals a longer one that starts the same way.
      return depth == o.depth && std::equal(levels.begin(), levels.begin() + depth, o.levels.begin());
    }
  };
  Chain chain;
  // Both the C++ type and the run-time class go into the key, so controllers that differ in just
  // one of them do not share an entry.
  chain.levels[chain.depth++] = Level{&typeid(*vc), phone::object_getClass(vc)};
  bool cacheable = true;
  for (auto parent = vc->parentViewController(); parent; parent = parent->parentViewController()) {
    // A chain of eight controllers still fits; a ninth stops the walk. Such a chain must not be
    // cached, because its cut-off key would match other chains that differ only further up.
    if (chain.depth == kMaxDepth) {
      cacheable = false;
      break;
    }
    chain.levels[chain.depth++] = Level{&typeid(*parent), phone::object_getClass(parent.get())};
  }
  // Walks the real hierarchy and makes the strings, which is the cost the cache avoids. No result
  // from the helper becomes an empty list.
  auto names = [&] {
    return VTSharedNames(
        VTHelper::vcClassHierarchyForViewController(controller).value_or(std::vector<std::string>()));
  };
  if (!cacheable) return names();
  constexpr std::size_t kCachedChains = 16;
  struct Cache {
    std::vector<std::pair<Chain, VTSharedNames>> entries;
    std::size_t next = 0;
  };
  // One cache per thread, so no lock is needed. It stores type and class pointers and names, not
  // controllers, and keeps none of them alive.
  thread_local Cache cache;
  for (const auto& [known, value] : cache.entries)
    if (known == chain) return value;
  VTSharedNames made = names();
  if (cache.entries.size() < kCachedChains) {
    cache.entries.emplace_back(chain, made);
  } else {
    // Once 16 chains are stored the slots are overwritten in turn: the 17th chain replaces slot 0,
    // the 18th slot 1, and after slot 15 it starts at 0 again.
    cache.entries[cache.next] = {chain, made};
    cache.next = (cache.next + 1) % kCachedChains;
  }
  return made;
}

VTSharedNames hierarchyOf(const phone::ObjectRef& controller) {
  return hierarchyOfController(dynamic_cast<const phone::UIViewController*>(controller.get()), controller);
}

// The view must not be null; callers pass one only after their cast has succeeded.
phone::Rect toMainWindow(const phone::UIView* view, phone::Rect rect) {
  auto window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow());
  return view->convertRectToView(rect, window.get());
}

// What trackRecordingAndAnalyticsEvent does, into the session the event took its time from.
void trackInSession(std::shared_ptr<VTModelSelectorEvent> event, VTSession& session, VTModelEventSink& sink) {
  // Catches here so that a failure is reported under the event's own class and method, not under
  // recordClick's.
  try {
    // This path does not go through trackEvent, so the sink's filter on event types has to be
    // asked here.
    if (!sink.shouldTrackEventType(event->eventType())) return;
    session.trackEventInBothLists(std::move(event));
  } catch (...) {
    VTHelper::handleException(std::current_exception(), "VTModelSelectorEvent",
                              "trackRecordingAndAnalyticsEvent");
  }
}

// The names move into the event: a hook's own strings are not copied again. The caller found a session.
void recordClick(VTSharedName vcClass, VTSharedNames vcHierarchy, VTSharedName selectorName,
                 VTSharedName instanceClass, phone::Rect frame) {
  VTHelper::guardedVoid(
      kClass,
      "recordSelectorEventWithVCClass:vcHierarchy:selectorName:instanceClass:metadata:viewFrame:", [&] {
        // Tested before anything is moved or built: a click without a selector name makes no
        // event.
        if (selectorName.empty()) return;
        VTModelEventSink* sink = VTModelEventSink::shared();
        // One lookup of the session gives the event its time and scale and takes it, unless tests put a
        // sink or a trackers' session of their own in.
        std::shared_ptr<VTSession> session =
            VTTrackingSession::hasProvider() ? nullptr : sink->sessionForEvents();
        double scale = 0;
        std::shared_ptr<VTModelSelectorEvent> event;
        // With a session, the time, the scale and the tracking all use the same one, even if the
        // sink's current session changes meanwhile. session is null when a provider is installed
        // or when the sink has none; the event then takes its time by itself and is tracked
        // through trackEvent.
        if (session) {
          scale = session->videoScaleRatio();
          event = std::make_shared<VTModelSelectorEvent>(
              VTModelEvent::AtSessionTime{session->currentSessionTimeMiliseconds()});
        } else {
          scale = VTTrackingSession::videoScaleRatio();
          event = std::make_shared<VTModelSelectorEvent>();
        }
        event->type = VTModelSelectorEventTypeClick;
        event->vcClass = std::move(vcClass);
        event->vcClassHierarchy = std::move(vcHierarchy);
        event->selectorName = std::move(selectorName);
        event->instanceClass = std::move(instanceClass);
        // A null rectangle becomes an empty one, since its infinite origin would stay infinite
        // after scaling. Otherwise all four numbers are scaled: with 0.5, a frame at (20, 100) of
        // 200 by 44 becomes (10, 50) of 100 by 22.
        event->viewFrame = frame.isNull() ? phone::Rect()
                                          : phone::Rect(frame.origin.x * scale, frame.origin.y * scale,
                                                        frame.size.width * scale, frame.size.height * scale);
        if (session) {
          trackInSession(std::move(event), *session, *sink);
        } else {
          event->trackEvent();
        }
      });
}

}  // namespace

void VTActionEvents::recordSelectorEvent(const std::string& vcClass,
                                         const std::vector<std::string>& vcHierarchy,
                                         const std::string& selectorName, const std::string& instanceClass,
                                         phone::Rect frame) {
  VTHelper::guardedVoid(
      kClass,
      "recordSelectorEventWithVCClass:vcHierarchy:selectorName:instanceClass:metadata:viewFrame:", [&] {
        // Nothing would be recorded: copy nothing.
        if (selectorName.empty() || !VTModelEventSink::shared()->hasActiveSession()) return;
        recordClick(vcClass, vcHierarchy, selectorName, instanceClass, frame);
      });
}

void VTActionEvents::handleControlAction(const phone::ObjectRef& control, phone::SEL action,
                                         const phone::UIEventRef& event) {
  VTHelper::guardedVoid(kClass, "handleControlAction:selector:event:", [&] {
    // Nothing would be recorded: skip the lookups.
    if (!VTModelEventSink::shared()->hasActiveSession()) return;
    // Only the first touch is looked at. An action sent while that finger is still down or moving
    // is dropped, so a press counts on release; an action without an event or touches passes.
    if (event && !event->allTouches().empty()) {
      const phone::UITouchRef& touch = event->allTouches().front();
      if (touch && touch->phase() != phone::UITouchPhase::Ended) return;
    }
    // Selector names are interned for the process: the event borrows this one.
    VTSharedName selectorName = action ? VTSharedName::borrowing(action->name) : VTSharedName();
    VTSharedName instanceClass = classNameOf(control);
    if (selectorName.empty() || !shouldRecordSelectorEventWithSelectorString(selectorName, instanceClass))
      return;
    phone::ObjectRef vc;
    const phone::UIViewController* controller = nullptr;
    phone::Rect frame;
    if (const auto* view = dynamic_cast<const phone::UIView*>(control.get())) {
      // The controller and the frame in one walk under one hold of the tree lock.
      const std::shared_ptr<phone::UIWindow> mainWindow = VTHelper::mainUIWindow();
      phone::UIView::ResponderContext context = view->responderContext(mainWindow.get());
      // The raw pointer is taken before the move and stays valid because vc then owns the
      // controller. It spares hierarchyOfController a second cast.
      controller = context.viewController.get();
      vc = std::move(context.viewController);
      frame = context.frameInWindow;
    } else {
      // A sender that is not a view takes the slower way, with separate lookups for controller and
      // frame.
      vc = VTHelper::parentViewControllerForView(control);
      controller = dynamic_cast<const phone::UIViewController*>(vc.get());
      frame = globalFrameForView(control);
    }
    // Without a controller the click is still recorded, with an empty class and hierarchy.
    recordClick(classNameOf(vc), hierarchyOfController(controller, vc), std::move(selectorName),
                std::move(instanceClass), frame);
  });
}

void VTActionEvents::handleTableViewDelegateEvent(const phone::ObjectRef& delegate,
                                                  const phone::ObjectRef& tableView,
                                                  const phone::NSIndexPath& indexPath) {
  VTHelper::guardedVoid(kClass, "handleTableViewDelegateEvent:tableView:indexPath:", [&] {
    // Nothing would be recorded: skip the lookups.
    if (!VTModelEventSink::shared()->hasActiveSession()) return;
    const std::string selectorName = "tableView:didSelectRowAtIndexPath:";
    const std::string instanceClass = classNameOf(tableView);
    if (!shouldRecordSelectorEventWithSelectorString(selectorName, instanceClass)) return;
    // Stays empty if the sender is not a table. The row's rectangle is in the table's own
    // coordinates, so it is converted to the main window before recordClick scales it.
    phone::Rect frame;
    if (auto table = std::dynamic_pointer_cast<phone::UITableView>(tableView))
      frame = toMainWindow(table.get(), table->rectForRowAtIndexPath(indexPath));
    // The delegate takes the controller's place: its class is recorded even if it is no
    // controller, and only its hierarchy is then empty.
    recordClick(classNameOf(delegate), hierarchyOf(delegate), selectorName, instanceClass, frame);
  });
}

void VTActionEvents::handleCollectionViewDelegate(const phone::ObjectRef& delegate, phone::SEL selector,
                                                  const phone::ObjectRef& collectionView,
                                                  const phone::NSIndexPath& indexPath) {
  VTHelper::guardedVoid(kClass, "handleCollectionViewDelegate:selector:collectionView:indexPath:", [&] {
    // Nothing would be recorded: skip the lookups.
    if (!VTModelEventSink::shared()->hasActiveSession()) return;
    // The selector comes from the caller here, unlike in the table handler, where it is fixed. No
    // selector gives an empty name, for which recordClick makes no event.
    const std::string selectorName = selector ? phone::sel_getName(selector) : "";
    const std::string instanceClass = classNameOf(collectionView);
    if (!shouldRecordSelectorEventWithSelectorString(selectorName, instanceClass)) return;
    // Stays empty when the sender is not a collection view or its layout has no attributes for the
    // item.
    phone::Rect frame;
    if (auto collection = std::dynamic_pointer_cast<phone::UICollectionView>(collectionView))
      if (auto attributes = collection->layoutAttributesForItemAtIndexPath(indexPath))
        frame = toMainWindow(collection.get(), attributes->frame);
    recordClick(classNameOf(delegate), hierarchyOf(delegate), selectorName, instanceClass, frame);
  });
}

void VTActionEvents::handleBarButtonAction(const phone::ObjectRef& sender, const phone::ObjectRef& target,
                                           phone::SEL action) {
  VTHelper::guardedVoid(kClass, "handleBarButtonAction:target:action:", [&] {
    // Nothing would be recorded: skip the lookups.
    if (!VTModelEventSink::shared()->hasActiveSession()) return;
    const std::string instanceClass = sender ? classNameOf(sender).str() : std::string("UIBarButtonItem");
    const std::string selectorName = action ? phone::sel_getName(action) : "";
    if (!shouldRecordSelectorEventWithSelectorString(selectorName, instanceClass)) return;
    // A bar button item is not a view and has no frame, so the frame of the last touched view
    // stands in. The touch tracker must have seen the tap before this runs.
    recordClick(classNameOf(target), hierarchyOf(target), selectorName, instanceClass,
                VTTouchTracker::lastTouchViewFrame());
  });
}

void VTActionEvents::rememberAlert(const phone::ObjectRef& presenter, const phone::ObjectRef& alert) {
  alerts().presenter = presenter;
  alerts().alert = alert;
}

void VTActionEvents::handleAlertAction(const phone::ObjectRef& action) {
  VTHelper::guardedVoid(kClass, "alertActionHandler", [&] {
    AlertBookkeeping& a = alerts();
    auto alert = std::dynamic_pointer_cast<phone::UIAlertController>(a.alert);
    // Stays -1 when no alert controller is remembered or the action is not among its actions.
    std::int64_t index = -1;
    if (alert)
      for (std::size_t i = 0; i < alert->actions().size(); ++i)
        if (alert->actions()[i] == action) index = static_cast<std::int64_t>(i);
    // Starts with the presenter's own class, followed by the names of its controller chain;
    // without a presenter the list is empty.
    std::vector<std::string> hierarchy;
    if (a.presenter) {
      hierarchy.push_back(classNameOf(a.presenter));
      for (auto& name : hierarchyOf(a.presenter)) hierarchy.push_back(name);
    }
    // The button's position takes the place of a selector name: the second of two buttons is
    // recorded as "[1]", an unmatched one as "[-1]". No frame is looked up, so an empty one is
    // passed.
    recordSelectorEvent(classNameOf(a.alert), hierarchy, "[" + std::to_string(index) + "]",
                        classNameOf(action), phone::Rect());
  });
}

}  // namespace vistrel
