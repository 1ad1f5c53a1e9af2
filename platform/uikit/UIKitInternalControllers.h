#pragma once

#include "platform/uikit/UIViewController.h"

namespace phone {

// Controllers the platform uses for its own windows. Hosts never make them; their names are what
// trackers look for to leave the platform's own screens out.

// Root of the alert window; follows the interface rotation.
class UIApplicationRotationFollowingController : public UIViewController {
  VT_RUNTIME_CLASS(UIApplicationRotationFollowingController, UIViewController)
};

// Root of the keyboard window.
class UIInputWindowController : public UIViewController {
  VT_RUNTIME_CLASS(UIInputWindowController, UIViewController)
};

// Holds the keyboard's view inside the input window controller.
class UICompatibilityInputViewController : public UIViewController {
  VT_RUNTIME_CLASS(UICompatibilityInputViewController, UIViewController)
};

}  // namespace phone
