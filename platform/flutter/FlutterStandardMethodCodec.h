#pragma once

#include "platform/flutter/FlutterMethodCodec.h"

namespace phone {

// Method calls as the method name followed by the arguments; answers as a 0 byte and the result, or a 1 byte,
// the error code, message and details (an optional stack-trace string after them is accepted on reading).
// Values use FlutterStandardMessageCodec, aligned from the start of the whole message.
class FlutterStandardMethodCodec : public FlutterMethodCodec {
 public:
  static const FlutterStandardMethodCodec& sharedInstance();
  // Shared ownership for channels.
  static std::shared_ptr<const FlutterMethodCodec> shared();

  std::optional<Data> encodeMethodCall(const FlutterMethodCall& call,
                                       std::string* error = nullptr) const override;
  std::optional<FlutterMethodCall> decodeMethodCall(const Data& message,
                                                    std::string* error = nullptr) const override;
  std::optional<Data> encodeSuccessEnvelope(const Value& result, std::string* error = nullptr) const override;
  std::optional<Data> encodeErrorEnvelope(const FlutterError& error,
                                          std::string* why = nullptr) const override;
  std::optional<Value> decodeEnvelope(const Data& envelope, std::string* error = nullptr) const override;
};

}  // namespace phone
