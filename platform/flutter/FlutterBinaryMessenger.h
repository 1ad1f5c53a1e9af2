#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// An answer to a binary message. Empty bytes mean "no answer" (nobody handled the message).
using FlutterBinaryReply = std::function<void(const Data& reply)>;
// Handles one incoming message; `reply` may be called later, from any thread, and only once.
using FlutterBinaryMessageHandler = std::function<void(const Data& message, FlutterBinaryReply reply)>;
using FlutterBinaryMessengerConnection = std::int64_t;

// The byte pipe between the platform side and the Dart side, addressed by channel name.
class FlutterBinaryMessenger {
 public:
  virtual ~FlutterBinaryMessenger() = default;

  // Sends to the Dart side. An empty message is the "nothing" message (end of an event stream).
  virtual void sendOnChannel(const std::string& channel, const Data& message) = 0;
  // Same, with the Dart side's answer delivered to `callback` (empty bytes when no Dart handler exists).
  virtual void sendOnChannel(const std::string& channel, const Data& message,
                             FlutterBinaryReply callback) = 0;
  // Installs the platform handler of a channel, replacing any previous one; a null handler removes it.
  virtual FlutterBinaryMessengerConnection setMessageHandlerOnChannel(
      const std::string& channel, FlutterBinaryMessageHandler handler) = 0;
  // Removes the handler installed under that connection, if it is still the channel's handler.
  virtual void cleanUpConnection(FlutterBinaryMessengerConnection connection) = 0;
};

}  // namespace phone
