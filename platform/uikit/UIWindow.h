#pragma once

#include "platform/uikit/UIView.h"

namespace phone {

// A top-level view: the root of a view tree, placed on the screen (its frame is in screen points).
// Showing a window puts it in the application's window list; the key window receives the keyboard focus.
// Posts the window notifications (did become visible / hidden / key, did resign key).
//
// Run-time method (replaceable): "sendEvent:" — delivers an event's touches of this window to the gesture
// recognizers that carry them and to the touched views.
class UIWindow : public UIView {
  VT_RUNTIME_CLASS(UIWindow, UIView)
 public:
  using SendEventSig = void(const UIEventRef&);
  static void registerMethods(Class& cls);

  // A window covering the main screen.
  UIWindow();
  explicit UIWindow(const Rect& frame);

  void sendEvent(const UIEventRef& event);

  UIViewControllerRef rootViewController() const;
  void setRootViewController(const UIViewControllerRef& controller);

  void makeKeyAndVisible();
  void makeKeyWindow();
  void resignKeyWindow();
  bool isKeyWindow() const;
  UIWindowLevel windowLevel() const;
  void setWindowLevel(UIWindowLevel level);
  void setHidden(bool hidden) override;

  // Between the screen's coordinates and this window's.
  Point convertPointFromScreen(const Point& p) const;
  Point convertPointToScreen(const Point& p) const;
  Rect convertRectToScreen(const Rect& r) const;
  Rect convertRectFromScreen(const Rect& r) const;

  UIResponderRef nextResponder() const override;
  UIViewRef hitTest(const Point& point, const UIEventRef& event) override;

  // Windows that only catch touches on their subviews (the keyboard's) let the others through.
  void setPassesTouchesThrough(bool passes) { passesTouchesThrough_ = passes; }

 protected:
  virtual void sendEventImpl(const UIEventRef& event);

 private:
  UIViewControllerRef root_;
  UIWindowLevel level_ = UIWindowLevelNormal;
  bool passesTouchesThrough_ = false;
};

}  // namespace phone
