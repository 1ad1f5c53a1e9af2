/*
 * Builds, prints and compares the error object that channels pass around inside a Value, and
 * recovers it from such a Value.
 */
#include "platform/flutter/FlutterError.h"

namespace phone {

FlutterError::FlutterError(std::string code, std::optional<std::string> message, Value details)
    : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

std::shared_ptr<FlutterError> FlutterError::errorWithCode(std::string code,
                                                          std::optional<std::string> message, Value details) {
  return std::make_shared<FlutterError>(std::move(code), std::move(message), std::move(details));
}

std::string FlutterError::description() const {
  // An absent message prints as "(null)", while an empty one prints as nothing.
  return "<FlutterError code: " + code_ + ", message: " + message_.value_or("(null)") +
         ", details: " + details_.description() + ">";
}

bool FlutterError::isEqual(const Object& other) const {
  auto* e = dynamic_cast<const FlutterError*>(&other);
  // The messages are compared as optionals, so an absent message and an empty one are unequal.
  return e && e->code_ == code_ && e->message_ == message_ && e->details_ == details_;
}

std::shared_ptr<FlutterError> asFlutterError(const Value& value) {
  return value.objectAs<FlutterError>();
}

}  // namespace phone
