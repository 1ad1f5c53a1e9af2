#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/flutter/FlutterEventChannel.h"
#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/FlutterPlugin.h"
#include "platform/flutter/FlutterPluginRegistrar.h"
#include "src/bridge/VistrelBridgeInterface.h"
#include "src/bridge/VistrelEventHandler.h"

namespace vistrel {

// The Flutter plug-in: translates calls on the method channel "vistrel" into the public interface and
// streams dashboard links on "vistrelEvent". Every call is answered exactly once, on the main thread.
class VistrelPlugin : public phone::FlutterPlugin, public std::enable_shared_from_this<VistrelPlugin> {
 public:
  // Called once by Flutter.
  static void registerWithRegistrar(const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar);

  // Hands the call to the main queue, where it is served.
  void handleMethodCall(const phone::FlutterMethodCall& call, phone::FlutterResult result) override;
  void _internal_handleMethodCall(const phone::FlutterMethodCall& call, const phone::FlutterResult& result);
  // Setup from the options JSON text; anything but a string sets up with no options.
  void setupVistrel(const phone::Value& options);

  const std::shared_ptr<phone::FlutterMethodChannel>& channel() const { return channel_; }
  const std::shared_ptr<VistrelBridgeInterface>& bridgeInterface() const { return bridgeInterface_; }

  // Host event-tracking-mode names to the SDK's mode strings.
  static const std::map<std::string, std::string>& flutterEventTrackingModeToNative();
  static std::shared_ptr<VistrelEventHandler> eventHandler();
  // Canonical upper-case form of an 8-4-4-4-12 hexadecimal UUID, or nothing.
  static std::optional<std::string> parseUUID(const std::string& text);

 private:
  phone::Value reply(const phone::FlutterMethodCall& call);

  std::shared_ptr<phone::FlutterMethodChannel> channel_;
  std::shared_ptr<VistrelBridgeInterface> bridgeInterface_;
};

}  // namespace vistrel
