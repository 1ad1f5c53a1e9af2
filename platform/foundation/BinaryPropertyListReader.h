#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// Reads binary property lists ("bplist00") defensively: every offset, length and reference is
// bounds-checked, cycles and excessive nesting or expansion are refused. It exists because archives
// come back from disk and must fail cleanly when damaged, which the library's reader does not promise.
class BinaryPropertyListReader {
 public:
  static std::optional<Value> read(const Data& bytes, std::string* error = nullptr);
  static bool looksBinary(const Data& bytes);
};

}  // namespace phone
