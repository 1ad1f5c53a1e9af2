/*
 * Follows gesture recognizers from the touches that carry them and publishes gesture events while
 * they run. handleTouches keeps the list of active touches and observes the "state" of each
 * suitable recognizer. State changes and a display link both lead to handleGestureRecognizerState,
 * which limits how often an unfinished gesture is published and always lets a final state through.
 * An observation ends with the final state, or on a tick that finds no active touch carrying the
 * recognizer. All of this shares one unlocked state, so every entry point belongs on the main
 * thread.
 */
#include "src/events/gestures/VTGestureHandler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UIScreenEdgePanGestureRecognizer.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "src/core/VTHelper.h"
#include "src/events/gestures/VTGestureGeometry.h"
#include "src/events/gestures/VTGestureRecognizerAdditions.h"
#include "src/events/gestures/VTModelGestureEvent.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTGestureHandler";
// Polling is needed because a gesture can move on while its state value stays the same. 20 ticks
// give a look every 0.05 seconds.
constexpr int kTicksPerSecond = 20;
// In seconds, so at 20 ticks a second about six ticks pass between two updates of one gesture.
constexpr double kMinimumUpdateInterval = 0.3;
// Compared with dx * dx + dy * dy, which saves the square root: 20 * 20 = 400.
constexpr double kMinimumSquaredDistance = 400;  // 20 video pixels
// In radians, about 17 degrees.
constexpr double kMinimumVelocityTurn = 0.3;
// In radians, about 6 degrees.
constexpr double kMinimumRotationChange = 0.1;

// Only its address is used, as a context value that no other observer registration shares by
// accident.
char gObserverContext;

using phone::UIGestureRecognizerState;

// Process-wide state, touched on the main thread only.
struct HandlerState {
  std::shared_ptr<VTGestureHandler> sharedObserver;
  std::vector<phone::UITouchRef> touches;
  // Held so that an observation can always be removed from a live object.
  std::vector<phone::UIGestureRecognizerRef> observedRecognizers;
  // The last event published for each recognizer, the baseline that later changes are measured
  // against.
  std::unordered_map<VTGestureRecognizerKey, VTModelGestureEventRef> observedRecognizerValues;
  std::vector<phone::Class*> observableGestureClasses;
  // Matched as prefixes of the runtime class name, not as whole names.
  std::vector<std::string> nonObservableClassNames;
  phone::CADisplayLinkRef gestureHandlerDisplayLink;
};

HandlerState& state() {
  static auto* s = new HandlerState;
  return *s;
}

void initializeOnce() {
  static const bool initialized = [] {
    HandlerState& s = state();
    // Must exist before the display link is created, since it is the link's target.
    s.sharedObserver = std::make_shared<VTGestureHandler>();
    s.observableGestureClasses = {
        phone::UITapGestureRecognizer::runtimeClass(),
        phone::UILongPressGestureRecognizer::runtimeClass(),
        phone::UISwipeGestureRecognizer::runtimeClass(),
        phone::UIPanGestureRecognizer::runtimeClass(),
        phone::UIScreenEdgePanGestureRecognizer::runtimeClass(),
        phone::UIRotationGestureRecognizer::runtimeClass(),
        phone::UIPinchGestureRecognizer::runtimeClass(),
    };
    // Keeps out the scroll view's own recognizers, such as UIScrollViewPanGestureRecognizer, which
    // would pass the kind test as a pan.
    s.nonObservableClassNames = {"UIScrollView"};
    s.gestureHandlerDisplayLink = phone::CADisplayLink::displayLinkWithTarget(
        s.sharedObserver, phone::sel_registerName("displayLinkTick:"));
    s.gestureHandlerDisplayLink->setPreferredFramesPerSecond(kTicksPerSecond);
    // The common modes keep the ticks coming while the run loop is tracking touches, as it does
    // during scrolling.
    s.gestureHandlerDisplayLink->addToRunLoop(phone::RunLoop::main(), "kCFRunLoopCommonModes");
    return true;
  }();
  (void)initialized;
}

bool contains(const std::vector<phone::UIGestureRecognizerRef>& list, const phone::UIGestureRecognizer* g) {
  return std::any_of(list.begin(), list.end(), [g](const auto& r) { return r.get() == g; });
}

bool carriedByActiveTouch(const phone::UIGestureRecognizer* g) {
  for (const auto& t : state().touches)
    if (contains(t->gestureRecognizers(), g)) return true;
  return false;
}

template <class T>
bool isKind(const phone::UIGestureRecognizer& g) {
  return phone::isKindOfClass(&g, T::runtimeClass());
}

// The angle of a direction as it has always been measured here: atan2(x, y).
double angleOf(phone::Point v) {
  // (0, 1) gives 0 and (1, 0) gives pi/2. Swapping the arguments mirrors the angles but leaves the
  // turn between two directions unchanged. A zero vector also gives 0.
  return std::atan2(v.x, v.y);
}

// The turn between two directions, the short way round.
double turnBetween(double a, double b) {
  // For 3.0 and -3.0 the plain difference is 6.0, more than pi, so the result is 2 * pi - 6.0,
  // about 0.28.
  double d = std::fmod(std::fabs(a - b), 2 * std::numbers::pi);
  return d > std::numbers::pi ? 2 * std::numbers::pi - d : d;
}

// Any one passing test is enough. The comparison is with the last published event, not the last
// tick, so a slow drift adds up until it counts.
bool changedEnough(const phone::UIGestureRecognizer& g, const VTModelGestureEvent& previous) {
  phone::Point l = VTGestureGeometry::locationInWindow(g);
  double dx = l.x - previous.locationInWindow.x, dy = l.y - previous.locationInWindow.y;
  // Strictly greater: a move of (12, 16) gives exactly 400 and does not count, while (13, 16)
  // gives 425 and does.
  if (dx * dx + dy * dy > kMinimumSquaredDistance) return true;

  // Screen-edge pans are a subclass of pans and take this branch too.
  if (isKind<phone::UIPanGestureRecognizer>(g)) {
    phone::Point v =
        VTGestureGeometry::velocityInWindow(static_cast<const phone::UIPanGestureRecognizer&>(g));
    phone::Point p = previous.velocityVector;
    if (turnBetween(angleOf(v), angleOf(p)) > kMinimumVelocityTurn) return true;
    // Coming to rest after moving right or down.
    if (v.x == 0 && v.y == 0 && (p.x > 0 || (p.x <= 0 && p.y > 0))) return true;
  }
  if (isKind<phone::UIPinchGestureRecognizer>(g)) {
    double scale = static_cast<const phone::UIPinchGestureRecognizer&>(g).scale();
    // Relative to the last scale: from 2.0 the change must exceed 0.2, so 2.1 is held back and 2.3
    // is published.
    if (std::fabs(scale - previous.scale) > std::fabs(previous.scale) / 10) return true;
  }
  if (isKind<phone::UIRotationGestureRecognizer>(g)) {
    double rotation = static_cast<const phone::UIRotationGestureRecognizer&>(g).rotation();
    if (std::fabs(rotation - previous.rotation) > kMinimumRotationChange) return true;
    // Reaching or leaving exactly zero counts however small the step, such as 0.05 to 0.
    if ((rotation == 0) != (previous.rotation == 0)) return true;
  }
  return false;
}

}  // namespace

void* const VTGestureRecognizerObserverContext = &gObserverContext;

void VTGestureHandler::registerMethods(phone::Class& cls) {
  // The name must match the selector given to the display link in initializeOnce, or the ticks
  // find no method.
  cls.addMethod<&VTGestureHandler::displayLinkTick>("displayLinkTick:");
}

std::shared_ptr<VTGestureHandler> VTGestureHandler::sharedObserver() {
  initializeOnce();
  return state().sharedObserver;
}

// Subclasses of the listed kinds pass as well, so the name test comes second to take out the
// excluded ones.
bool VTGestureHandler::isObservable(const phone::UIGestureRecognizer& g) {
  initializeOnce();
  const HandlerState& s = state();
  bool supported = std::any_of(s.observableGestureClasses.begin(), s.observableGestureClasses.end(),
                               [&](const phone::Class* cls) { return phone::isKindOfClass(&g, cls); });
  if (!supported) return false;
  std::string name = phone::object_getClassName(&g);
  return std::none_of(s.nonObservableClassNames.begin(), s.nonObservableClassNames.end(),
                      [&](const std::string& prefix) { return name.starts_with(prefix); });
}

bool VTGestureHandler::isObserved(const phone::UIGestureRecognizer& g) {
  return contains(state().observedRecognizers, &g);
}

std::size_t VTGestureHandler::observedRecognizerCount() {
  return state().observedRecognizers.size();
}

std::size_t VTGestureHandler::activeTouchCount() {
  return state().touches.size();
}

void VTGestureHandler::handleTouches(const std::vector<phone::UITouchRef>& touches) {
  VTHelper::guardedVoid(kClass, "handleTouches:", [&] {
    initializeOnce();
    HandlerState& s = state();
    for (const auto& t : touches) {
      if (!t) continue;
      auto known = std::find(s.touches.begin(), s.touches.end(), t);
      switch (t->phase()) {
        case phone::UITouchPhase::Began:
          // A touch enters the list only at its beginning, and a repeated report does not add it
          // twice.
          if (known == s.touches.end()) s.touches.push_back(t);
          break;
        case phone::UITouchPhase::Ended:
        case phone::UITouchPhase::Cancelled:
          if (known != s.touches.end()) s.touches.erase(known);
          break;
        default:
          break;
      }
      // Looked at in every phase, so a recognizer that joins a touch later is still picked up.
      for (const auto& g : t->gestureRecognizers()) {
        if (!g || !isObservable(*g) || isObserved(*g)) continue;
        // Listed first: the initial observation may already publish and finish.
        s.observedRecognizers.push_back(g);
        // The initial option calls back during this very call, so a gesture already under way is
        // published at once. The prior option adds a call before each change.
        phone::addObserver(*g, *s.sharedObserver, "state",
                           phone::NSKeyValueObservingOptionNew | phone::NSKeyValueObservingOptionOld |
                               phone::NSKeyValueObservingOptionInitial |
                               phone::NSKeyValueObservingOptionPrior,
                           VTGestureRecognizerObserverContext);
      }
    }
  });
}

std::vector<phone::UITouchRef> VTGestureHandler::touchesForGestureRecognizer(
    const phone::UIGestureRecognizer& g) {
  std::vector<phone::UITouchRef> out;
  for (const auto& t : state().touches)
    if (contains(t->gestureRecognizers(), &g)) out.push_back(t);
  return out;
}

void VTGestureHandler::observeValueForKeyPath(const std::string&, phone::Object* object,
                                              const phone::Dictionary&, void* context) {
  // Ignores notifications from registrations made with another context.
  if (context != VTGestureRecognizerObserverContext) return;
  VTHelper::guardedVoid(kClass, "observeValueForKeyPath:ofObject:change:context:", [&] {
    if (auto* g = dynamic_cast<phone::UIGestureRecognizer*>(object)) handleGestureRecognizerState(*g);
  });
}

void VTGestureHandler::displayLinkTick(phone::CADisplayLink*) {
  VTHelper::guardedVoid(kClass, "displayLinkTick:", [&] {
    HandlerState& s = state();
    if (s.observedRecognizers.empty()) return;
    // Iterates over a copy, because handling a gesture may finish it and erase it from the list;
    // isObserved is asked again for the same reason.
    auto observed = s.observedRecognizers;
    for (const auto& g : observed) {
      auto st = g->state();
      if ((st == UIGestureRecognizerState::Began || st == UIGestureRecognizerState::Changed) &&
          isObserved(*g))
        handleGestureRecognizerState(*g);
    }
    // A touch whose end never reached us is not active any more.
    std::erase_if(s.touches, [](const phone::UITouchRef& t) {
      return t->phase() == phone::UITouchPhase::Ended || t->phase() == phone::UITouchPhase::Cancelled;
    });
    // Collected first, since stopObserving changes the list being walked. The ended touches must
    // already be gone, or their recognizers would still seem carried.
    std::vector<phone::UIGestureRecognizerRef> abandoned;
    for (const auto& g : s.observedRecognizers)
      if (!carriedByActiveTouch(g.get())) abandoned.push_back(g);
    for (const auto& g : abandoned) stopObserving(*g);
  });
}

void VTGestureHandler::handleGestureRecognizerState(phone::UIGestureRecognizer& g) {
  VTHelper::guardedVoid(kClass, "handleGestureRecognizerState", [&] {
    auto st = g.state();
    bool isFinal = st == UIGestureRecognizerState::Ended || st == UIGestureRecognizerState::Cancelled;
    bool inProgress = st == UIGestureRecognizerState::Began || st == UIGestureRecognizerState::Changed;
    // Possible and failed states publish nothing; such a recognizer stays observed until a tick
    // finds no active touch for it.
    if (!isFinal && !inProgress) return;

    HandlerState& s = state();
    auto found = s.observedRecognizerValues.find(vtKey(g));
    // The first update and the final one skip both limits, so even a very short gesture is
    // reported.
    if (!isFinal && found != s.observedRecognizerValues.end()) {
      const VTModelGestureEvent& previous = *found->second;
      // With the last update at 5.0, a call at 5.25 stops here and one at 5.35 goes on to the
      // change test.
      if (phone::CACurrentMediaTime() - previous.lastPublishedUpdate < kMinimumUpdateInterval) return;
      if (!changedEnough(g, previous)) return;
    }

    auto event = VTModelGestureEvent::gestureValuesFrom(g);
    event->isFinal = isFinal;
    s.observedRecognizerValues[vtKey(g)] = event;
    event->trackEvent();
    // Comes last because it also erases the baseline stored above.
    if (isFinal) stopObserving(g);
  });
}

void VTGestureHandler::stopObserving(phone::UIGestureRecognizer& g) {
  VTHelper::guardedVoid(kClass, "stopObserving", [&] {
    HandlerState& s = state();
    // Dropped even when unobserved, so that no later recognizer at this address inherits it.
    s.observedRecognizerValues.erase(vtKey(g));
    auto it = std::find_if(s.observedRecognizers.begin(), s.observedRecognizers.end(),
                           [&](const auto& r) { return r.get() == &g; });
    if (it == s.observedRecognizers.end()) return;
    // Taken before the erase, which may drop the last other reference while g is still in use
    // below.
    phone::UIGestureRecognizerRef held = *it;
    s.observedRecognizers.erase(it);
    try {
      phone::removeObserver(g, *s.sharedObserver, "state", VTGestureRecognizerObserverContext);
    } catch (...) {
      // Already gone with its object: nothing left to remove.
    }
    // We may be inside the recognizer's own state change: let it finish before our reference goes.
    phone::DispatchQueue::main().async([held] {});
  });
}

}  // namespace vistrel
