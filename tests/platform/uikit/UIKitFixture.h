/*
 * Gives each test a launched application with a visible key window, and returns the shared
 * application and clock to a common state afterwards. Tests add views to content() and act through
 * user.
 */
#pragma once

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/ScriptedUser.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// A launched application with one key window showing `root`, on the virtual clock.
class UIKitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    phone::Clock::useVirtual(phone::Date{1700000000});
    phone::UIApplication::sharedApplication().finishLaunching();
    root = std::make_shared<phone::UIViewController>();
    window = std::make_shared<phone::UIWindow>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Lets work queued by launching and showing the window run before the test body starts.
    phone::RunLoop::main().runFor(0.1);
  }
  void TearDown() override {
    // The first responder, orientation and foreground state belong to the process, so changes
    // would leak into the next test.
    if (auto r = phone::UIResponder::currentFirstResponder()) r->resignFirstResponder();
    if (phone::UIApplication::sharedApplication().statusBarOrientation() !=
        phone::UIInterfaceOrientation::Portrait)
      user.rotateDevice(phone::UIInterfaceOrientation::Portrait);
    phone::UIApplication::sharedApplication().enterForeground();
    window->setHidden(true);
    phone::RunLoop::main().runFor(0.5);
    window.reset();
    root.reset();
    // Comes last so that the runFor above still passes in virtual time.
    phone::Clock::useReal();
  }
  const phone::UIViewRef& content() { return root->view(); }

  std::shared_ptr<phone::UIViewController> root;
  std::shared_ptr<phone::UIWindow> window;
  phone::ScriptedUser user;
};
