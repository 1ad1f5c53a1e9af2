/*
 * Holds the application's state, windows, background tasks and orientation, and carries lifecycle
 * changes, touches and actions to their receivers. The lifecycle drivers change state_ and post
 * the matching notifications; m_ guards the fields and is released before notifications go out or
 * expiration handlers run. sendEvent ties each new touch to a window and view, then passes the
 * event to the touched windows, while sendAction finds an object that answers a selector. Rotation
 * follows a fixed order: controllers are told, the screen and windows change, layout runs, then
 * animations and completion follow.
 */
#include "platform/uikit/UIApplication.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKeyboardManager.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {
constexpr double kBackgroundTime = 30;
// True while a layout pass is waiting on the main queue.
std::atomic<bool> g_layoutScheduled{false};
}  // namespace

UIApplication& UIApplication::sharedApplication() {
  return *shared();
}

UIApplicationRef UIApplication::shared() {
  // Allocated once and never freed, so the application can still be reached while static objects
  // are destroyed at exit.
  static auto* app = new UIApplicationRef(std::make_shared<UIApplication>());
  return *app;
}

UIApplicationState UIApplication::applicationState() const {
  std::lock_guard lock(m_);
  return state_;
}

void UIApplication::setState(UIApplicationState state) {
  std::lock_guard lock(m_);
  state_ = state;
}

void UIApplication::post(const char* name) {
  NotificationCenter::defaultCenter().post(name, shared_from_this());
}

std::vector<UIWindowRef> UIApplication::windows() const {
  std::vector<UIWindowRef> out;
  {
    std::lock_guard lock(m_);
    for (auto& [raw, weak] : windows_)
      if (auto w = weak.lock()) out.push_back(std::move(w));
  }
  // The stable sort keeps registration order within a level: windows A, B and C at levels 0, 1000
  // and 0 come out as A, C, B.
  std::stable_sort(out.begin(), out.end(),
                   [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
  return out;
}

bool UIApplication::containsWindow(const UIWindow* window) const {
  if (!window) return false;
  // Only addresses are compared and the window itself is never read, so a pointer to a destroyed
  // window may be passed; the expiry check answers false for it.
  std::lock_guard lock(m_);
  for (const auto& [raw, weak] : windows_)
    if (raw == window) return !weak.expired();
  return false;
}

void UIApplication::registerWindow(UIWindow* window) {
  std::lock_guard lock(m_);
  // Expired entries have to go first: a new window can sit at a destroyed one's address, and the
  // stale entry would make the loop below take it for registered.
  std::erase_if(windows_, [](auto& e) { return e.second.expired(); });
  for (auto& e : windows_)
    if (e.first == window) return;
  // A window not yet owned by a shared_ptr, as during its own construction, yields null here and
  // is not registered.
  auto weak = std::static_pointer_cast<UIWindow>(window->weak_from_this().lock());
  if (weak) windows_.emplace_back(window, weak);
}

UIWindowRef UIApplication::keyWindow() const {
  std::lock_guard lock(m_);
  return keyWindow_.lock();
}

void UIApplication::setKeyWindow(UIWindow* window) {
  std::lock_guard lock(m_);
  keyWindow_ = window ? std::static_pointer_cast<UIWindow>(window->weak_from_this().lock()) : nullptr;
}

UIInterfaceOrientation UIApplication::statusBarOrientation() const {
  std::lock_guard lock(m_);
  return orientation_;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
  std::lock_guard lock(m_);
  // Identifiers start at 1 and count upwards, so an ended task's number is not handed out again.
  UIBackgroundTaskIdentifier id = nextTask_++;
  backgroundTasks_[id] = std::move(handler);
  return id;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(const std::string&,
                                                                      std::function<void()> handler) {
  return beginBackgroundTaskWithExpirationHandler(std::move(handler));
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  std::lock_guard lock(m_);
  backgroundTasks_.erase(identifier);
}

std::size_t UIApplication::activeBackgroundTaskCount() const {
  std::lock_guard lock(m_);
  return backgroundTasks_.size();
}

double UIApplication::backgroundTimeRemaining() const {
  std::lock_guard lock(m_);
  // Outside the background there is no limit, expressed as the largest double. Twelve seconds into
  // the background the result is 18, and from 30 seconds on it stays 0.
  if (state_ != UIApplicationState::Background || backgroundSince_ < 0) return 1.7976931348623157e308;
  return std::max(0.0, kBackgroundTime - (Clock::shared().mediaTime() - backgroundSince_));
}

void UIApplication::finishLaunching() {
  post(UIApplicationDidFinishLaunchingNotification);
  becomeActive();
}

void UIApplication::resignActive() {
  if (applicationState() != UIApplicationState::Active) return;
  // Observers still see the Active state during this notification; becomeActive does the reverse
  // and changes the state before it posts.
  post(UIApplicationWillResignActiveNotification);
  setState(UIApplicationState::Inactive);
}

void UIApplication::becomeActive() {
  if (applicationState() == UIApplicationState::Active) return;
  setState(UIApplicationState::Active);
  post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::enterBackground() {
  if (applicationState() == UIApplicationState::Background) return;
  // An active application passes through Inactive, so observers get the resign notification before
  // the background one.
  resignActive();
  std::uint64_t gen;
  {
    std::lock_guard lock(m_);
    state_ = UIApplicationState::Background;
    backgroundSince_ = Clock::shared().mediaTime();
    // Numbers this stay in the background so that an old timer can tell it is stale. Entering at 0
    // s gives 1, leaving at 10 s gives 2 and entering again at 20 s gives 3; the timer due at 30 s
    // finds 3 instead of 1 and does nothing.
    gen = ++backgroundGeneration_;
  }
  post(UIApplicationDidEnterBackgroundNotification);
  // Background time runs out: the handlers of tasks still running are told.
  DispatchQueue::main().after(kBackgroundTime, [this, gen] {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lock(m_);
      if (backgroundGeneration_ != gen || state_ != UIApplicationState::Background) return;
      // Handlers are copied out so that one may call endBackgroundTask without changing the map
      // during the walk. Expiry does not remove a task: it counts as active until it is ended.
      for (auto& [id, h] : backgroundTasks_)
        if (h) handlers.push_back(h);
    }
    for (auto& h : handlers) h();
  });
}

void UIApplication::enterForeground() {
  if (applicationState() != UIApplicationState::Background) return;
  {
    std::lock_guard lock(m_);
    state_ = UIApplicationState::Inactive;
    backgroundSince_ = -1;
    ++backgroundGeneration_;
  }
  post(UIApplicationWillEnterForegroundNotification);
  becomeActive();
}

void UIApplication::receiveMemoryWarning() {
  post(UIApplicationDidReceiveMemoryWarningNotification);
}

void UIApplication::terminate() {
  post(UIApplicationWillTerminateNotification);
}

void UIApplication::rotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
  if (orientation == statusBarOrientation() || orientation == UIInterfaceOrientation::Unknown) return;
  auto& center = NotificationCenter::defaultCenter();
  center.post(
      UIApplicationWillChangeStatusBarOrientationNotification, shared_from_this(),
      Dictionary{{UIApplicationStatusBarOrientationUserInfoKey, static_cast<std::int64_t>(orientation)}});
  // Landscape is mirrored between the two enums: an interface in LandscapeLeft goes with a device
  // in LandscapeRight. The lookup with at() throws for an orientation that has no entry here.
  static const std::map<UIInterfaceOrientation, UIDeviceOrientation> device{
      {UIInterfaceOrientation::Portrait, UIDeviceOrientation::Portrait},
      {UIInterfaceOrientation::PortraitUpsideDown, UIDeviceOrientation::PortraitUpsideDown},
      {UIInterfaceOrientation::LandscapeLeft, UIDeviceOrientation::LandscapeRight},
      {UIInterfaceOrientation::LandscapeRight, UIDeviceOrientation::LandscapeLeft}};
  UIDevice::currentDevice().setOrientation(device.at(orientation));

  auto& screen = UIScreen::mainScreen();
  Rect old = screen.bounds();
  // Width and height trade places only between portrait and landscape: 390 by 844 becomes 844 by
  // 390, while a turn to upside down keeps the size.
  bool swaps = UIInterfaceOrientationIsLandscape(orientation) !=
               UIInterfaceOrientationIsLandscape(statusBarOrientation());
  Size size = swaps ? Size{old.size.height, old.size.width} : old.size;
  auto coordinator = std::make_shared<UIViewControllerTransitionCoordinator>(0.3);
  auto oldTraits = UITraitCollection::forScreenSize(old.size, screen.scale());
  auto traits = UITraitCollection::forScreenSize(size, screen.scale());
  auto all = windows();
  // Controllers hear of the new size while the screen, orientation_ and window frames still hold
  // the old values, so they can compare both and add to the coordinator.
  for (auto& w : all) {
    auto root = w->rootViewController();
    if (!root) continue;
    if (!traits->isEqual(*oldTraits)) root->willTransitionToTraitCollection(traits, coordinator);
    root->viewWillTransitionToSize(size, coordinator);
  }
  screen.setInterfaceOrientation(orientation);
  {
    std::lock_guard lock(m_);
    orientation_ = orientation;
  }
  // Only windows that exactly filled the old screen are resized; one with a frame of its own keeps
  // it.
  for (auto& w : all)
    if (w->frame() == old) w->setFrame(screen.bounds());
  // Layout comes before the coordinator's animations so that these find the views already arranged
  // for the new size.
  layoutAllWindows();
  coordinator->runAnimations();
  UIKeyboardManager::shared().screenDidRotate();
  center.post(
      UIApplicationDidChangeStatusBarOrientationNotification, shared_from_this(),
      Dictionary{{UIApplicationStatusBarOrientationUserInfoKey, static_cast<std::int64_t>(orientation)}});
  // The closure's copy of the coordinator keeps it alive until its completions have run.
  DispatchQueue::main().after(coordinator->transitionDuration(), [coordinator] { coordinator->complete(); });
}

UIEventRef UIApplication::touchesEvent() {
  static auto* event = new UIEventRef(std::make_shared<UIEvent>());
  return *event;
}

void UIApplication::sendEvent(const UIEventRef& event) {
  if (!event) return;
  auto all = windows();
  std::vector<UIWindowRef> touched;
  for (auto& t : event->allTouches()) {
    // A touch is hit-tested only while it has no window, so a finger that later slides elsewhere
    // stays with the window and view it began in.
    if (t->phase() == UITouchPhase::Began && !t->window()) {
      // The driver put the screen location in; find the frontmost window that takes it.
      Point screenPoint = t->locationInWindow();
      // windows() lists the lowest level first, so the walk runs backwards to try the frontmost
      // window first.
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        auto& w = *it;
        if (w->isHidden()) continue;
        Point p = w->convertPointFromScreen(screenPoint);
        auto hit = w->hitTest(p, event);
        // A window whose hit test finds nothing lets the touch fall through to the window behind
        // it.
        if (!hit) continue;
        t->setWindow(w);
        t->setView(hit);
        t->setInitialLocation(p);
        // Recognizers are gathered once, from the hit view up through its superviews; one enabled
        // after this point is not added to the touch here.
        std::vector<UIGestureRecognizerRef> recognizers;
        for (UIViewRef v = hit; v; v = v->superview())
          for (auto& g : v->gestureRecognizers())
            if (g->isEnabled()) recognizers.push_back(g);
        t->setGestureRecognizers(std::move(recognizers));
        break;
      }
    }
    // Two fingers in one window must cause one delivery, since the window receives the whole
    // event. A touch that found no window adds nothing.
    if (auto w = t->window(); w && std::find(touched.begin(), touched.end(), w) == touched.end())
      touched.push_back(w);
  }
  for (auto& w : touched) w->sendEvent(event);
}

bool UIApplication::sendAction(SEL action, const ObjectRef& target, const ObjectRef& sender,
                               const UIEventRef& event) {
  if (!action) return false;
  ObjectRef receiver = target;
  if (!receiver) {
    UIResponderRef r = UIResponder::currentFirstResponder();
    if (!r) r = std::dynamic_pointer_cast<UIResponder>(sender);
    for (; r; r = r->nextResponder())
      if (respondsToSelector(r.get(), action)) {
        receiver = r;
        break;
      }
  }
  // An explicit target that does not answer the action fails here; the responder chain is searched
  // only for a null target.
  if (!receiver || !respondsToSelector(receiver.get(), action)) return false;
  // The argument count picks the call's form: "tapped" gets nothing, "tapped:" the sender, and
  // "tapped:event:" the sender and the event.
  switch (action->argumentCount) {
    case 0:
      send<void()>(receiver.get(), action);
      break;
    case 1:
      send<void(const ObjectRef&)>(receiver.get(), action, sender);
      break;
    default:
      send<void(const ObjectRef&, const UIEventRef&)>(receiver.get(), action, sender, event);
      break;
  }
  return true;
}

void UIApplication::scheduleLayoutPass() {
  // Many requests before the pass runs collapse into one: whoever finds the flag already set
  // leaves the work to the pass that is queued.
  if (g_layoutScheduled.exchange(true)) return;
  DispatchQueue::main().async([] {
    // Cleared before the layout, so a request made during the pass queues another one instead of
    // being lost.
    g_layoutScheduled = false;
    UIApplication::sharedApplication().layoutAllWindows();
  });
}

void UIApplication::layoutAllWindows() {
  // The loop walks a copy that holds strong references, so windows may be registered or released
  // during layout without disturbing it.
  for (auto& w : windows()) w->layoutIfNeeded();
}

}  // namespace phone
