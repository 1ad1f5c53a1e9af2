/*
 * Turns a platform event source into a stream the Dart side can open and close. setStreamHandler
 * installs one message handler, which decodes incoming calls, updates a StreamState shared with
 * the sinks, and lets the stream handler start or stop. Events flow the other way: a sink checks
 * that its listen is still current, encodes the value as an envelope and sends it on the same
 * channel name.
 */
#include "platform/flutter/FlutterEventChannel.h"

#include <mutex>

#include "platform/flutter/FlutterStandardMethodCodec.h"

namespace phone {

namespace {

class EndOfStreamMarker : public Object {
  VT_RUNTIME_CLASS_NAMED(EndOfStreamMarker, Object, "FlutterEndOfEventStream")
};

// Which listen is current; a sink handed out by an earlier listen stops working once it is replaced or
// cancelled.
struct StreamState {
  std::mutex mutex;
  // Raised by each listen but not by cancel. After two listens it is 2, so the first sink, which
  // holds 1, fails the check although a stream is active.
  std::uint64_t generation = 0;
  bool active = false;

  bool isCurrent(std::uint64_t g) {
    std::lock_guard lock(mutex);
    return active && generation == g;
  }
};

Data encodeEvent(const FlutterMethodCodec& codec, const Value& event) {
  std::string why;
  if (auto error = asFlutterError(event)) {
    if (auto bytes = codec.encodeErrorEnvelope(*error, &why)) return *bytes;
    // Retries without the details, the one part that can hold an arbitrary value, so the listener
    // still learns the code and message.
    return codec.encodeErrorEnvelope(*FlutterError::errorWithCode(error->code(), error->message()))
        .value_or(Data());
  }
  if (auto bytes = codec.encodeSuccessEnvelope(event, &why)) return *bytes;
  return codec
      .encodeErrorEnvelope(*FlutterError::errorWithCode("error", "Unsupported value in the event: " + why))
      .value_or(Data());
}

}  // namespace

const Value& FlutterEndOfEventStream() {
  static const Value marker(std::make_shared<EndOfStreamMarker>());
  return marker;
}

bool isFlutterEndOfEventStream(const Value& event) {
  return event.isObject() && event.object() == FlutterEndOfEventStream().object();
}

std::shared_ptr<FlutterEventChannel> FlutterEventChannel::eventChannelWithName(
    std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
    std::shared_ptr<const FlutterMethodCodec> codec) {
  return std::make_shared<FlutterEventChannel>(std::move(name), std::move(messenger), std::move(codec));
}

FlutterEventChannel::FlutterEventChannel(std::string name, std::shared_ptr<FlutterBinaryMessenger> messenger,
                                         std::shared_ptr<const FlutterMethodCodec> codec)
    : name_(std::move(name)),
      messenger_(std::move(messenger)),
      codec_(codec ? std::move(codec) : FlutterStandardMethodCodec::shared()) {}

void FlutterEventChannel::setStreamHandler(std::shared_ptr<FlutterStreamHandler> handler) {
  if (!messenger_) return;
  if (!handler) {
    messenger_->cleanUpConnection(connection_);
    connection_ = 0;
    return;
  }
  auto codec = codec_;
  // Each installed handler gets its own state, and the lambda captures copies rather than the
  // channel, so it does not depend on the channel object staying alive.
  auto state = std::make_shared<StreamState>();
  // The sink holds the messenger weakly so a forgotten sink cannot keep the engine alive.
  std::weak_ptr<FlutterBinaryMessenger> weakMessenger = messenger_;
  std::string name = name_;
  connection_ = messenger_->setMessageHandlerOnChannel(
      name_, [codec, state, handler, weakMessenger, name](const Data& message, FlutterBinaryReply reply) {
        std::string why;
        auto call = codec->decodeMethodCall(message, &why);
        auto answer = [&](const std::shared_ptr<FlutterError>& error) {
          reply((error ? codec->encodeErrorEnvelope(*error) : codec->encodeSuccessEnvelope(Value()))
                    .value_or(Data()));
        };
        if (!call) {
          answer(FlutterError::errorWithCode("error", "Malformed method call: " + why));
          return;
        }
        if (call->method == "listen") {
          bool wasActive;
          std::uint64_t g;
          {
            // The lock covers only the bookkeeping. The stream handler runs after it is released,
            // because it may send an event at once and the sink's check takes this same
            // non-recursive mutex.
            std::lock_guard lock(state->mutex);
            wasActive = state->active;
            g = ++state->generation;
            state->active = true;
          }
          // The generation has already moved on, so whatever the old sink sends during this cancel
          // is dropped. The returned error is ignored.
          if (wasActive) handler->onCancelWithArguments(Value());  // a second listen restarts the stream
          FlutterEventSink sink = [codec, state, g, weakMessenger, name](const Value& event) {
            if (!state->isCurrent(g)) return;
            auto messenger = weakMessenger.lock();
            if (!messenger) return;
            messenger->sendOnChannel(name,
                                     isFlutterEndOfEventStream(event) ? Data() : encodeEvent(*codec, event));
          };
          answer(handler->onListenWithArguments(call->arguments, std::move(sink)));
        } else if (call->method == "cancel") {
          bool wasActive;
          {
            std::lock_guard lock(state->mutex);
            wasActive = state->active;
            // Cleared before the handler hears of the cancel, so events it sends while stopping
            // are dropped.
            state->active = false;
          }
          if (!wasActive) {
            answer(FlutterError::errorWithCode("error", "No active stream to cancel"));
            return;
          }
          answer(handler->onCancelWithArguments(call->arguments));
        } else {
          // An empty reply tells the Dart side that nobody handles this method.
          reply(Data());
        }
      });
}

}  // namespace phone
