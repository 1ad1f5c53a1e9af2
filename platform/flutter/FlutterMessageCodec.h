#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// Turns values into channel bytes and back. Decoding reads outside input: it never trusts it and answers
// nothing (with the reason in `error`) for anything malformed.
class FlutterMessageCodec {
 public:
  virtual ~FlutterMessageCodec() = default;
  // Nothing when the value holds something the codec cannot carry (a date, an arbitrary object).
  virtual std::optional<Data> encode(const Value& message, std::string* error = nullptr) const = 0;
  virtual std::optional<Value> decode(const Data& message, std::string* error = nullptr) const = 0;
};

}  // namespace phone
