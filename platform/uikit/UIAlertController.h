#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace phone {

class UIAlertAction;
using UIAlertActionRef = std::shared_ptr<UIAlertAction>;

enum class UIAlertActionStyle : std::int64_t { Default = 0, Cancel = 1, Destructive = 2 };
enum class UIAlertControllerStyle : std::int64_t { ActionSheet = 0, Alert = 1 };

// One button of an alert. Its handler runs when the user picks it, after the alert started to go away.
//
// Run-time class method (replaceable): "actionWithTitle:style:handler:", through which `actionWithTitle`
// creates every action.
class UIAlertAction : public Object {
  VT_RUNTIME_CLASS(UIAlertAction, Object)
 public:
  using Handler = std::function<void(const UIAlertActionRef&)>;
  using ActionWithTitleSig = UIAlertActionRef(const std::string&, UIAlertActionStyle, const Handler&);
  static void registerMethods(Class& cls);

  static UIAlertActionRef actionWithTitle(const std::string& title, UIAlertActionStyle style,
                                          const Handler& handler);

  const std::string& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Internal: what picking the action runs.
  const Handler& handler() const { return handler_; }

 private:
  static UIAlertActionRef actionWithTitleImpl(const std::string& title, UIAlertActionStyle style,
                                              const Handler& handler);
  std::string title_;
  UIAlertActionStyle style_ = UIAlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
};

// An alert or action sheet with a title, a message and actions. Presented, it shows in a window of its
// own above the application's (never the key window).
class UIAlertController : public UIViewController {
  VT_RUNTIME_CLASS(UIAlertController, UIViewController)
 public:
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                     UIAlertControllerStyle style);
  UIAlertController();

  std::string message() const { return message_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }
  void addAction(const UIAlertActionRef& action);
  const std::vector<UIAlertActionRef>& actions() const { return actions_; }
  // The views the actions are shown as, in order (what a user taps).
  std::vector<UIViewRef> actionViews() const;
  // Picks an action as a tap on its view does: dismisses the alert, then runs the handler.
  void pickAction(std::size_t index);

 protected:
  void loadView() override;
  bool presentsInOwnWindow() const override { return true; }

 private:
  std::string message_;
  UIAlertControllerStyle style_ = UIAlertControllerStyle::Alert;
  std::vector<UIAlertActionRef> actions_;
  std::vector<UIViewRef> actionViews_;
};

}  // namespace phone
