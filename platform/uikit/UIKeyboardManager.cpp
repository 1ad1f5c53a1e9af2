/*
 * Shows and hides the keyboard window to follow the first responder, and announces each step with
 * notifications. Code that changes the first responder holds a ResponderChange; when the outermost
 * one ends, update() compares what the responder needs with what is shown and calls show(), hide()
 * or neither. The window is built on first use and then kept. The mutex guards the fields, while
 * notifications are posted outside it so that observers can call back in.
 */
#include "platform/uikit/UIKeyboardManager.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/NSValue.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitInternalControllers.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {

constexpr double kAnimationDuration = 0.25;
constexpr std::int64_t kAnimationCurve = 7;

// The keyboard's own view: touches on it are keys, nothing passes through.
class UIKeyboardView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIKeyboardView, UIView, "UIKeyboardLayoutStar")
 public:
  using UIView::UIView;
};

// The window the keyboard lives in.
class UIRemoteKeyboardWindow : public UIWindow {
  VT_RUNTIME_CLASS(UIRemoteKeyboardWindow, UIWindow)
 public:
  using UIWindow::UIWindow;
};

void post(const char* name, const Rect& begin, const Rect& end) {
  Dictionary info{{UIKeyboardFrameBeginUserInfoKey, valueWithRect(begin)},
                  {UIKeyboardFrameEndUserInfoKey, valueWithRect(end)},
                  {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                  {UIKeyboardAnimationCurveUserInfoKey, kAnimationCurve},
                  {UIKeyboardIsLocalUserInfoKey, true}};
  NotificationCenter::defaultCenter().post(name, nullptr, info);
}

}  // namespace

UIKeyboardManager& UIKeyboardManager::shared() {
  static auto* m = new UIKeyboardManager;
  return *m;
}

UIKeyboardManager::ResponderChange::ResponderChange() {
  // Changes can nest, for instance when one input resigns while another takes over. Counting them
  // lets the keyboard react to the final responder only, without hiding and showing in between.
  std::lock_guard lock(shared().m_);
  ++shared().changeDepth_;
}

UIKeyboardManager::ResponderChange::~ResponderChange() {
  auto& k = shared();
  bool outermost;
  {
    std::lock_guard lock(k.m_);
    outermost = --k.changeDepth_ == 0;
  }
  // Runs after the lock is released, since update() takes it again.
  if (outermost) k.update();
}

bool UIKeyboardManager::isShown() const {
  std::lock_guard lock(m_);
  return shown_;
}

Rect UIKeyboardManager::restingFrame() const {
  Rect screen = UIScreen::mainScreen().bounds();
  // A screen wider than it is high gets the lower keyboard. On a 390 x 844 screen the frame starts
  // at y = 508 and is 336 high; turned to 844 x 390, it starts at y = 181 and is 209 high.
  double height = screen.size.width > screen.size.height ? 209 : 336;
  return Rect(0, screen.size.height - height, screen.size.width, height);
}

// Gives the shown position even while the keyboard is hidden; isShown() tells the two apart.
Rect UIKeyboardManager::frame() const {
  return restingFrame();
}

UIWindowRef UIKeyboardManager::keyboardWindow() const {
  std::lock_guard lock(m_);
  return window_;
}

std::shared_ptr<UIView> UIKeyboardManager::keyboardView() const {
  std::lock_guard lock(m_);
  return keyboardView_;
}

// Call with m_ held, as show() does: it fills window_ and keyboardView_ without locking.
void UIKeyboardManager::ensureWindow() {
  if (window_) return;
  window_ = std::make_shared<UIRemoteKeyboardWindow>(UIScreen::mainScreen().bounds());
  // One level below the status bar's.
  window_->setWindowLevel(UIWindowLevelStatusBar - 1);
  window_->setPassesTouchesThrough(true);
  auto input = std::make_shared<UIInputWindowController>();
  auto inner = std::make_shared<UICompatibilityInputViewController>();
  input->view()->setBackgroundColor(nullptr);
  input->addChildViewController(inner);
  keyboardView_ = std::make_shared<UIKeyboardView>(restingFrame());
  keyboardView_->setBackgroundColor(UIColor::colorWithWhite(0.82, 1));
  inner->setView(keyboardView_);
  input->view()->addSubview(keyboardView_);
  window_->setRootViewController(input);
  // The input view's container passes touches outside the keyboard on to the application.
  input->view()->setUserInteractionEnabled(true);
}

void UIKeyboardManager::update() {
  auto responder = UIResponder::currentFirstResponder();
  bool wanted = responder && responder->isTextInput();
  bool shown = isShown();
  if (wanted && !shown) {
    {
      std::lock_guard lock(m_);
      // Stored before show(), so that a later update for the same responder sees no change. The
      // pointer is only compared, never dereferenced, so it may outlive the responder.
      lastInput_ = responder.get();
    }
    show();
  } else if (!wanted && shown) {
    hide();
  } else if (wanted && shown) {
    bool changed;
    {
      std::lock_guard lock(m_);
      changed = lastInput_ != responder.get();
      lastInput_ = responder.get();
    }
    // Moving to another input announces the keyboard again, at the same place.
    if (changed) {
      Rect f = restingFrame();
      post(UIKeyboardWillShowNotification, f, f);
      post(UIKeyboardDidShowNotification, f, f);
    }
  }
}

void UIKeyboardManager::show() {
  Rect end = restingFrame();
  // The keyboard slides in from just below the screen: with a resting frame at y = 508 and a
  // height of 336, it begins at y = 844.
  Rect begin = end.offsetBy(0, end.size.height);
  // The will notifications go out before the window appears and the did notifications after it, so
  // observers can adjust their layout first.
  post(UIKeyboardWillShowNotification, begin, end);
  post(UIKeyboardWillChangeFrameNotification, begin, end);
  UIWindowRef window;
  {
    std::lock_guard lock(m_);
    ensureWindow();
    shown_ = true;
    window = window_;
    // Set on every show, because the window and its view are reused and the screen may have
    // another shape by now.
    keyboardView_->setFrame(end);
  }
  window->setHidden(false);
  post(UIKeyboardDidShowNotification, begin, end);
  post(UIKeyboardDidChangeFrameNotification, begin, end);
}

void UIKeyboardManager::hide() {
  Rect begin = restingFrame();
  Rect end = begin.offsetBy(0, begin.size.height);
  post(UIKeyboardWillHideNotification, begin, end);
  post(UIKeyboardWillChangeFrameNotification, begin, end);
  UIWindowRef window;
  {
    std::lock_guard lock(m_);
    shown_ = false;
    // Forgotten so that no address of an earlier input is kept while the keyboard is hidden.
    lastInput_ = nullptr;
    window = window_;
  }
  if (window) window->setHidden(true);
  post(UIKeyboardDidHideNotification, begin, end);
  post(UIKeyboardDidChangeFrameNotification, begin, end);
}

void UIKeyboardManager::screenDidRotate() {
  UIWindowRef window;
  std::shared_ptr<UIView> view;
  {
    std::lock_guard lock(m_);
    window = window_;
    view = keyboardView_;
  }
  Rect end = restingFrame();
  // Resized even while hidden: show() places only the keyboard view, so the window would otherwise
  // keep its old shape.
  if (window) window->setFrame(UIScreen::mainScreen().bounds());
  if (view) view->setFrame(end);
  if (!isShown()) return;
  // Begin and end are both the new frame, so observers get the new place but no movement from the
  // old one.
  post(UIKeyboardWillChangeFrameNotification, end, end);
  post(UIKeyboardDidChangeFrameNotification, end, end);
}

}  // namespace phone
