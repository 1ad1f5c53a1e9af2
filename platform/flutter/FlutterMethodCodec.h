#pragma once

#include <optional>
#include <string>

#include "platform/flutter/FlutterError.h"
#include "platform/flutter/FlutterMethodCall.h"

namespace phone {

// Method calls and their answers (envelopes) as channel bytes. Decoders take outside input and answer
// nothing, with the reason in `error`, for anything malformed.
class FlutterMethodCodec {
 public:
  virtual ~FlutterMethodCodec() = default;
  virtual std::optional<Data> encodeMethodCall(const FlutterMethodCall& call,
                                               std::string* error = nullptr) const = 0;
  virtual std::optional<FlutterMethodCall> decodeMethodCall(const Data& message,
                                                            std::string* error = nullptr) const = 0;
  virtual std::optional<Data> encodeSuccessEnvelope(const Value& result,
                                                    std::string* error = nullptr) const = 0;
  virtual std::optional<Data> encodeErrorEnvelope(const FlutterError& error,
                                                  std::string* why = nullptr) const = 0;
  // The result of a success envelope, or a Value holding a FlutterError for an error envelope.
  virtual std::optional<Value> decodeEnvelope(const Data& envelope, std::string* error = nullptr) const = 0;
};

}  // namespace phone
