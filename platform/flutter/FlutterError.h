#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// An error answer of a method call, or an error event of an event channel. It travels inside a Value
// (as an object) wherever a call result or an event is expected.
class FlutterError : public Object {
  VT_RUNTIME_CLASS(FlutterError, Object)
 public:
  FlutterError(std::string code, std::optional<std::string> message, Value details);

  static std::shared_ptr<FlutterError> errorWithCode(std::string code,
                                                     std::optional<std::string> message = std::nullopt,
                                                     Value details = Value());

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const Value& details() const { return details_; }

  std::string description() const override;
  bool isEqual(const Object& other) const override;

 private:
  std::string code_;
  std::optional<std::string> message_;
  Value details_;
};

// The FlutterError held by a result value, or null when the value is something else.
std::shared_ptr<FlutterError> asFlutterError(const Value& value);

}  // namespace phone
