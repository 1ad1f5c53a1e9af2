/*
 * Carries named method calls both ways over a binary messenger. Incoming bytes are decoded into a
 * call for the installed handler, whose result is encoded as the reply; outgoing calls are encoded
 * and sent, and the reply is decoded for the caller's callback. In both directions an empty reply
 * stands for a method nobody implements, and a malformed message becomes a FlutterError with code
 * "error".
 */
#include "platform/flutter/FlutterMethodChannel.h"

#include <atomic>

#include "platform/flutter/FlutterStandardMethodCodec.h"

namespace phone {

namespace {

class NotImplementedMarker : public Object {
  VT_RUNTIME_CLASS_NAMED(NotImplementedMarker, Object, "FlutterMethodNotImplemented")
};

// Encodes a handler's answer; an answer the codec cannot carry becomes an error for the Dart side rather
// than a lost reply.
Data encodeResult(const FlutterMethodCodec& codec, const Value& result) {
  // Tested first, because the marker is itself an object and would otherwise go to the codec as an
  // ordinary result.
  if (isFlutterMethodNotImplemented(result)) return Data();
  std::string why;
  if (auto error = asFlutterError(result)) {
    if (auto bytes = codec.encodeErrorEnvelope(*error, &why)) return *bytes;
    return codec.encodeErrorEnvelope(*FlutterError::errorWithCode(error->code(), error->message()))
        .value_or(Data());
  }
  if (auto bytes = codec.encodeSuccessEnvelope(result, &why)) return *bytes;
  return codec
      .encodeErrorEnvelope(*FlutterError::errorWithCode("error", "Unsupported value in the answer: " + why))
      .value_or(Data());
}

}  // namespace

const Value& FlutterMethodNotImplemented() {
  static const Value marker(std::make_shared<NotImplementedMarker>());
  return marker;
}

bool isFlutterMethodNotImplemented(const Value& result) {
  return result.isObject() && result.object() == FlutterMethodNotImplemented().object();
}

std::shared_ptr<FlutterMethodChannel> FlutterMethodChannel::methodChannelWithName(
    std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
    std::shared_ptr<const FlutterMethodCodec> codec) {
  return std::make_shared<FlutterMethodChannel>(std::move(name), std::move(messenger), std::move(codec));
}

FlutterMethodChannel::FlutterMethodChannel(std::string name,
                                           std::shared_ptr<FlutterBinaryMessenger> messenger,
                                           std::shared_ptr<const FlutterMethodCodec> codec)
    : name_(std::move(name)),
      messenger_(std::move(messenger)),
      codec_(codec ? std::move(codec) : FlutterStandardMethodCodec::shared()) {}

void FlutterMethodChannel::setMethodCallHandler(FlutterMethodCallHandler handler) {
  if (!messenger_) return;
  if (!handler) {
    // By the messenger's contract this removes the handler only if it is still the channel's, so a
    // later registration under the same name survives.
    messenger_->cleanUpConnection(connection_);
    connection_ = 0;
    return;
  }
  auto codec = codec_;
  connection_ = messenger_->setMessageHandlerOnChannel(name_, [codec, handler = std::move(handler)](
                                                                  const Data& message,
                                                                  FlutterBinaryReply reply) {
    std::string why;
    auto call = codec->decodeMethodCall(message, &why);
    if (!call) {
      reply(codec->encodeErrorEnvelope(*FlutterError::errorWithCode("error", "Malformed method call: " + why))
                .value_or(Data()));
      return;
    }
    // Shared by all copies of the result callback, and atomic because answers may come from
    // different threads. The first call swaps false for true and replies; a second gets true back
    // and returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    handler(*call, [codec, reply, done](const Value& result) {
      if (done->exchange(true)) return;  // the Dart side takes one answer per call
      reply(encodeResult(*codec, result));
    });
  });
}

void FlutterMethodChannel::invokeMethod(const std::string& method, const Value& arguments,
                                        FlutterResult result) {
  std::string why;
  auto message = codec_->encodeMethodCall({method, arguments}, &why);
  // Checked before the messenger, so unsupported arguments are reported even when there is none.
  // The callback then runs before invokeMethod returns.
  if (!message) {
    if (result)
      result(Value(FlutterError::errorWithCode("error", "Unsupported value in the arguments: " + why)));
    return;
  }
  if (!messenger_) {
    if (result) result(FlutterMethodNotImplemented());
    return;
  }
  if (!result) {
    messenger_->sendOnChannel(name_, *message);
    return;
  }
  auto codec = codec_;
  messenger_->sendOnChannel(name_, *message, [codec, result](const Data& reply) {
    // Must come before decoding: empty bytes are not an envelope but the sign that no Dart handler
    // answered.
    if (reply.empty()) {
      result(FlutterMethodNotImplemented());
      return;
    }
    std::string why;
    // An error envelope also decodes to a value, one holding a FlutterError, so the callback has
    // to tell the two apart, for example with asFlutterError.
    if (auto value = codec->decodeEnvelope(reply, &why)) {
      result(*value);
    } else {
      result(Value(FlutterError::errorWithCode("error", "Malformed answer: " + why)));
    }
  });
}

}  // namespace phone
