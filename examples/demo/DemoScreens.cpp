/*
 * Builds the shop's screens from fixed frames in viewDidLoad, over a generated catalogue that the
 * list and the product page show. The controllers report sign-in, opened products and purchases
 * through a shared ShopEvents object and carry on when it or a callback is unset. Buttons and the
 * table reach their handlers by selector name, so the names bound in registerMethods must match
 * those given to sel_registerName or asked for by the table. A row tap reports the product first,
 * then pushes its page, whose buy button reports in turn.
 */
#include "DemoScreens.h"

#include <cmath>
#include <cstdio>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITableViewCell.h"

namespace demo {

using phone::Rect;
using phone::UIColor;

namespace {

// A colour from a hue (0..1), fully saturated, a little dark.
phone::UIColorRef hueColor(double hue, double brightness = 0.85) {
  // h runs from 0 to just under 6, one unit per sixth of the colour circle, and x is the channel
  // that rises or falls inside that sixth. Hue 0.25 gives h = 1.5 and x = 0.5, so case 1 sets red
  // 0.5 and green 1; at brightness 0.85 that is 0.425, 0.85, 0. fmod drops whole turns, so hue 1
  // is red again, like 0.
  double h = std::fmod(hue, 1.0) * 6, x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = 1, g = x;
      break;
    case 1:
      r = x, g = 1;
      break;
    case 2:
      g = 1, b = x;
      break;
    case 3:
      g = x, b = 1;
      break;
    case 4:
      r = x, b = 1;
      break;
    default:
      r = 1, b = x;
      break;
  }
  return UIColor::colorWithRed(r * brightness, g * brightness, b * brightness, 1);
}

// The product's picture: a coloured tile with a light disc, drawn once per product.
phone::UIImageRef productImage(const Product& p, double side) {
  // An opaque bitmap at scale 2: a 36-point thumbnail is 72 pixels wide. The image has to be taken
  // before the context ends, and each begin needs its end.
  phone::UIGraphicsBeginImageContextWithOptions(phone::Size{side, side}, true, 2);
  if (auto ctx = phone::UIGraphicsGetCurrentContext()) {
    ctx->setFillColor(hueColor(p.hue)->CGColor());
    ctx->fillRect(Rect(0, 0, side, side));
    ctx->setFillColor(UIColor::colorWithWhite(1, 0.7)->CGColor());
    ctx->fillEllipseInRect(Rect(side * 0.2, side * 0.2, side * 0.6, side * 0.6));
  }
  auto image = phone::UIGraphicsGetImageFromCurrentImageContext();
  phone::UIGraphicsEndImageContext();
  return image;
}

std::shared_ptr<phone::UILabel> label(const Rect& frame, const std::string& text, double size,
                                      bool bold = false) {
  auto l = std::make_shared<phone::UILabel>(frame);
  l->setText(text);
  l->setFont(bold ? phone::UIFont::boldSystemFontOfSize(size) : phone::UIFont::systemFontOfSize(size));
  l->setTextColor(UIColor::blackColor());
  return l;
}

std::shared_ptr<phone::UIButton> button(const Rect& frame, const std::string& title, double hue) {
  auto b = std::make_shared<phone::UIButton>(frame);
  b->setTitle(title);
  b->setTitleColor(UIColor::whiteColor());
  b->setBackgroundColor(hueColor(hue, 0.7));
  return b;
}

std::string priceText(double price) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f EUR", price);
  return buf;
}

}  // namespace

const std::vector<Product>& catalogue() {
  // Built on the first call and kept until exit, so references to its products stay valid.
  static const std::vector<Product> products = [] {
    const char* kinds[] = {"Lamp", "Chair", "Mug", "Kettle", "Rug", "Clock", "Vase", "Shelf"};
    const char* styles[] = {"Nordic", "Copper", "Linen", "Walnut", "Marble", "Indigo"};
    std::vector<Product> out;
    for (int i = 0; i < 60; ++i) {
      Product p;
      // Names repeat every 24 items, the least common multiple of 6 and 8, so items 0 and 24 are
      // both "Nordic Lamp"; the number in the detail line tells them apart.
      p.name = std::string(styles[i % 6]) + " " + kinds[i % 8];
      p.detail = "Item " + std::to_string(1000 + i) + " - ships in " + std::to_string(1 + i % 5) + " days";
      // Spreads prices between 9.50 and 188.50 in a repeatable way: item 5 gives 185 % 180 = 5, so
      // 14.50.
      p.price = 9.5 + (i * 37 % 180);
      p.hue = (i % 12) / 12.0;
      out.push_back(p);
    }
    return out;
  }();
  return products;
}

// --- product page ---

void ProductDetailController::registerMethods(phone::Class& cls) {
  cls.addMethod<&ProductDetailController::buy>("buy:");
  cls.addMethod<&ProductDetailController::applyCoupon>("applyCoupon:");
}

ProductDetailController::ProductDetailController(Product product, std::shared_ptr<ShopEvents> events)
    : product_(std::move(product)), events_(std::move(events)) {
  // Reads the member, because the parameter has already been moved from.
  setTitle(product_.name);
}

void ProductDetailController::viewDidLoad() {
  auto& v = view();
  v->setBackgroundColor(UIColor::whiteColor());
  auto picture = std::make_shared<phone::UIImageView>(productImage(product_, 240));
  picture->setFrame(Rect(75, 120, 240, 240));
  v->addSubview(picture);
  v->addSubview(label(Rect(20, 380, 350, 32), product_.name, 24, true));
  v->addSubview(label(Rect(20, 420, 350, 24), product_.detail, 15));
  v->addSubview(label(Rect(20, 450, 350, 28), priceText(product_.price), 20, true));
  buyButton = button(Rect(20, 500, 350, 50), "Add to basket", product_.hue);
  // shared_from_this() needs an owning shared_ptr, which does not exist yet in the constructor, so
  // targets are attached here.
  buyButton->addTarget(shared_from_this(), phone::sel_registerName("buy:"),
                       phone::UIControlEventTouchUpInside);
  v->addSubview(buyButton);
  couponButton = button(Rect(20, 566, 350, 44), "Apply coupon", 0.08);
  couponButton->addTarget(shared_from_this(), phone::sel_registerName("applyCoupon:"),
                          phone::UIControlEventTouchUpInside);
  v->addSubview(couponButton);
}

void ProductDetailController::applyCoupon(const phone::ObjectRef&) {}

void ProductDetailController::buy(const phone::ObjectRef&) {
  // With no ShopEvents or no buyTapped set, the tap has no effect; the basket itself is kept by
  // the app.
  if (events_ && events_->buyTapped) events_->buyTapped();
}

// --- product list ---

void ProductListController::registerMethods(phone::Class& cls) {
  // The table looks these callbacks up by name, so the strings must stay exactly as UIKit spells
  // them.
  cls.addMethod<&ProductListController::numberOfRows>("tableView:numberOfRowsInSection:");
  cls.addMethod<&ProductListController::cellForRow>("tableView:cellForRowAtIndexPath:");
  cls.addMethod<&ProductListController::didSelectRow>("tableView:didSelectRowAtIndexPath:");
}

ProductListController::ProductListController(std::shared_ptr<ShopEvents> events)
    : events_(std::move(events)) {
  setTitle("Shop");
}

void ProductListController::viewDidLoad() {
  auto& v = view();
  v->setBackgroundColor(UIColor::whiteColor());
  table = std::make_shared<phone::UITableView>(v->bounds());
  table->setAutoresizingMask(phone::UIViewAutoresizingFlexibleWidth |
                             phone::UIViewAutoresizingFlexibleHeight);
  // Data source and delegate are set before reloadData(), so the first load already has rows to
  // ask for.
  table->setDataSource(shared_from_this());
  table->setDelegate(shared_from_this());
  v->addSubview(table);
  table->reloadData();
}

// The section is ignored, so each section would show the whole catalogue.
std::int64_t ProductListController::numberOfRows(const phone::UITableViewRef&, std::int64_t) {
  return static_cast<std::int64_t>(catalogue().size());
}

phone::UITableViewCellRef ProductListController::cellForRow(const phone::UITableViewRef& t,
                                                            const phone::NSIndexPath& ip) {
  // A reused cell still holds another row's content, so the title, detail and image are each set
  // again below.
  auto cell = t->dequeueReusableCellWithIdentifier("product");
  if (!cell)
    cell = std::make_shared<phone::UITableViewCell>(phone::UITableViewCellStyle::Subtitle, "product");
  // The modulo wraps rows past the end: with 60 products, row 61 shows product 1.
  const Product& p = catalogue().at(static_cast<std::size_t>(ip.row) % catalogue().size());
  cell->textLabel()->setText(p.name + "  " + priceText(p.price));
  cell->detailTextLabel()->setText(p.detail);
  // One slot per product, shared by all lists and filled when its row is first shown, so scrolling
  // does not draw a picture again. The slots are filled without a lock, so cells must be made on
  // one thread.
  static std::vector<phone::UIImageRef> thumbnails(catalogue().size());
  auto& thumb = thumbnails[static_cast<std::size_t>(ip.row) % thumbnails.size()];
  if (!thumb) thumb = productImage(p, 36);
  cell->imageView()->setImage(thumb);
  return cell;
}

void ProductListController::didSelectRow(const phone::UITableViewRef& t, const phone::NSIndexPath& ip) {
  t->deselectRowAtIndexPath(ip, true);
  const Product& p = catalogue().at(static_cast<std::size_t>(ip.row) % catalogue().size());
  // Called before the push, so the handler still finds the list on top. Without a navigation
  // controller the event is sent but no page opens.
  if (events_ && events_->productOpened) events_->productOpened(p);
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<ProductDetailController>(p, events_), true);
}

// --- login ---

void LoginController::registerMethods(phone::Class& cls) {
  cls.addMethod<&LoginController::signIn>("signIn:");
}

LoginController::LoginController(std::shared_ptr<ShopEvents> events) : events_(std::move(events)) {
  setTitle("Account");
}

void LoginController::viewDidLoad() {
  auto& v = view();
  v->setBackgroundColor(UIColor::colorWithWhite(0.96, 1));
  v->addSubview(label(Rect(20, 110, 350, 36), "Sign in", 28, true));
  userField = std::make_shared<phone::UITextField>(Rect(20, 170, 350, 44));
  userField->setPlaceholder("User name");
  userField->setBorderStyle(phone::UITextBorderStyle::RoundedRect);
  v->addSubview(userField);
  passwordField = std::make_shared<phone::UITextField>(Rect(20, 226, 350, 44));
  passwordField->setPlaceholder("Password");
  passwordField->setSecureTextEntry(true);
  passwordField->setBorderStyle(phone::UITextBorderStyle::RoundedRect);
  v->addSubview(passwordField);
  signInButton = button(Rect(20, 290, 350, 50), "Sign in", 0.6);
  signInButton->addTarget(shared_from_this(), phone::sel_registerName("signIn:"),
                          phone::UIControlEventTouchUpInside);
  v->addSubview(signInButton);
  status = label(Rect(20, 356, 350, 24), "Not signed in", 15);
  v->addSubview(status);
}

// Dismissing the first responder first lowers the keyboard even when the name is empty. An empty
// name then ends the call with no status change and no event.
void LoginController::signIn(const phone::ObjectRef&) {
  if (auto r = phone::UIResponder::currentFirstResponder()) r->resignFirstResponder();
  std::string user = userField->text();
  if (user.empty()) return;
  status->setText("Signed in as " + user);
  if (events_ && events_->signedIn) events_->signedIn(user);
}

// --- help page ---

HelpPageController::HelpPageController() {
  setTitle("Help");
}

void HelpPageController::viewDidLoad() {
  auto& v = view();
  v->setBackgroundColor(UIColor::whiteColor());
  web = std::make_shared<phone::WKWebView>(v->bounds());
  web->setAutoresizingMask(phone::UIViewAutoresizingFlexibleWidth | phone::UIViewAutoresizingFlexibleHeight);
  // The page comes from this string, so showing it needs no server; the last argument is the base
  // address for relative links. Its form handler returns false, which keeps a submit from leaving
  // the page.
  web->loadHTMLString(
      "<html><head><meta name=viewport content='width=device-width'><title>Help</title><style>"
      "body{font:16px sans-serif;margin:16px;color:#222}h1{color:#c0392b}"
      "input{display:block;width:100%;box-sizing:border-box;font-size:16px;padding:10px;margin:8px 0}"
      ".order{background:#fdf2e9;padding:10px;border-radius:6px}"
      "input[type=submit]{background:#27ae60;color:#fff;border:0;border-radius:6px}"
      "</style></head><body><h1>Help</h1><p>Orders ship within five days. Returns are free for 30 days.</p>"
      "<p class='order vistrel-hide'>Your last order: 4 items to 12 Harbour Road</p>"
      "<form onsubmit='return false'>"
      "<input type='email' placeholder='Your e-mail' value='ann@example.org'>"
      "<input class='vistrel-show' placeholder='Order number' value='SHOP-20731'>"
      "<input type='submit' value='Ask us'></form></body></html>",
      "https://shop.example/help");
  v->addSubview(web);
}

// --- settings ---

void SettingsController::registerMethods(phone::Class& cls) {
  cls.addMethod<&SettingsController::settingChanged>("settingChanged:");
}

SettingsController::SettingsController() {
  setTitle("Settings");
}

void SettingsController::viewDidLoad() {
  auto& v = view();
  v->setBackgroundColor(UIColor::colorWithWhite(0.96, 1));
  // One selector serves all three controls. Each starting value is set before its target is added,
  // so building the screen reports no change.
  auto changed = phone::sel_registerName("settingChanged:");
  v->addSubview(label(Rect(20, 120, 250, 31), "Notifications", 17));
  notifications = std::make_shared<phone::UISwitch>(Rect(310, 120, 51, 31));
  notifications->setOn(true);
  notifications->addTarget(shared_from_this(), changed, phone::UIControlEventValueChanged);
  v->addSubview(notifications);
  v->addSubview(label(Rect(20, 180, 350, 24), "Text size", 17));
  textSize = std::make_shared<phone::UISlider>(Rect(20, 210, 350, 34));
  textSize->setValue(0.5);
  textSize->addTarget(shared_from_this(), changed, phone::UIControlEventValueChanged);
  v->addSubview(textSize);
  v->addSubview(label(Rect(20, 270, 350, 24), "Theme", 17));
  theme = std::make_shared<phone::UISegmentedControl>(std::vector<std::string>{"Light", "Dark", "Auto"},
                                                      Rect(20, 300, 350, 32));
  theme->setSelectedSegmentIndex(0);
  theme->addTarget(shared_from_this(), changed, phone::UIControlEventValueChanged);
  v->addSubview(theme);
}

void SettingsController::settingChanged(const phone::ObjectRef&) {}

}  // namespace demo
