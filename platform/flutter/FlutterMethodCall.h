#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// One call on a method channel: the method's name and its arguments (any codec value, often a dictionary).
struct FlutterMethodCall {
  std::string method;
  Value arguments;

  static FlutterMethodCall methodCallWithMethodName(std::string method, Value arguments = Value()) {
    return FlutterMethodCall{std::move(method), std::move(arguments)};
  }
  bool operator==(const FlutterMethodCall& other) const = default;
};

}  // namespace phone
