#pragma once

// The shop's promotion screen, written with Flutter: the whole screen is one view that the Flutter
// engine paints, so a walk of the native views sees nothing inside it. Its Dart side describes the
// screen to the SDK when asked ("obtainWireframeData") and listens to the dashboard links the SDK
// streams on "vistrelEvent". The engine's messenger is played in-process.

#include <memory>
#include <string>
#include <vector>

#include "platform/flutter/FlutterPluginRegistrar.h"
#include "platform/flutter/InProcessBinaryMessenger.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "vistrel/VistrelFlutterPlugin.h"

namespace demo {

// One painted shape of the promotion screen, in the canvas view's coordinates.
struct PromoShape {
  phone::Rect rect;
  std::uint32_t argb;
};

const std::vector<PromoShape>& promoShapes();

// The view the engine paints into.
class PromoCanvasView : public phone::UIView {
  VT_RUNTIME_CLASS(PromoCanvasView, phone::UIView)
 public:
  using phone::UIView::UIView;
  void drawRect(const phone::Rect& rect) override;
};

class PromoController : public phone::UIViewController {
  VT_RUNTIME_CLASS(PromoController, phone::UIViewController)
 public:
  void viewDidLoad() override;
  std::shared_ptr<PromoCanvasView> canvas;
};

class DemoFlutterEngine {
 public:
  // Starts the Dart side, which answers wireframe requests for `promo` and listens to the event
  // channel, and registers the SDK's plug-in with the engine unless the app runs without the SDK.
  void start(std::shared_ptr<PromoController> promo, bool withPlugin);
  // The plug-in's bridge, for the screens the engine draws.
  std::shared_ptr<vistrel::VTBridgeInterface> bridgeInterface() const;

  int wireframeRequests() const { return wireframeRequests_; }
  const std::vector<std::string>& dashboardLinks() const { return dashboardLinks_; }

 private:
  std::shared_ptr<phone::InProcessBinaryMessenger> messenger_;
  std::shared_ptr<phone::FlutterPluginRegistrar> registrar_;
  std::shared_ptr<PromoController> promo_;
  int wireframeRequests_ = 0;
  std::vector<std::string> dashboardLinks_;
};

}  // namespace demo
