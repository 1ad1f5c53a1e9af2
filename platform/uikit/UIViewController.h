#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace phone {

class UINavigationController;
class UITabBarController;

enum class UIModalPresentationStyle : std::int64_t {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
};

// Manages a view: loads it on first use, and is told when it appears and disappears. Appearance follows
// the view: it appears when the view enters a visible window (viewWillAppear: at once, viewDidAppear: on
// the next main-queue turn, or after the transition's 0.3 seconds when animated) and disappears when it
// leaves (both callbacks at once). Controllers contain children and present others.
//
// Run-time methods (replaceable), with the signatures below: "viewWillAppear:", "viewDidAppear:",
// "viewWillDisappear:", "viewDidDisappear:", "viewWillTransitionToSize:withTransitionCoordinator:",
// "willTransitionToTraitCollection:withTransitionCoordinator:", "presentViewController:animated:completion:",
// "dismissViewControllerAnimated:completion:" (and UIResponder's).
class UIViewController : public UIResponder {
  VT_RUNTIME_CLASS(UIViewController, UIResponder)
 public:
  using AppearanceSig = void(bool);
  using ViewWillTransitionToSizeSig = void(Size, const UIViewControllerTransitionCoordinatorRef&);
  using WillTransitionToTraitCollectionSig = void(const UITraitCollectionRef&,
                                                  const UIViewControllerTransitionCoordinatorRef&);
  using PresentViewControllerSig = void(const UIViewControllerRef&, bool, const std::function<void()>&);
  using DismissViewControllerSig = void(bool, const std::function<void()>&);
  static void registerMethods(Class& cls);

  UIViewController();
  ~UIViewController() override;

  const UIViewRef& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(const UIViewRef& view);
  const UIViewRef& viewIfLoaded() const { return view_; }

  std::string title() const { return title_; }
  void setTitle(std::string title);
  const std::shared_ptr<UINavigationItem>& navigationItem() const { return navigationItem_; }
  const std::shared_ptr<UITabBarItem>& tabBarItem() const { return tabBarItem_; }

  void viewWillAppear(bool animated);
  void viewDidAppear(bool animated);
  void viewWillDisappear(bool animated);
  void viewDidDisappear(bool animated);
  bool isVisible() const { return appearance_ == Appearance::Appeared; }

  // Containment.
  UIViewControllerRef parentViewController() const;
  std::vector<UIViewControllerRef> childViewControllers() const { return children_; }
  void addChildViewController(const UIViewControllerRef& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController*) {}
  virtual void didMoveToParentViewController(UIViewController*) {}
  std::shared_ptr<UINavigationController> navigationController() const;
  std::shared_ptr<UITabBarController> tabBarController() const;

  // Presentation.
  UIViewControllerRef presentedViewController() const { return presented_; }
  UIViewControllerRef presentingViewController() const;
  void presentViewController(const UIViewControllerRef& controller, bool animated,
                             const std::function<void()>& completion = nullptr);
  void dismissViewControllerAnimated(bool animated, const std::function<void()>& completion = nullptr);
  UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::FullScreen;

  // Transitions (rotation). The default implementations forward to children and the presented controller.
  void viewWillTransitionToSize(Size size, const UIViewControllerTransitionCoordinatorRef& coordinator);
  void willTransitionToTraitCollection(const UITraitCollectionRef& traits,
                                       const UIViewControllerTransitionCoordinatorRef& coordinator);
  UITraitCollectionRef traitCollection() const;

  UIResponderRef nextResponder() const override;

  // Appearance machinery, driven by views entering and leaving visible windows.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  void endAppearanceTransitionSoon();
  // Appearance changes for every controller whose view is in `root`'s tree (top down).
  static void propagateAppearance(UIView* root, bool appearing, bool animated, bool endNow);
  // Sets whether the next view moves belong to an animated transition (push, present).
  class AnimatedTransitionScope {
   public:
    explicit AnimatedTransitionScope(bool animated);
    ~AnimatedTransitionScope();

   private:
    bool previous_;
  };
  static bool inAnimatedTransition();

 protected:
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppearImpl(bool animated);
  virtual void viewDidAppearImpl(bool animated);
  virtual void viewWillDisappearImpl(bool animated);
  virtual void viewDidDisappearImpl(bool animated);
  virtual void viewWillTransitionToSizeImpl(Size size,
                                            const UIViewControllerTransitionCoordinatorRef& coordinator);
  virtual void willTransitionToTraitCollectionImpl(
      const UITraitCollectionRef& traits, const UIViewControllerTransitionCoordinatorRef& coordinator);
  virtual void presentViewControllerImpl(const UIViewControllerRef& controller, bool animated,
                                         const std::function<void()>& completion);
  virtual void dismissViewControllerImpl(bool animated, const std::function<void()>& completion);
  // Whether a presented controller gets a window of its own (alerts do).
  virtual bool presentsInOwnWindow() const { return false; }

 private:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  friend class UIView;

  UIViewRef view_;
  std::string title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  UIViewController* parent_ = nullptr;
  std::vector<UIViewControllerRef> children_;
  UIViewControllerRef presented_;
  UIViewController* presenting_ = nullptr;
  UIWindowRef presentationWindow_;
  bool presenterViewRemoved_ = false;
  Appearance appearance_ = Appearance::Disappeared;
  bool appearanceAnimated_ = false;
  std::uint64_t appearanceGeneration_ = 0;
};

}  // namespace phone
