#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// Property lists (XML and binary) <-> Value, on libplist. A property list holds strings, integers,
// doubles, booleans, dates, data, arrays and dictionaries with string keys; a Value holding anything
// else (null, a non-string key, an object) makes serialising fail cleanly, writing nothing.
// Dates keep microseconds. Nothing throws.
class PropertyList {
 public:
  enum class Format { Xml, Binary };

  static bool isValid(const Value& value);

  static std::optional<Data> serialize(const Value& value, Format format, std::string* error = nullptr);
  // Reads either format (told apart by content).
  static std::optional<Value> parse(const Data& bytes, std::string* error = nullptr);

  static std::optional<Value> readFile(const std::string& path, std::string* error = nullptr);
  // Atomic: the file holds the old list or the new one, never a part.
  static bool writeFile(const Value& value, const std::string& path, Format format = Format::Xml,
                        std::string* error = nullptr);
};

}  // namespace phone
