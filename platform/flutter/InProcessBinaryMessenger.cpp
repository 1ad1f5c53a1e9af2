#include "platform/flutter/InProcessBinaryMessenger.h"

#include <chrono>

#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/FlutterStandardMethodCodec.h"

namespace phone {

bool InProcessBinaryMessenger::Reply::answered() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

// Counts every delivery, so a handler that answers twice shows up as 2.
int InProcessBinaryMessenger::Reply::answerCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

Data InProcessBinaryMessenger::Reply::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool InProcessBinaryMessenger::Reply::waitFor(double seconds) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an answer that has already arrived returns true at
  // once. False means the time ran out.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return count_ > 0; });
}

void InProcessBinaryMessenger::Reply::deliver(const Data& bytes) {
  {
    std::lock_guard lock(mutex_);
    // The first answer's bytes are kept; later ones only raise the count.
    if (count_++ == 0) bytes_ = bytes;
  }
  changed_.notify_all();
}

void InProcessBinaryMessenger::sendOnChannel(const std::string& channel, const Data& message) {
  sendOnChannel(channel, message, nullptr);
}

void InProcessBinaryMessenger::sendOnChannel(const std::string& channel, const Data& message,
                                             FlutterBinaryReply callback) {
  // Copied under the lock and called after its release, because a handler may call back into this
  // messenger and need the same lock. A handler replaced in the meantime can still receive this
  // message.
  FlutterBinaryMessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = dart_.find(channel);
    if (it != dart_.end()) handler = it->second;
  }
  // Gives the handler something callable even when the sender wants no answer.
  FlutterBinaryReply reply = callback ? std::move(callback) : [](const Data&) {};
  if (!handler) {
    reply(Data());
    return;
  }
  handler(message, std::move(reply));
}

FlutterBinaryMessengerConnection InProcessBinaryMessenger::setMessageHandlerOnChannel(
    const std::string& channel, FlutterBinaryMessageHandler handler) {
  std::lock_guard lock(mutex_);
  if (!handler) {
    platform_.erase(channel);
    return 0;
  }
  // Replacing a handler also gives a new id. If a channel goes from id 5 to 6, a late
  // cleanUpConnection(5) finds nothing and leaves the new handler in place.
  FlutterBinaryMessengerConnection id = nextConnection_++;
  platform_[channel] = Installed{id, std::move(handler)};
  return id;
}

void InProcessBinaryMessenger::cleanUpConnection(FlutterBinaryMessengerConnection connection) {
  std::lock_guard lock(mutex_);
  // The table is keyed by channel, so an id has to be searched for; an unknown one changes
  // nothing.
  for (auto it = platform_.begin(); it != platform_.end(); ++it) {
    if (it->second.connection == connection) {
      platform_.erase(it);
      return;
    }
  }
}

void InProcessBinaryMessenger::dartSetMessageHandler(const std::string& channel,
                                                     FlutterBinaryMessageHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    dart_[channel] = std::move(handler);
  } else {
    dart_.erase(channel);
  }
}

std::shared_ptr<InProcessBinaryMessenger::Reply> InProcessBinaryMessenger::dartSend(
    const std::string& channel, const Data& message) {
  auto reply = std::make_shared<Reply>();
  // The callback shares ownership of the Reply, so a late answer still has a place to go after the
  // caller has dropped its pointer.
  dartSend(channel, message, [reply](const Data& bytes) { reply->deliver(bytes); });
  return reply;
}

void InProcessBinaryMessenger::dartSend(const std::string& channel, const Data& message,
                                        FlutterBinaryReply callback) {
  FlutterBinaryMessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = platform_.find(channel);
    if (it != platform_.end()) handler = it->second.handler;
  }
  FlutterBinaryReply reply = callback ? std::move(callback) : [](const Data&) {};
  if (!handler) {
    reply(Data());
    return;
  }
  handler(message, std::move(reply));
}

std::shared_ptr<InProcessBinaryMessenger::Reply> InProcessBinaryMessenger::dartInvokeMethod(
    const std::string& channel, const std::string& method, const Value& arguments) {
  auto bytes = FlutterStandardMethodCodec::sharedInstance().encodeMethodCall({method, arguments});
  if (!bytes) {  // the test asked for something the codec cannot carry: answer like a refused call
    auto reply = std::make_shared<Reply>();
    reply->deliver(Data());
    return reply;
  }
  return dartSend(channel, *bytes);
}

std::shared_ptr<InProcessBinaryMessenger::Reply> InProcessBinaryMessenger::dartListen(
    const std::string& channel, const Value& arguments, std::function<void(const Data& event)> onEvent) {
  // Installed before "listen" goes out, since the platform side may send events while handling
  // that call, and they would find no receiver otherwise.
  dartSetMessageHandler(channel,
                        [onEvent = std::move(onEvent)](const Data& message, FlutterBinaryReply reply) {
                          if (onEvent) onEvent(message);
                          reply(Data());
                        });
  return dartInvokeMethod(channel, "listen", arguments);
}

std::shared_ptr<InProcessBinaryMessenger::Reply> InProcessBinaryMessenger::dartCancel(
    const std::string& channel, const Value& arguments) {
  // Removed before "cancel" is sent, so events emitted during that call no longer reach the
  // listener.
  dartSetMessageHandler(channel, nullptr);
  return dartInvokeMethod(channel, "cancel", arguments);
}

void InProcessBinaryMessenger::dartSetMethodCallHandler(
    const std::string& channel, std::function<Value(const FlutterMethodCall& call)> handler) {
  // An empty function has to be caught here: wrapped in the lambda below it would look like a real
  // handler and throw when called.
  if (!handler) {
    dartSetMessageHandler(channel, nullptr);
    return;
  }
  dartSetMessageHandler(
      channel, [handler = std::move(handler)](const Data& message, FlutterBinaryReply reply) {
        const auto& codec = FlutterStandardMethodCodec::sharedInstance();
        auto call = codec.decodeMethodCall(message);
        if (!call) {
          reply(codec.encodeErrorEnvelope(*FlutterError::errorWithCode("error", "Malformed method call"))
                    .value_or(Data()));
          return;
        }
        Value result = handler(*call);
        // The handler's single return value selects the answer: the not-implemented marker gives
        // empty bytes, an error gives an error envelope, and the rest gives a success envelope. A
        // result the codec cannot encode also ends as empty bytes, so the sender cannot tell it
        // from not implemented.
        if (isFlutterMethodNotImplemented(result)) {
          reply(Data());
        } else if (auto error = asFlutterError(result)) {
          reply(codec.encodeErrorEnvelope(*error).value_or(Data()));
        } else {
          reply(codec.encodeSuccessEnvelope(result).value_or(Data()));
        }
      });
}

// Looks only at handlers for messages coming from Dart; those set through the dart functions do
// not count.
bool InProcessBinaryMessenger::hasPlatformHandler(const std::string& channel) const {
  std::lock_guard lock(mutex_);
  return platform_.count(channel) > 0;
}

}  // namespace phone
