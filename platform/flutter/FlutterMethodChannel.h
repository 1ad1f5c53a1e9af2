#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/flutter/FlutterBinaryMessenger.h"
#include "platform/flutter/FlutterError.h"
#include "platform/flutter/FlutterMethodCall.h"
#include "platform/flutter/FlutterMethodCodec.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// The answer to a method call: a codec value, a Value holding a FlutterError, or
// FlutterMethodNotImplemented().
using FlutterResult = std::function<void(const Value& result)>;
using FlutterMethodCallHandler = std::function<void(const FlutterMethodCall& call, FlutterResult result)>;

// The marker answer for a method the handler does not know; it goes to the Dart side as an empty reply.
const Value& FlutterMethodNotImplemented();
bool isFlutterMethodNotImplemented(const Value& result);

// A named channel of method calls in both directions over a binary messenger.
class FlutterMethodChannel : public Object {
  VT_RUNTIME_CLASS(FlutterMethodChannel, Object)
 public:
  static std::shared_ptr<FlutterMethodChannel> methodChannelWithName(
      std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
      std::shared_ptr<const FlutterMethodCodec> codec = nullptr);

  FlutterMethodChannel(std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
                       std::shared_ptr<const FlutterMethodCodec> codec);

  const std::string& name() const { return name_; }
  const std::shared_ptr<FlutterBinaryMessenger>& messenger() const { return messenger_; }
  const std::shared_ptr<const FlutterMethodCodec>& codec() const { return codec_; }

  // Calls from the Dart side go to `handler`, whose result callback is honoured once (later calls are
  // ignored). A null handler stops serving the channel.
  void setMethodCallHandler(FlutterMethodCallHandler handler);

  // Calls a method on the Dart side. `result` (optional) gets the decoded answer, a FlutterError, or
  // FlutterMethodNotImplemented() when nothing on the Dart side handles it.
  void invokeMethod(const std::string& method, const Value& arguments, FlutterResult result = nullptr);
  void invokeMethod(const std::string& method) { invokeMethod(method, Value()); }

 private:
  std::string name_;
  std::shared_ptr<FlutterBinaryMessenger> messenger_;
  std::shared_ptr<const FlutterMethodCodec> codec_;
  FlutterBinaryMessengerConnection connection_ = 0;
};

}  // namespace phone
