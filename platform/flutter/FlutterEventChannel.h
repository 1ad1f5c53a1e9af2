#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/flutter/FlutterBinaryMessenger.h"
#include "platform/flutter/FlutterError.h"
#include "platform/flutter/FlutterMethodCodec.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// Sends one event to the Dart listener: a codec value, a Value holding a FlutterError (an error event), or
// FlutterEndOfEventStream(). Calls after the listener cancelled are dropped.
using FlutterEventSink = std::function<void(const Value& event)>;

// The marker event that closes the Dart side's stream.
const Value& FlutterEndOfEventStream();
bool isFlutterEndOfEventStream(const Value& event);

// Serves an event channel: told when the Dart side starts and stops listening.
class FlutterStreamHandler {
 public:
  virtual ~FlutterStreamHandler() = default;
  // A returned error is the Dart side's answer to "listen".
  virtual std::shared_ptr<FlutterError> onListenWithArguments(const Value& arguments,
                                                              FlutterEventSink events) = 0;
  virtual std::shared_ptr<FlutterError> onCancelWithArguments(const Value& arguments) = 0;
};

// A named stream of events from the platform to the Dart side. The Dart side subscribes with the method calls
// "listen" and "cancel" on the same name; events travel as success or error envelopes.
class FlutterEventChannel : public Object {
  VT_RUNTIME_CLASS(FlutterEventChannel, Object)
 public:
  static std::shared_ptr<FlutterEventChannel> eventChannelWithName(
      std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
      std::shared_ptr<const FlutterMethodCodec> codec = nullptr);

  FlutterEventChannel(std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
                      std::shared_ptr<const FlutterMethodCodec> codec);

  const std::string& name() const { return name_; }

  // The channel keeps the handler; null stops serving the channel.
  void setStreamHandler(std::shared_ptr<FlutterStreamHandler> handler);

 private:
  std::string name_;
  std::shared_ptr<FlutterBinaryMessenger> messenger_;
  std::shared_ptr<const FlutterMethodCodec> codec_;
  FlutterBinaryMessengerConnection connection_ = 0;
};

}  // namespace phone
