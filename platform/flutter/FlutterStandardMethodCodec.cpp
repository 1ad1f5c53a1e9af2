/*
 * Packs method calls and their answers into single buffers as runs of standard-codec values.
 * Encoders append value after value to one buffer; decoders pass one running position from read to
 * read in the same order, then require that it has reached the end. An answer's first byte selects
 * the success or error layout. Any value that cannot be written or read makes the whole operation
 * return nullopt.
 */
#include "platform/flutter/FlutterStandardMethodCodec.h"

#include "platform/flutter/FlutterStandardMessageCodec.h"

namespace phone {

namespace {

using MC = FlutterStandardMessageCodec;

// Keeps a reason the message codec has already recorded, since that one lies closer to the cause.
void fail(std::string* error, std::string why) {
  if (error && error->empty()) *error = std::move(why);
}

}  // namespace

const FlutterStandardMethodCodec& FlutterStandardMethodCodec::sharedInstance() {
  static const FlutterStandardMethodCodec codec;
  return codec;
}

// A separate instance from sharedInstance(), because that one is a plain static with no reference
// count to share.
std::shared_ptr<const FlutterMethodCodec> FlutterStandardMethodCodec::shared() {
  static const auto codec = std::make_shared<const FlutterStandardMethodCodec>();
  return codec;
}

std::optional<Data> FlutterStandardMethodCodec::encodeMethodCall(const FlutterMethodCall& call,
                                                                 std::string* error) const {
  Data out;
  if (!MC::writeValue(out, Value(call.method), error) || !MC::writeValue(out, call.arguments, error)) {
    return std::nullopt;
  }
  return out;
}

std::optional<FlutterMethodCall> FlutterStandardMethodCodec::decodeMethodCall(const Data& message,
                                                                              std::string* error) const {
  std::size_t pos = 0;
  auto method = MC::readValue(message, &pos, error);
  if (!method) return std::nullopt;
  if (!method->isString()) {
    fail(error, "Invalid method call: the method name is not a string");
    return std::nullopt;
  }
  // Arguments are required even when there are none to pass: a null value must follow the name,
  // and a message that ends after the name is refused as truncated.
  auto arguments = MC::readValue(message, &pos, error);
  if (!arguments) return std::nullopt;
  if (pos != message.size()) {
    fail(error, "Invalid method call: trailing bytes");
    return std::nullopt;
  }
  return FlutterMethodCall{method->string(), std::move(*arguments)};
}

std::optional<Data> FlutterStandardMethodCodec::encodeSuccessEnvelope(const Value& result,
                                                                      std::string* error) const {
  // The leading byte shifts the alignment of what follows: a double result has its type at 1,
  // zeros at 2 to 7 and its number at 8.
  Data out{0};
  if (!MC::writeValue(out, result, error)) return std::nullopt;
  return out;
}

std::optional<Data> FlutterStandardMethodCodec::encodeErrorEnvelope(const FlutterError& e,
                                                                    std::string* why) const {
  Data out{1};
  // A missing message is written as null rather than left out, because the reader tells the three
  // parts apart by position alone.
  Value message = e.message() ? Value(*e.message()) : Value();
  if (!MC::writeValue(out, Value(e.code()), why) || !MC::writeValue(out, message, why) ||
      !MC::writeValue(out, e.details(), why)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Value> FlutterStandardMethodCodec::decodeEnvelope(const Data& envelope,
                                                                std::string* error) const {
  if (envelope.empty()) {
    fail(error, "Expected envelope, got nothing");
    return std::nullopt;
  }
  std::size_t pos = 1;
  if (envelope[0] == 0) {
    auto result = MC::readValue(envelope, &pos, error);
    if (!result) return std::nullopt;
    if (pos != envelope.size()) {
      fail(error, "Invalid envelope: trailing bytes");
      return std::nullopt;
    }
    return result;
  }
  if (envelope[0] != 1) {
    fail(error, "Invalid envelope: unknown kind " + std::to_string(envelope[0]));
    return std::nullopt;
  }
  auto code = MC::readValue(envelope, &pos, error);
  if (!code) return std::nullopt;
  auto message = MC::readValue(envelope, &pos, error);
  if (!message) return std::nullopt;
  auto details = MC::readValue(envelope, &pos, error);
  if (!details) return std::nullopt;
  // Tested only after all three reads, so a cut-off envelope is reported as truncated first. The
  // string() calls below depend on this test.
  if (!code->isString() || !(message->isString() || message->isNull())) {
    fail(error, "Invalid envelope: error code or message of the wrong type");
    return std::nullopt;
  }
  if (pos < envelope.size()) {  // newer senders append a stack trace
    // The trace is checked for form and then dropped; the resulting error carries just code,
    // message and details.
    auto trace = MC::readValue(envelope, &pos, error);
    if (!trace) return std::nullopt;
    if (!(trace->isString() || trace->isNull())) {
      fail(error, "Invalid envelope: stack trace of the wrong type");
      return std::nullopt;
    }
  }
  if (pos != envelope.size()) {
    fail(error, "Invalid envelope: trailing bytes");
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (message->isString()) text = message->string();
  // A well-formed error envelope counts as a successful decode: the error is returned inside a
  // Value, and nullopt is kept for malformed input. Callers have to look for the error themselves.
  return Value(FlutterError::errorWithCode(code->string(), std::move(text), std::move(*details)));
}

}  // namespace phone
