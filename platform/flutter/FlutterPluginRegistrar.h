#pragma once

#include <memory>

#include "platform/flutter/FlutterBinaryMessenger.h"
#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/FlutterPlugin.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// What a plug-in gets at registration: the engine's messenger and a way to serve channels.
class FlutterPluginRegistrar : public Object {
  VT_RUNTIME_CLASS(FlutterPluginRegistrar, Object)
 public:
  explicit FlutterPluginRegistrar(std::shared_ptr<FlutterBinaryMessenger> messenger);

  const std::shared_ptr<FlutterBinaryMessenger>& messenger() const { return messenger_; }

  // Routes the channel's calls to the delegate's handleMethodCall; the channel keeps the delegate alive.
  void addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                             const std::shared_ptr<FlutterMethodChannel>& channel);

 private:
  std::shared_ptr<FlutterBinaryMessenger> messenger_;
};

}  // namespace phone
