/*
 * Pins how method calls and their replies are laid out on top of the standard message format. A
 * call is the method name followed by the arguments. An envelope starts with a kind byte: 0 leads
 * to one result value, 1 to an error's code, message and details, with an optional stack trace.
 * Both decoders must use up their input exactly and give a reason when they refuse.
 */
#include "platform/flutter/FlutterStandardMethodCodec.h"

#include <gtest/gtest.h>

namespace phone {
namespace {

const FlutterStandardMethodCodec& codec() {
  return FlutterStandardMethodCodec::sharedInstance();
}

Data bytes(std::initializer_list<int> b) {
  Data d;
  for (int x : b) d.push_back(static_cast<std::uint8_t>(x));
  return d;
}

TEST(FlutterStandardMethodCodec, MethodCallIsNameThenArguments) {
  FlutterMethodCall call{"foo", Dictionary{{"k", 1.0}}};
  // 7 3 f o o | 13 1 7 1 k | 6 at offset 10, padded to 16
  Data expected =
      bytes({7, 3, 'f', 'o', 'o', 13, 1, 7, 1, 'k', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f});
  auto encoded = codec().encodeMethodCall(call);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, expected);
  auto decoded = codec().decodeMethodCall(expected);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, call);

  auto noArgs = codec().encodeMethodCall({"isRecording", Value()});
  ASSERT_TRUE(noArgs);
  EXPECT_EQ(noArgs->back(), 0);
  // Tag and length, the 11 letters of isRecording, then one byte for the null arguments, which are
  // written out and not left off.
  EXPECT_EQ(noArgs->size(), 2 + 11 + 1u);
}

// The kind byte counts towards alignment: tag 6 lands at offset 1, so 6 zeros pad the double to
// offset 8.
TEST(FlutterStandardMethodCodec, EnvelopesAlignFromTheirFirstByte) {
  auto ok = codec().encodeSuccessEnvelope(Value(1.0));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, bytes({0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  EXPECT_EQ(*codec().encodeSuccessEnvelope(Value()), bytes({0, 0}));

  auto err = codec().encodeErrorEnvelope(*FlutterError::errorWithCode("E", "bad", Value(2)));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, bytes({1, 7, 1, 'E', 7, 3, 'b', 'a', 'd', 3, 2, 0, 0, 0}));
  // An absent message and absent details still take a null byte each, so the fields keep their
  // places.
  EXPECT_EQ(*codec().encodeErrorEnvelope(*FlutterError::errorWithCode("E")), bytes({1, 7, 1, 'E', 0, 0}));
}

TEST(FlutterStandardMethodCodec, DecodesEnvelopes) {
  auto ok = codec().decodeEnvelope(bytes({0, 7, 2, 'h', 'i'}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Value("hi"));

  auto err = codec().decodeEnvelope(bytes({1, 7, 1, 'E', 0, 3, 2, 0, 0, 0}));
  ASSERT_TRUE(err);
  auto e = asFlutterError(*err);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "E");
  // The null byte after the code reads back as no message, not as an empty one.
  EXPECT_FALSE(e->message());
  EXPECT_EQ(e->details(), Value(2));

  // Newer Dart senders add a stack trace after the details.
  auto withTrace = codec().decodeEnvelope(bytes({1, 7, 1, 'E', 7, 1, 'm', 0, 7, 2, 'a', 't'}));
  ASSERT_TRUE(withTrace);
  ASSERT_TRUE(asFlutterError(*withTrace));
  EXPECT_EQ(*asFlutterError(*withTrace)->message(), "m");
}

TEST(FlutterStandardMethodCodec, RejectsMalformedCallsAndEnvelopes) {
  // A name on its own is refused because null arguments must be sent as a 0 byte.
  const std::vector<std::pair<const char*, Data>> calls = {
      {"empty", Data()},
      {"name not a string", bytes({3, 1, 0, 0, 0, 0})},
      {"missing arguments", bytes({7, 1, 'a'})},
      {"trailing bytes", bytes({7, 1, 'a', 0, 0})},
      {"truncated arguments", bytes({7, 1, 'a', 7, 9, 'x'})},
  };
  for (const auto& [name, input] : calls) {
    std::string why;
    EXPECT_FALSE(codec().decodeMethodCall(input, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
  // After code, message and details one more string may follow as the trace, and nothing after it.
  const std::vector<std::pair<const char*, Data>> envelopes = {
      {"empty", Data()},
      {"unknown kind", bytes({2, 0})},
      {"success without value", bytes({0})},
      {"success with trailing", bytes({0, 0, 0})},
      {"error code not a string", bytes({1, 3, 1, 0, 0, 0, 0, 0})},
      {"error message not a string", bytes({1, 7, 1, 'E', 1, 0})},
      {"error truncated", bytes({1, 7, 1, 'E', 0})},
      {"error stack trace not a string", bytes({1, 7, 1, 'E', 0, 0, 1})},
      {"error trailing after trace", bytes({1, 7, 1, 'E', 0, 0, 0, 0})},
  };
  for (const auto& [name, input] : envelopes) {
    std::string why;
    EXPECT_FALSE(codec().decodeEnvelope(input, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

}  // namespace
}  // namespace phone
