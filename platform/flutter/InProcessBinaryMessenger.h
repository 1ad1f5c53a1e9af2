#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/flutter/FlutterBinaryMessenger.h"
#include "platform/flutter/FlutterMethodCodec.h"

namespace phone {

// A messenger whose Dart side is played in the same process (tests, the demo) with real encoded bytes.
// Messages are delivered synchronously on the sender's thread; handlers may answer later from any thread.
class InProcessBinaryMessenger : public FlutterBinaryMessenger {
 public:
  // The Dart side's view of one answer from the platform.
  class Reply {
   public:
    bool answered() const;
    // How many times the platform answered; anything but 1 is a fault of the handler.
    int answerCount() const;
    // The answer's bytes (empty: no answer / not implemented).
    Data bytes() const;
    // Waits up to `seconds` of real time for an answer from another thread.
    bool waitFor(double seconds) const;

   private:
    friend class InProcessBinaryMessenger;
    void deliver(const Data& bytes);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int count_ = 0;
    Data bytes_;
  };

  InProcessBinaryMessenger() = default;

  // Platform side.
  void sendOnChannel(const std::string& channel, const Data& message) override;
  void sendOnChannel(const std::string& channel, const Data& message, FlutterBinaryReply callback) override;
  FlutterBinaryMessengerConnection setMessageHandlerOnChannel(const std::string& channel,
                                                              FlutterBinaryMessageHandler handler) override;
  void cleanUpConnection(FlutterBinaryMessengerConnection connection) override;

  // Dart side: what the platform sends on `channel` goes to `handler` (null removes it).
  void dartSetMessageHandler(const std::string& channel, FlutterBinaryMessageHandler handler);
  // Dart side: sends bytes to the platform handler of `channel`; with no handler the answer is empty.
  std::shared_ptr<Reply> dartSend(const std::string& channel, const Data& message);
  void dartSend(const std::string& channel, const Data& message, FlutterBinaryReply callback);

  // Dart-side helpers on the standard method codec.
  std::shared_ptr<Reply> dartInvokeMethod(const std::string& channel, const std::string& method,
                                          const Value& arguments = Value());
  // Starts listening to an event channel: every event message (encoded envelope, or empty for the end of
  // the stream) goes to `onEvent`. The returned reply is the platform's answer to "listen".
  std::shared_ptr<Reply> dartListen(const std::string& channel, const Value& arguments,
                                    std::function<void(const Data& event)> onEvent);
  std::shared_ptr<Reply> dartCancel(const std::string& channel, const Value& arguments = Value());
  // Answers the platform's method calls on `channel` with `handler`'s result: a value, a Value holding a
  // FlutterError, or FlutterMethodNotImplemented() (an empty reply). Null removes the handler.
  void dartSetMethodCallHandler(const std::string& channel,
                                std::function<Value(const FlutterMethodCall& call)> handler);

  bool hasPlatformHandler(const std::string& channel) const;

 private:
  struct Installed {
    FlutterBinaryMessengerConnection connection;
    FlutterBinaryMessageHandler handler;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Installed> platform_;
  std::map<std::string, FlutterBinaryMessageHandler> dart_;
  FlutterBinaryMessengerConnection nextConnection_ = 1;
};

}  // namespace phone
