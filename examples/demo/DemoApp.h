#pragma once

// The demo shop: its window and tabs, its SDK calls (setup, events, identity) and its terminal progress.

#include <map>
#include <memory>
#include <string>

#include "DemoFlutterPromo.h"
#include "DemoScreens.h"
#include "DemoServerClient.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace demo {

class DemoApp {
 public:
  // Without the SDK (`recorded` false) the app runs the same script and never calls the SDK: the
  // baseline of the recording benchmarks.
  explicit DemoApp(DemoServerClient server, bool recorded = true);
  bool recorded() const { return recorded_; }

  // Launches the app and starts the SDK with the demo key.
  void launch();
  // A line of text drawn over every screen (set before launch): tells runs apart in their videos.
  void setBadge(std::string text) { badge_ = std::move(text); }

  // One progress line: the screen shown, app time, segments the server holds.
  void progress(const std::string& step);
  // The controller whose screen is on top.
  phone::UIViewControllerRef topController() const;
  void showTab(std::size_t index);

  const DemoServerClient& server() const { return server_; }
  double appTime() const;

  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<phone::UITabBarController> tabs;
  std::shared_ptr<phone::UINavigationController> shopNav;
  std::shared_ptr<ProductListController> list;
  std::shared_ptr<LoginController> login;
  std::shared_ptr<HelpPageController> help;
  std::shared_ptr<SettingsController> settings;
  std::shared_ptr<PromoController> promo;
  DemoFlutterEngine flutter;
  int basketItems = 0;

 private:
  void onProductOpened(const Product& product);
  void onSignedIn(const std::string& user);
  void onBuy();
  void refreshCatalogue();

  DemoServerClient server_;
  bool recorded_ = true;
  std::shared_ptr<ShopEvents> events_;
  std::string checkoutEvent_;
  double start_ = 0;
  std::string badge_;
};

}  // namespace demo
