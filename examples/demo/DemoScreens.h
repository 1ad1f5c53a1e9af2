#pragma once

// The demo shop's screens: a product list in a navigation stack, a product page, a login form, a help
// page in a web view and a settings screen. Each controller is a run-time class, so the SDK sees its
// name as the screen name and finds its action methods as it does in any host.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"
#include "platform/webkit/WKWebView.h"

namespace demo {

struct Product {
  std::string name;
  std::string detail;
  double price = 0;
  double hue = 0;
};

// The catalogue shown by the list: many rows, so that scrolling reuses cells.
const std::vector<Product>& catalogue();

// What the screens tell the app (the app owns the SDK calls that are not tied to one screen).
struct ShopEvents {
  std::function<void(const Product&)> productOpened;
  std::function<void(const std::string& user)> signedIn;
  std::function<void()> buyTapped;
};

class ProductDetailController : public phone::UIViewController {
  VT_RUNTIME_CLASS(ProductDetailController, phone::UIViewController)
 public:
  static void registerMethods(phone::Class& cls);
  ProductDetailController(Product product, std::shared_ptr<ShopEvents> events);
  void viewDidLoad() override;
  void buy(const phone::ObjectRef& sender);
  // The coupon field is not wired to anything yet: taps on its button change nothing.
  void applyCoupon(const phone::ObjectRef& sender);

  std::shared_ptr<phone::UIButton> buyButton;
  std::shared_ptr<phone::UIButton> couponButton;

 private:
  Product product_;
  std::shared_ptr<ShopEvents> events_;
};

class ProductListController : public phone::UIViewController {
  VT_RUNTIME_CLASS(ProductListController, phone::UIViewController)
 public:
  static void registerMethods(phone::Class& cls);
  explicit ProductListController(std::shared_ptr<ShopEvents> events);
  void viewDidLoad() override;

  std::int64_t numberOfRows(const phone::UITableViewRef&, std::int64_t);
  phone::UITableViewCellRef cellForRow(const phone::UITableViewRef& table, const phone::NSIndexPath& ip);
  void didSelectRow(const phone::UITableViewRef& table, const phone::NSIndexPath& ip);

  std::shared_ptr<phone::UITableView> table;

 private:
  std::shared_ptr<ShopEvents> events_;
};

class LoginController : public phone::UIViewController {
  VT_RUNTIME_CLASS(LoginController, phone::UIViewController)
 public:
  static void registerMethods(phone::Class& cls);
  explicit LoginController(std::shared_ptr<ShopEvents> events);
  void viewDidLoad() override;
  void signIn(const phone::ObjectRef& sender);

  std::shared_ptr<phone::UITextField> userField;
  std::shared_ptr<phone::UITextField> passwordField;
  std::shared_ptr<phone::UIButton> signInButton;
  std::shared_ptr<phone::UILabel> status;

 private:
  std::shared_ptr<ShopEvents> events_;
};

class HelpPageController : public phone::UIViewController {
  VT_RUNTIME_CLASS(HelpPageController, phone::UIViewController)
 public:
  HelpPageController();
  void viewDidLoad() override;

  std::shared_ptr<phone::WKWebView> web;
};

class SettingsController : public phone::UIViewController {
  VT_RUNTIME_CLASS(SettingsController, phone::UIViewController)
 public:
  static void registerMethods(phone::Class& cls);
  SettingsController();
  void viewDidLoad() override;
  void settingChanged(const phone::ObjectRef& sender);

  std::shared_ptr<phone::UISwitch> notifications;
  std::shared_ptr<phone::UISlider> textSize;
  std::shared_ptr<phone::UISegmentedControl> theme;
};

}  // namespace demo
