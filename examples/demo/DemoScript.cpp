#include "DemoScript.h"

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UITabBar.h"
#include "vistrel/Vistrel.h"

namespace demo {

using phone::Point;

void DemoScript::tapTab(std::size_t index) {
  auto buttons = app_.tabs->tabBar()->buttons();
  if (index < buttons.size())
    user_.tapView(buttons[index]);
  else
    app_.showTab(index);
  user_.wait(1.0);
}

void DemoScript::goBack() {
  auto buttons = app_.shopNav->navigationBar()->buttons();
  std::size_t depth = app_.shopNav->viewControllers().size();
  if (!buttons.empty()) user_.tapView(buttons.front());
  user_.wait(0.8);
  // A bar without a back button is a platform fault; the visit goes on regardless.
  if (app_.shopNav->viewControllers().size() == depth) app_.shopNav->popViewControllerAnimated(true);
  user_.wait(0.5);
}

void DemoScript::openRow(std::int64_t row) {
  auto cell = app_.list->table->cellForRowAtIndexPath(phone::NSIndexPath{0, row});
  if (cell) user_.tapView(cell);
  user_.wait(1.2);
}

void DemoScript::answerAlert(std::size_t action) {
  auto alert = std::dynamic_pointer_cast<phone::UIAlertController>(app_.topController());
  if (!alert) return;
  auto views = alert->actionViews();
  if (action < views.size())
    user_.tapView(views[action]);
  else
    alert->pickAction(action);
  user_.wait(1.0);
}

void DemoScript::run() {
  app_.progress("launched");
  user_.wait(4);

  // Browse the list: a few slow scrolls down, one quick swipe, then back up.
  auto& table = app_.list->table;
  for (int i = 0; i < 4; ++i) {
    user_.scroll(table, Point{0, -260}, 0.6);
    user_.wait(1.5);
  }
  user_.swipe(Point{200, 650}, Point{200, 250});
  user_.wait(2);
  app_.progress("browsed the list");
  user_.scroll(table, Point{0, 400}, 0.5);
  user_.wait(1);
  table->setContentOffset(Point{0, 0}, true);
  user_.wait(2);

  // A product: look at it, tap the dead coupon button four times in a row, add it to the basket.
  openRow(3);
  app_.progress("product page");
  user_.wait(3);
  if (auto detail = std::dynamic_pointer_cast<ProductDetailController>(app_.topController())) {
    for (int i = 0; i < 4; ++i) {
      user_.tapView(detail->couponButton);
      user_.wait(0.1);
    }
    user_.wait(2);
    app_.progress("rage click");
    user_.tapView(detail->buyButton);
    user_.wait(2);
    app_.progress("alert shown");
    answerAlert(1);
  }
  user_.wait(2);
  goBack();
  user_.wait(2);
  openRow(7);
  user_.wait(3);
  goBack();
  app_.progress("back on the list");

  // Sign in: the keyboard comes up, the password shows as dots.
  tapTab(1);
  user_.tapView(app_.login->userField);
  user_.wait(0.8);
  user_.type("ada.lovelace");
  user_.wait(1);
  user_.tapView(app_.login->passwordField);
  user_.wait(0.6);
  user_.type("correct horse");
  user_.wait(1);
  app_.progress("typed credentials");
  user_.tapView(app_.login->signInButton);
  user_.wait(3);
  app_.progress("signed in");

  // Help page in a web view.
  tapTab(2);
  user_.wait(3);
  user_.scroll(app_.help->web, Point{0, -200}, 0.5);
  user_.wait(3);
  app_.progress("help page");

  // Settings: the switch, the slider and the theme.
  tapTab(3);
  user_.wait(1.5);
  user_.tapView(app_.settings->notifications);
  user_.wait(1.5);
  {
    auto& s = app_.settings->textSize;
    phone::Point a =
        s->convertPointToView(Point{s->bounds().width() * 0.5, s->bounds().height() / 2}, nullptr);
    phone::Point b =
        s->convertPointToView(Point{s->bounds().width() * 0.85, s->bounds().height() / 2}, nullptr);
    user_.drag(a, b, 0.8);
  }
  user_.wait(1.5);
  {
    auto& t = app_.settings->theme;
    user_.tap(t->convertPointToView(Point{t->bounds().width() * 5 / 6, t->bounds().height() / 2}, nullptr));
  }
  user_.wait(2);
  app_.progress("settings");

  // Turn the phone on its side and back.
  user_.rotateDevice(phone::UIInterfaceOrientation::LandscapeRight);
  user_.wait(4);
  app_.progress("landscape");
  user_.rotateDevice(phone::UIInterfaceOrientation::Portrait);
  user_.wait(4);
  app_.progress("portrait again");

  // The wireframe renderings, if the server allows switching: colour and blueprint on the list,
  // the annotated blueprint on the settings' controls.
  using vistrel::Vistrel;
  const bool sdk = app_.recorded();
  const std::string wireframe = vistrel::VTRenderingModeWireframe;
  if (sdk) Vistrel::setRenderingModeTo(wireframe, std::string(vistrel::VTRenderingModeOptionColorWireframe));
  tapTab(0);
  user_.wait(2);
  user_.scroll(table, Point{0, -300}, 0.6);
  user_.wait(6);
  app_.progress("colour wireframe");
  // The sign-in form in colour: its fields are sensitive and show as masks.
  tapTab(1);
  user_.wait(4);
  app_.progress("colour wireframe form");
  tapTab(0);
  if (sdk)
    Vistrel::setRenderingModeTo(wireframe, std::string(vistrel::VTRenderingModeOptionBlueprintWireframe));
  user_.wait(1);
  user_.scroll(table, Point{0, 300}, 0.6);
  user_.wait(5);
  app_.progress("blueprint wireframe");
  if (sdk)
    Vistrel::setRenderingModeTo(wireframe, std::string(vistrel::VTRenderingModeOptionIconBlueprintWireframe));
  tapTab(3);
  user_.wait(5);
  app_.progress("annotated blueprint");

  // The Flutter promotion screen describes itself: its wireframe comes from the Dart side.
  tapTab(0);
  if (sdk) Vistrel::registerBridgeInterface(app_.flutter.bridgeInterface());
  app_.shopNav->pushViewController(app_.promo, true);
  if (sdk) Vistrel::setRenderingModeTo(wireframe, std::string(vistrel::VTRenderingModeOptionColorWireframe));
  user_.wait(6);
  app_.progress("host wireframe");
  if (sdk) {
    Vistrel::setRenderingModeTo(std::string(vistrel::VTRenderingModeNative));
    Vistrel::registerBridgeInterface(nullptr);
  }
  user_.wait(2);
  goBack();
  user_.scroll(table, Point{0, 300}, 0.6);
  user_.wait(3);

  // Leave the app for a while; coming back starts a new session.
  user_.goToBackground();
  user_.wait(20);
  app_.progress("in the background");
  user_.returnToForeground();
  user_.wait(4);
  app_.progress("back in the foreground");
  openRow(1);
  user_.wait(4);
  goBack();
  user_.scroll(table, Point{0, -200}, 0.5);
  user_.wait(6);
  app_.progress("second session");
}

}  // namespace demo
