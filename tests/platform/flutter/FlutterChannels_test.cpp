/*
 * Drives method and event channels from both ends through an in-process messenger, with no Flutter
 * engine. The dart calls on the messenger play the Dart side: they hand a message to the handler
 * the channel registered and return a reply object that the test inspects. In the other direction,
 * invokeMethod and the event sink send from the platform side to handlers set for the Dart side.
 * Handlers run within the call, so results can be checked on the next line. Empty bytes stand for
 * not implemented or for the end of a stream, while other answers are envelopes.
 */
#include <gtest/gtest.h>

#include "platform/flutter/FlutterEventChannel.h"
#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/FlutterPluginRegistrar.h"
#include "platform/flutter/FlutterStandardMethodCodec.h"
#include "platform/flutter/InProcessBinaryMessenger.h"
#include "platform/runtime/Class.h"

namespace phone {
namespace {

const FlutterStandardMethodCodec& codec() {
  return FlutterStandardMethodCodec::sharedInstance();
}

// Reports a failure but goes on with a null value when the bytes do not decode, since a fatal
// ASSERT cannot be used in a function that returns a value.
Value envelope(const Data& bytes) {
  auto v = codec().decodeEnvelope(bytes);
  EXPECT_TRUE(v) << "reply is not an envelope";
  if (!v) return Value();
  return *v;
}

class ChannelTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture per test, so channel names such as c can be reused without old
  // handlers showing through.
  std::shared_ptr<InProcessBinaryMessenger> messenger = std::make_shared<InProcessBinaryMessenger>();
};

TEST_F(ChannelTest, MethodCallReachesHandlerAndAnswersOnce) {
  auto channel = FlutterMethodChannel::methodChannelWithName("vistrel", messenger);
  std::vector<FlutterMethodCall> calls;
  // Keeps the result callback past the end of the handler, so the test decides when to answer.
  FlutterResult saved;
  channel->setMethodCallHandler([&](const FlutterMethodCall& call, FlutterResult result) {
    calls.push_back(call);
    saved = result;
  });
  auto reply = messenger->dartInvokeMethod("vistrel", "isRecording", Dictionary{{"a", 1}});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "isRecording");
  EXPECT_EQ(calls[0].arguments, Value(Dictionary{{"a", 1}}));
  EXPECT_FALSE(reply->answered());  // answered later, as a plug-in that hops to the main queue does

  // Copies share one answered state: the first call through either wins and later ones are
  // dropped, so the reply stays at false.
  FlutterResult copy = saved;
  saved(Value(false));
  copy(Value(true));
  saved(FlutterMethodNotImplemented());
  EXPECT_EQ(reply->answerCount(), 1);
  // 0 marks a success envelope and 2 is the codec's tag for false.
  EXPECT_EQ(reply->bytes(), (Data{0, 2}));
}

TEST_F(ChannelTest, ResultKindsBecomeTheirReplies) {
  auto channel = FlutterMethodChannel::methodChannelWithName("c", messenger);
  // The handler reads this by reference, so each new assignment below changes the next reply.
  Value answer;
  channel->setMethodCallHandler([&](const FlutterMethodCall&, FlutterResult result) { result(answer); });

  answer = FlutterMethodNotImplemented();
  EXPECT_TRUE(messenger->dartInvokeMethod("c", "nope")->bytes().empty());

  answer = Value(FlutterError::errorWithCode("E", "m", Value(1)));
  auto e = asFlutterError(envelope(messenger->dartInvokeMethod("c", "x")->bytes()));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "E");

  answer = Value("ok");
  EXPECT_EQ(envelope(messenger->dartInvokeMethod("c", "x")->bytes()), Value("ok"));

  // A value the codec cannot carry still answers, with an error the Dart side can see.
  answer = Value(Date{});
  auto unsupported = asFlutterError(envelope(messenger->dartInvokeMethod("c", "x")->bytes()));
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->code(), "error");
}

TEST_F(ChannelTest, MalformedCallIsAnsweredWithAnErrorAndNeverReachesHandler) {
  auto channel = FlutterMethodChannel::methodChannelWithName("c", messenger);
  int handled = 0;
  channel->setMethodCallHandler([&](const FlutterMethodCall&, FlutterResult result) {
    ++handled;
    result(Value());
  });
  // In order: no bytes at all, an int where the method name should be, a string that claims 9
  // bytes but has 1, and a call with one byte left over after its null argument.
  for (const Data& bad : {Data{}, Data{3, 1, 0, 0, 0, 0}, Data{7, 9, 'x'}, Data{7, 1, 'a', 0, 0}}) {
    auto reply = messenger->dartSend("c", bad);
    ASSERT_TRUE(reply->answered());
    EXPECT_TRUE(asFlutterError(envelope(reply->bytes())));
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(ChannelTest, RemovingTheHandlerLeavesCallsUnanswered) {
  auto channel = FlutterMethodChannel::methodChannelWithName("c", messenger);
  channel->setMethodCallHandler([](const FlutterMethodCall&, FlutterResult result) { result(Value(1)); });
  EXPECT_TRUE(messenger->hasPlatformHandler("c"));
  channel->setMethodCallHandler(nullptr);
  EXPECT_FALSE(messenger->hasPlatformHandler("c"));
  // With no handler the messenger still replies at once, with empty bytes, so a Dart caller is not
  // left waiting.
  auto reply = messenger->dartInvokeMethod("c", "x");
  EXPECT_TRUE(reply->answered());
  EXPECT_TRUE(reply->bytes().empty());
}

TEST_F(ChannelTest, InvokeMethodDecodesTheDartAnswer) {
  auto channel = FlutterMethodChannel::methodChannelWithName("vistrel", messenger);
  std::vector<Value> results;
  auto collect = [&](const Value& v) { results.push_back(v); };

  channel->invokeMethod("obtainWireframeData", Value(), collect);  // nobody on the Dart side yet
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(isFlutterMethodNotImplemented(results[0]));

  Data answer;
  FlutterMethodCall seen;
  // Captures answer by reference so that the steps below can swap the raw reply without a new
  // handler.
  messenger->dartSetMessageHandler("vistrel", [&](const Data& message, FlutterBinaryReply reply) {
    seen = *codec().decodeMethodCall(message);
    reply(answer);
  });
  answer = *codec().encodeSuccessEnvelope(Value("{}"));
  channel->invokeMethod("obtainWireframeData", Value(), collect);
  EXPECT_EQ(seen.method, "obtainWireframeData");
  EXPECT_EQ(results.at(1), Value("{}"));

  answer = *codec().encodeErrorEnvelope(*FlutterError::errorWithCode("E"));
  channel->invokeMethod("x", Value(), collect);
  EXPECT_TRUE(asFlutterError(results.at(2)));

  // A success envelope whose string claims 5 bytes and has none; the decode failure reaches the
  // callback as a FlutterError.
  answer = Data{0, 7, 5};  // truncated
  channel->invokeMethod("x", Value(), collect);
  EXPECT_TRUE(asFlutterError(results.at(3)));

  channel->invokeMethod("x", Value(Date{}), collect);  // unencodable arguments: refused before sending
  EXPECT_TRUE(asFlutterError(results.at(4)));
  EXPECT_EQ(results.size(), 5u);
}

TEST_F(ChannelTest, DartSideMethodHandlerAnswersPlatformCalls) {
  auto channel = FlutterMethodChannel::methodChannelWithName("vistrel", messenger);
  // The messenger turns the returned Value into a reply: plain values as success, a FlutterError
  // as an error envelope, and the not-implemented marker in a form that invokeMethod gives back as
  // the same marker.
  messenger->dartSetMethodCallHandler("vistrel", [](const FlutterMethodCall& call) -> Value {
    if (call.method == "obtainWireframeData") return Value("{\"width\":1}");
    if (call.method == "fail") return Value(FlutterError::errorWithCode("E"));
    return FlutterMethodNotImplemented();
  });
  std::vector<Value> results;
  for (const char* m : {"obtainWireframeData", "fail", "other"})
    channel->invokeMethod(m, Value(), [&](const Value& v) { results.push_back(v); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], Value("{\"width\":1}"));
  EXPECT_EQ(asFlutterError(results[1])->code(), "E");
  EXPECT_TRUE(isFlutterMethodNotImplemented(results[2]));
}

// Stream handler that notes what it is told and keeps the latest sink, so tests can send events
// after onListenWithArguments has returned. A non-null listenError makes the next listen fail.
class RecordingStreamHandler : public FlutterStreamHandler {
 public:
  std::shared_ptr<FlutterError> onListenWithArguments(const Value& arguments,
                                                      FlutterEventSink events) override {
    listens.push_back(arguments);
    sink = events;
    return listenError;
  }
  std::shared_ptr<FlutterError> onCancelWithArguments(const Value&) override {
    ++cancels;
    return nullptr;
  }
  std::vector<Value> listens;
  int cancels = 0;
  FlutterEventSink sink;
  std::shared_ptr<FlutterError> listenError;
};

TEST_F(ChannelTest, EventChannelStreamsEnvelopesBetweenListenAndCancel) {
  auto channel = FlutterEventChannel::eventChannelWithName("vistrelEvent", messenger);
  auto handler = std::make_shared<RecordingStreamHandler>();
  channel->setStreamHandler(handler);

  std::vector<Data> events;
  auto listen =
      messenger->dartListen("vistrelEvent", Value("args"), [&](const Data& e) { events.push_back(e); });
  EXPECT_EQ(listen->bytes(), (Data{0, 0}));
  ASSERT_EQ(handler->listens.size(), 1u);
  EXPECT_EQ(handler->listens[0], Value("args"));

  handler->sink(Value("https://dash/session"));
  // A null event is the two-byte envelope 0, 0, which must stay distinct from the empty message
  // that ends the stream.
  handler->sink(Value());
  handler->sink(Value(FlutterError::errorWithCode("E")));
  handler->sink(FlutterEndOfEventStream());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(envelope(events[0]), Value("https://dash/session"));
  EXPECT_EQ(events[1], (Data{0, 0}));
  EXPECT_TRUE(asFlutterError(envelope(events[2])));
  EXPECT_TRUE(events[3].empty());

  // Copied now because the second listen below overwrites handler->sink.
  auto staleSink = handler->sink;
  auto cancel = messenger->dartCancel("vistrelEvent");
  EXPECT_EQ(cancel->bytes(), (Data{0, 0}));
  EXPECT_EQ(handler->cancels, 1);
  // Re-listen so a Dart handler exists again: the old sink must still be silent.
  messenger->dartListen("vistrelEvent", Value(), [&](const Data& e) { events.push_back(e); });
  staleSink(Value("late"));
  EXPECT_EQ(events.size(), 4u);
  handler->sink(Value("new"));
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(ChannelTest, EventChannelListenAndCancelEdgeCases) {
  auto channel = FlutterEventChannel::eventChannelWithName("ev", messenger);
  auto handler = std::make_shared<RecordingStreamHandler>();
  channel->setStreamHandler(handler);

  // No listen has happened yet, so the channel answers by itself and the stream handler is not
  // told.
  auto e = asFlutterError(envelope(messenger->dartCancel("ev")->bytes()));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e->message(), "No active stream to cancel");
  EXPECT_EQ(handler->cancels, 0);

  messenger->dartListen("ev", Value(), nullptr);
  messenger->dartListen("ev", Value(), nullptr);  // a second listen cancels the first stream
  EXPECT_EQ(handler->cancels, 1);
  EXPECT_EQ(handler->listens.size(), 2u);

  handler->listenError = FlutterError::errorWithCode("busy");
  EXPECT_TRUE(asFlutterError(envelope(messenger->dartListen("ev", Value(), nullptr)->bytes())));

  // An event channel answers listen and cancel; pause is neither and gets the empty reply.
  EXPECT_TRUE(messenger->dartInvokeMethod("ev", "pause")->bytes().empty());
}

class EchoPlugin : public FlutterPlugin {
 public:
  void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) override {
    if (call.method == "echo") {
      result(call.arguments);
    } else {
      // The base class answers not implemented, which the test sees as an empty reply.
      FlutterPlugin::handleMethodCall(call, result);
    }
  }
};

TEST_F(ChannelTest, RegistrarRoutesCallsToTheDelegate) {
  FlutterPluginRegistrar registrar(messenger);
  auto channel = FlutterMethodChannel::methodChannelWithName("vistrel", registrar.messenger());
  registrar.addMethodCallDelegate(std::make_shared<EchoPlugin>(), channel);
  EXPECT_EQ(envelope(messenger->dartInvokeMethod("vistrel", "echo", Array{1, "two"})->bytes()),
            Value(Array{1, "two"}));
  EXPECT_TRUE(messenger->dartInvokeMethod("vistrel", "unknownMethod")->bytes().empty());
  // Class lookup by object and by name must agree, so code that inspects classes at run time sees
  // the platform's names.
  EXPECT_EQ(object_getClass(channel.get()), NSClassFromString("FlutterMethodChannel"));
  EXPECT_EQ(object_getClassName(asFlutterError(Value(FlutterError::errorWithCode("x"))).get()),
            "FlutterError");
}

}  // namespace
}  // namespace phone
