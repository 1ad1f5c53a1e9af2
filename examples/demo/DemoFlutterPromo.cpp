/*
 * Paints the promotion screen from one table of shapes and answers the SDK's wireframe requests
 * from the same table, so picture and description agree. start() builds the in-process messenger
 * and registrar, then installs the Dart-side handlers, which read the canvas that PromoController
 * creates when its view loads.
 */
#include "DemoFlutterPromo.h"

#include <cstdio>

#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/FlutterPluginRegistrar.h"
#include "platform/flutter/FlutterStandardMethodCodec.h"
#include "platform/foundation/Json.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"

namespace demo {

using phone::Rect;

const std::vector<PromoShape>& promoShapes() {
  // Listed back to front: each shape is filled over the ones before it, so the page must stay
  // first.
  static const std::vector<PromoShape> shapes{
      {Rect(0, 0, 390, 760), 0xFF1B2A49},     // page
      {Rect(16, 120, 358, 180), 0xFFFF8A00},  // hero banner
      {Rect(32, 140, 220, 28), 0xFFFFFFFF},   // its headline
      {Rect(32, 180, 160, 16), 0xCCFFFFFF},   // its subtitle
      {Rect(16, 320, 171, 150), 0xFF2EC4B6},  // tiles
      {Rect(203, 320, 171, 150), 0xFFE71D36}, {Rect(16, 486, 171, 150), 0xFF8338EC},
      {Rect(203, 486, 171, 150), 0xFF3A86FF}, {Rect(16, 660, 358, 48), 0xFFFFBE0B},  // the call to action
  };
  return shapes;
}

namespace {

phone::CGColor color(std::uint32_t argb) {
  // The top byte is alpha, then red, green and blue: 0xCCFFFFFF gives alpha 204 / 255 = 0.8 and
  // white.
  auto c = [argb](int shift) { return static_cast<double>((argb >> shift) & 255) / 255.0; };
  return phone::CGColor::deviceRGB(c(16), c(8), c(0), c(24));
}

std::string hex(std::uint32_t argb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", argb);
  return text;
}

}  // namespace

void PromoCanvasView::drawRect(const Rect&) {
  phone::CGContextRef ctx = phone::UIGraphicsGetCurrentContext();
  if (!ctx) return;
  for (const PromoShape& shape : promoShapes()) {
    ctx->setFillColor(color(shape.argb));
    ctx->fillRect(shape.rect);
  }
}

void PromoController::viewDidLoad() {
  setTitle("Spring sale");
  canvas = std::make_shared<PromoCanvasView>(view()->bounds());
  canvas->setAutoresizingMask(phone::UIViewAutoresizingFlexibleWidth |
                              phone::UIViewAutoresizingFlexibleHeight);
  canvas->setBackgroundColor(phone::UIColor::blackColor());
  view()->addSubview(canvas);
}

// The handlers keep a bare `this`, so the engine object must not move or die while the messenger
// can still call them.
void DemoFlutterEngine::start(std::shared_ptr<PromoController> promo, bool withPlugin) {
  promo_ = std::move(promo);
  messenger_ = std::make_shared<phone::InProcessBinaryMessenger>();
  registrar_ = std::make_shared<phone::FlutterPluginRegistrar>(messenger_);
  if (withPlugin) vistrel::registerVistrelFlutterPlugin(registrar_);

  // Dart: describe what the engine paints, in window points.
  messenger_->dartSetMethodCallHandler(
      "vistrel", [this](const phone::FlutterMethodCall& call) -> phone::Value {
        if (call.method != "obtainWireframeData") return phone::FlutterMethodNotImplemented();
        ++wireframeRequests_;
        phone::Array items;
        auto canvas = promo_ ? promo_->canvas : nullptr;
        // Before the view loads there is no canvas, and off screen it has no window; the reply
        // then carries an empty item list.
        if (canvas && canvas->window()) {
          for (const PromoShape& shape : promoShapes()) {
            // A null target view means window coordinates, so the canvas's own offset is added to
            // each shape.
            Rect r = canvas->convertRectToView(shape.rect, nullptr);
            items.push_back(phone::Dictionary{{"left", r.minX()},
                                              {"top", r.minY()},
                                              {"width", r.width()},
                                              {"height", r.height()},
                                              {"color", hex(shape.argb)}});
          }
        }
        phone::Dictionary reply{{"width", 390}, {"height", 844}, {"items", phone::Value(std::move(items))}};
        // The answer is JSON text in one string value, or "{}" if writing fails.
        return phone::Value(phone::Json::write(phone::Value(std::move(reply))).value_or("{}"));
      });

  // Dart: listen to the dashboard links.
  messenger_->dartListen("vistrelEvent", phone::Value(), [this](const phone::Data& event) {
    // The event arrives as a codec envelope; what does not decode to a string is dropped.
    auto value = phone::FlutterStandardMethodCodec::sharedInstance().decodeEnvelope(event);
    if (value && value->isString()) dashboardLinks_.push_back(value->string());
  });
}

// registrar_ is set in start(), so call this after it.
std::shared_ptr<vistrel::VTBridgeInterface> DemoFlutterEngine::bridgeInterface() const {
  return vistrel::vistrelFlutterBridgeInterface(registrar_);
}

}  // namespace demo
