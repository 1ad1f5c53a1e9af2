#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Selector.h"
#include "platform/uikit/UIResponder.h"

namespace phone {

class UIApplication;
using UIApplicationRef = std::shared_ptr<UIApplication>;

// The running application: its state and lifecycle notifications, its windows and key window, the
// status-bar orientation, background tasks and event delivery. The lifecycle and rotation drivers
// (finishLaunching, enterBackground, rotateToInterfaceOrientation, ...) are what the system does to an
// application; a host's launch code, tests and the scripted user call them.
class UIApplication : public UIResponder {
  VT_RUNTIME_CLASS(UIApplication, UIResponder)
 public:
  static UIApplication& sharedApplication();
  static UIApplicationRef shared();

  UIApplicationState applicationState() const;
  // Windows that have been shown and still exist, lowest level first (the order they were shown
  // within a level).
  std::vector<UIWindowRef> windows() const;
  // Whether the window is one of the application's live windows; cheap enough for hot hooks.
  bool containsWindow(const UIWindow* window) const;
  UIWindowRef keyWindow() const;
  UIInterfaceOrientation statusBarOrientation() const;

  // Background tasks: each begun task must be ended; the handler runs when background time is up
  // (30 seconds after entering the background).
  UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
  UIBackgroundTaskIdentifier beginBackgroundTaskWithName(const std::string& name,
                                                         std::function<void()> handler);
  void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
  double backgroundTimeRemaining() const;
  std::size_t activeBackgroundTaskCount() const;

  // The one touch event of the application: reused for every touch delivery, as the phone platform does.
  static UIEventRef touchesEvent();
  // Delivers an event: new touches are hit-tested across the visible windows (front to back), then each
  // touched window's sendEvent: runs.
  void sendEvent(const UIEventRef& event);
  // Sends an action message with the form its colons call for (no argument, sender, sender and event).
  // A null target means the first object up the responder chain (from the first responder, else the
  // sender) that answers the action. Returns whether someone received it.
  bool sendAction(SEL action, const ObjectRef& target, const ObjectRef& sender, const UIEventRef& event);

  // Lifecycle drivers.
  void finishLaunching();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void becomeActive();
  void receiveMemoryWarning();
  void terminate();
  // Turns the interface: size and trait transitions of every window's root controller, window
  // resizing, the status-bar notifications; transition completions run 0.3 seconds later.
  void rotateToInterfaceOrientation(UIInterfaceOrientation orientation);

  UIResponderRef nextResponder() const override { return nullptr; }

  // Internal: window bookkeeping and the layout pass after interface changes.
  void registerWindow(UIWindow* window);
  void setKeyWindow(UIWindow* window);
  static void scheduleLayoutPass();
  void layoutAllWindows();

  UIApplication() = default;

 private:
  void setState(UIApplicationState state);
  void post(const char* name);

  mutable std::recursive_mutex m_;
  UIApplicationState state_ = UIApplicationState::Inactive;
  std::vector<std::pair<const UIWindow*, std::weak_ptr<UIWindow>>> windows_;
  std::weak_ptr<UIWindow> keyWindow_;
  UIInterfaceOrientation orientation_ = UIInterfaceOrientation::Portrait;
  std::map<UIBackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
  UIBackgroundTaskIdentifier nextTask_ = 1;
  double backgroundSince_ = -1;
  std::uint64_t backgroundGeneration_ = 0;
};

}  // namespace phone
