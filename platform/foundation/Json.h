#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace phone {

// JSON text <-> Value. Nothing here throws: failures come back as nullopt with a message.
// Numbers keep their kind: "1" reads as an integer, "1.0" and "1e3" as doubles; integers beyond the
// 64-bit range read as doubles. Objects keep the order of their keys.
class Json {
 public:
  struct ReadOptions {
    // Accept a top-level value that is neither an array nor an object ("5", "\"x\"", "null").
    bool allowFragments = false;
    // Deeper nesting is refused: it would only serve to exhaust the stack.
    int maxDepth = 512;
  };

  static std::optional<Value> parse(std::string_view text, std::string* error = nullptr);
  static std::optional<Value> parse(std::string_view text, const ReadOptions& options,
                                    std::string* error = nullptr);
  static std::optional<Value> parse(const Data& bytes, std::string* error = nullptr);
  static std::optional<Value> parse(const Data& bytes, const ReadOptions& options,
                                    std::string* error = nullptr);

  // Compact text (no white space). Fails for values JSON cannot carry: data, dates, objects,
  // non-string keys, non-finite numbers. Top-level fragments are written.
  static std::optional<std::string> write(const Value& value, std::string* error = nullptr);
  static std::optional<Data> writeData(const Value& value, std::string* error = nullptr);

  struct WriteOptions {
    // Dates are written as {"<dateTag>": seconds since 1970} when set; refused otherwise.
    const char* dateTag = nullptr;
    int maxDepth = 512;
    // Writes an object value at `depth` (its place in the tree); refused when unset or false. Lets a
    // large part of a document be produced piece by piece instead of as one tree.
    std::function<bool(const Object& object, std::string& out, int depth)> writeObject;
  };
  // Appends the compact text of `value`, found at `depth` of an enclosing document, to `out`. On
  // failure `out` holds a partial text.
  static bool append(const Value& value, std::string& out, const WriteOptions& options, int depth = 0,
                     std::string* error = nullptr);

  // A top-level array or dictionary whose contents JSON can carry (string keys, finite numbers,
  // strings, null, booleans, arrays, dictionaries).
  static bool isValidJSONObject(const Value& value);
};

}  // namespace phone
