/*
 * Builds a tabbed shop and reports what the user does in it to the recording SDK. launch() creates
 * one ShopEvents object, shared by the shop's screens, whose callbacks lead back here; the
 * handlers turn them into tracked events, a user identity and a checkout alert. The recorded_ flag
 * guards the SDK calls, so the same screens also run without the SDK. launch() creates the tabs,
 * so it has to run before showTab().
 */
#include "DemoApp.h"

#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/network/NSURLSession.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKeyboardManager.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "vistrel/Vistrel.h"

namespace demo {

using vistrel::Vistrel;

DemoApp::DemoApp(DemoServerClient server, bool recorded) : server_(std::move(server)), recorded_(recorded) {}

void DemoApp::launch() {
  phone::Bundle::main().setInfoDictionary(phone::Dictionary{{"CFBundleIdentifier", "org.example.demo-shop"},
                                                            {"CFBundleName", "Demo Shop"},
                                                            {"CFBundleShortVersionString", "2.4.0"},
                                                            {"CFBundleVersion", "240"}});
  phone::UIScreen::mainScreen().setPortraitSize(phone::Size{390, 844}, 3);
  // appTime() counts from this moment; until launch() runs, start_ is 0 and appTime() gives the
  // raw media time.
  start_ = phone::Clock::shared().mediaTime();
  auto& app = phone::UIApplication::sharedApplication();
  app.finishLaunching();

  events_ = std::make_shared<ShopEvents>();
  // These callbacks hold a bare `this` while the screens share ownership of events_, so the app
  // object must stay at one address and outlive the screens.
  events_->productOpened = [this](const Product& p) { onProductOpened(p); };
  events_->signedIn = [this](const std::string& user) { onSignedIn(user); };
  events_->buyTapped = [this] { onBuy(); };

  list = std::make_shared<ProductListController>(events_);
  shopNav = std::make_shared<phone::UINavigationController>();
  shopNav->setViewControllers({list}, false);
  shopNav->setTitle("Shop");
  login = std::make_shared<LoginController>(events_);
  help = std::make_shared<HelpPageController>();
  settings = std::make_shared<SettingsController>();
  tabs = std::make_shared<phone::UITabBarController>();
  tabs->setViewControllers({shopNav, login, help, settings});

  window = std::make_shared<phone::UIWindow>();
  window->setBackgroundColor(phone::UIColor::whiteColor());
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  if (!badge_.empty()) {
    auto badge = std::make_shared<phone::UILabel>(phone::Rect(8, 2, 374, 14));
    badge->setText(badge_);
    badge->setFont(phone::UIFont::systemFontOfSize(10));
    badge->setTextColor(phone::UIColor::blackColor());
    window->addSubview(badge);
  }
  app.becomeActive();
  promo = std::make_shared<PromoController>();
  // The promotion screen is not one of the tabs. Its Dart side starts in both modes, and before
  // the SDK setup below; only the plug-in depends on recorded_.
  flutter.start(promo, recorded_);

  if (recorded_) {
    Vistrel::setupAndStartRecordingWithKey(std::string("demo-shop-key"),
                                           phone::Dictionary{{vistrel::VTSetupOptionFramerateKey, 4}});
    Vistrel::setSessionPropertyValue(phone::Value("2.4.0"), "app_release");
    // The help page is recorded; its own inputs and hidden parts are masked by the page's script.
    if (phone::Class* web = phone::NSClassFromString("WKWebView"))
      Vistrel::registerWhitelistedObject(phone::Value(web->shared_from_this()));
  }
  // Gives queued main-loop work half a second to run before the caller continues.
  phone::RunLoop::main().runFor(0.5);
}

double DemoApp::appTime() const {
  return phone::Clock::shared().mediaTime() - start_;
}

// Goes from the selected tab into its navigation stack, then along the chain of presented
// controllers. With the basket alert over a product page, the path is shopNav, the page, the
// alert, and the alert is returned. Null before launch().
phone::UIViewControllerRef DemoApp::topController() const {
  if (!tabs) return nullptr;
  phone::UIViewControllerRef top = tabs->selectedViewController();
  if (auto nav = std::dynamic_pointer_cast<phone::UINavigationController>(top))
    top = nav->topViewController();
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

// Indexes follow the order given in launch(): 0 shop, 1 login, 2 help, 3 settings.
void DemoApp::showTab(std::size_t index) {
  tabs->setSelectedIndex(index);
}

void DemoApp::progress(const std::string& step) {
  auto top = topController();
  std::string screen = top ? top->className() : "-";
  // A negative count is printed as "?"; without the SDK the server is not asked at all.
  long segments = recorded_ ? server_.storedSegments() : 0;
  std::string mode = recorded_ ? vistrel::Vistrel::currentRenderingMode().value_or("-") : "no SDK";
  std::printf("[app %6.1fs] %-22s screen %-24s segments uploaded %-3s %s%s\n", appTime(), step.c_str(),
              screen.c_str(), segments < 0 ? "?" : std::to_string(segments).c_str(), mode.c_str(),
              phone::UIKeyboardManager::shared().isShown() ? ", keyboard up" : "");
  std::fflush(stdout);
}

// Runs from the list's row tap, before the product page is pushed. The stock request is sent in
// both modes, so only the SDK event differs between them.
void DemoApp::onProductOpened(const Product& product) {
  if (recorded_)
    Vistrel::trackCustomEventWithName(phone::Value("product_viewed"),
                                      phone::Dictionary{{"name", product.name}, {"price", product.price}});
  refreshCatalogue();
}

void DemoApp::refreshCatalogue() {
  // The shop asks its backend for fresh stock; the server's session list stands in for it.
  auto task = phone::NSURLSession::sharedSession()->dataTaskWithRequest(
      server_.request("/api/sessions?stock=1"), [](auto&&...) {});
  // A data task is created suspended, so nothing is sent until resume(). The empty completion
  // handler drops the reply, errors included.
  if (task) task->resume();
}

void DemoApp::onSignedIn(const std::string& user) {
  if (!recorded_) return;
  Vistrel::setUserIdentifier(phone::Value(user));
  Vistrel::setUserPropertiesDictionary(
      phone::Dictionary{{"plan", "gold"}, {"newsletter", true}, {"orders", 12}});
  Vistrel::trackCustomEventWithName(phone::Value("signed_in"), phone::Dictionary{{"method", "password"}});
}

// Starts a timed event and keeps its id for the alert's answer: Later cancels the event, Checkout
// completes it. The count rises first, so the first tap reports 1 item, and it stays raised after
// Later.
void DemoApp::onBuy() {
  ++basketItems;
  if (recorded_)
    checkoutEvent_ = Vistrel::startTimedCustomEventWithName(phone::Value("checkout"),
                                                            phone::Dictionary{{"items", basketItems}});
  auto alert = phone::UIAlertController::alertControllerWithTitle("Added to basket", "Go to checkout now?",
                                                                  phone::UIAlertControllerStyle::Alert);
  alert->addAction(phone::UIAlertAction::actionWithTitle(
      "Later", phone::UIAlertActionStyle::Cancel, [this](const phone::UIAlertActionRef&) {
        if (recorded_)
          Vistrel::trackTimedCustomEventCancelWithEventId(checkoutEvent_, phone::Value("later"),
                                                          phone::Value());
      }));
  alert->addAction(phone::UIAlertAction::actionWithTitle(
      "Checkout", phone::UIAlertActionStyle::Default, [this](const phone::UIAlertActionRef&) {
        if (recorded_)
          Vistrel::trackTimedCustomEventWithEventId(checkoutEvent_, phone::Dictionary{{"paid", true}});
      }));
  if (auto top = topController()) top->presentViewController(alert, true, nullptr);
}

}  // namespace demo
