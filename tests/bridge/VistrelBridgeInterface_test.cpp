/*
 * Tests the bridge in two stages: the static conversion of a host reply, a JSON string, into
 * wireframe data, and then the full round trip over a method channel. In the round trip a handler
 * on an in-process messenger plays the Dart side, noting the method name and replying with
 * whatever `answer` holds at that moment. The main loop is run for up to a second until the
 * completion has fired, and only then are the results checked.
 */
#include "src/bridge/VistrelBridgeInterface.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/flutter/FlutterStandardMethodCodec.h"
#include "platform/flutter/InProcessBinaryMessenger.h"
#include "platform/foundation/RunLoop.h"

using namespace vistrel;
using phone::Value;

namespace {

std::array<double, 4> rgba(const phone::UIColorRef& c) {
  std::array<double, 4> out{};
  c->getRed(&out[0], &out[1], &out[2], &out[3]);
  return out;
}

}  // namespace

TEST(VistrelBridgeInterface, ConvertsTheHostsReply) {
  auto data = VistrelBridgeInterface::wireframeDataFromReply(Value(
      R"({"width":390,"height":"844","items":[{"top":1,"left":2,"width":3,"height":4,"color":"#FF00FF00"},7,
          {"color":"#80FF0000"},{"color":"#00FF00"}]})"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->width, 390);
  EXPECT_EQ(data->height, 844);
  // Four entries give three items because the bare 7 is not an object and is dropped, so index 1
  // below is the `#80FF0000` entry.
  ASSERT_EQ(data->items.size(), 3u);
  EXPECT_EQ(data->items[0]->left, 2);
  EXPECT_EQ(data->items[0]->height, 4);
  EXPECT_EQ(rgba(data->items[0]->color), (std::array<double, 4>{0, 1, 0, 1}));  // opaque green
  // The first two of eight digits are alpha: 0x80 is 128, and 128 / 255 is about 0.502.
  auto half = rgba(VistrelBridgeInterface::fromARGBHex("#80FF0000"));
  EXPECT_DOUBLE_EQ(half[0], 1);
  EXPECT_NEAR(half[3], 0.5, 0.01);
  EXPECT_EQ(rgba(VistrelBridgeInterface::fromARGBHex("#00FF00"))[3], 0);  // six digits: transparent
  EXPECT_EQ(rgba(data->items[1]->color)[3], 128.0 / 255);
  auto empty = VistrelBridgeInterface::wireframeDataFromReply(Value("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 0);
  EXPECT_TRUE(empty->items.empty());
  // A number, a JSON array and broken JSON all give null, unlike `{}` above, which gives an object
  // with zero width and no items.
  EXPECT_FALSE(VistrelBridgeInterface::wireframeDataFromReply(Value(5)));
  EXPECT_FALSE(VistrelBridgeInterface::wireframeDataFromReply(Value("[1]")));
  EXPECT_FALSE(VistrelBridgeInterface::wireframeDataFromReply(Value("{oops")));
}

TEST(VistrelBridgeInterface, AsksTheDartSideOverTheChannel) {
  auto messenger = std::make_shared<phone::InProcessBinaryMessenger>();
  auto channel = phone::FlutterMethodChannel::methodChannelWithName("vistrel", messenger);
  auto bridge = VistrelBridgeInterface::initWithMethodChannel(channel);
  std::string asked;
  Value answer = Value(R"({"width":10,"height":20,"items":[]})");
  messenger->dartSetMessageHandler("vistrel",
                                   [&](const phone::Data& message, phone::FlutterBinaryReply reply) {
                                     const auto& codec = phone::FlutterStandardMethodCodec::sharedInstance();
                                     asked = codec.decodeMethodCall(message)->method;
                                     reply(*codec.encodeSuccessEnvelope(answer));
                                   });
  int calls = 0;
  phone::ObjectRef got;
  bridge->obtainWireframeDataWithCompletion([&](phone::ObjectRef d) {
    ++calls;
    got = d;
  });
  phone::RunLoop::main().runUntil([&] { return calls > 0; }, 1.0);
  EXPECT_EQ(asked, "obtainWireframeData");
  EXPECT_EQ(calls, 1);
  auto data = std::dynamic_pointer_cast<VTWireframeData>(got);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->height, 20);

  // The handler captured `answer` by reference, so the next request gets this number. `got` still
  // holds the first result, so finding it empty proves that the completion was called with null.
  answer = Value(3.5);
  calls = 0;
  bridge->obtainWireframeDataWithCompletion([&](phone::ObjectRef d) {
    ++calls;
    got = d;
  });
  phone::RunLoop::main().runUntil([&] { return calls > 0; }, 1.0);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(got);
}
