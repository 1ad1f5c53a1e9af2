#include "platform/flutter/FlutterPluginRegistrar.h"

namespace phone {

FlutterPluginRegistrar::FlutterPluginRegistrar(std::shared_ptr<FlutterBinaryMessenger> messenger)
    : messenger_(std::move(messenger)) {}

void FlutterPluginRegistrar::addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                                                   const std::shared_ptr<FlutterMethodChannel>& channel) {
  if (!delegate || !channel) return;
  // The channel's handler owns the delegate, so it serves as long as the channel does.
  channel->setMethodCallHandler(
      [delegate = std::move(delegate)](const FlutterMethodCall& call, FlutterResult result) {
        delegate->handleMethodCall(call, std::move(result));
      });
}

}  // namespace phone
