/*
 * Converts JSON text to a Value tree and back. Reading runs nlohmann's event parser with
 * ValueBuilder as handler: containers under construction sit on its stack, and a finished one is
 * attached to its parent until the top-level value lands in result. Writing walks the tree
 * recursively through writeValue, which appends to one output string and stops at the first value
 * it cannot express. The public entry points wrap both directions, turning exceptions and refusals
 * into an empty or false result with an optional message.
 */
#include "platform/foundation/Json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace phone {

namespace {

using njson = nlohmann::json;

// Builds Values straight from the parser's events: keeps key order and needs no intermediate tree.
class ValueBuilder : public nlohmann::json_sax<njson> {
 public:
  explicit ValueBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() override { return add(Value()); }
  bool boolean(bool v) override { return add(Value(v)); }
  bool number_integer(number_integer_t v) override { return add(Value(static_cast<long long>(v))); }
  bool number_unsigned(number_unsigned_t v) override {
    // The parser sends non-negative integers here and negative ones to number_integer.
    // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a double
    // and may lose its low digits.
    if (v <= static_cast<number_unsigned_t>(INT64_MAX)) return add(Value(static_cast<long long>(v)));
    return add(Value(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (!std::isfinite(v)) return fail("number out of range");
    return add(Value(v));
  }
  // The parser lets a handler move from the string it passes, which saves a copy.
  bool string(string_t& v) override { return add(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    // The limit counts open containers. With maxDepth 2, "[[1]]" passes, while the third bracket
    // of "[[[1]]]" is refused because two frames are already open.
    if (static_cast<int>(stack_.size()) >= maxDepth_) return fail("nesting too deep");
    stack_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    // A key event comes before its value, so the name waits in the frame until add() uses it. If
    // the value is itself a container, the name stays there while the inner frames come and go.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    // The frame has to leave the stack before add() runs, since add() attaches to whatever is on
    // top: that must be the parent, not the finished container itself.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(Value(std::move(f.dict)));
  }
  bool start_array(std::size_t) override {
    if (static_cast<int>(stack_.size()) >= maxDepth_) return fail("nesting too deep");
    stack_.push_back(Frame{false, {}, {}, {}});
    return true;
  }
  bool end_array() override {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(Value(std::move(f.array)));
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // The handler stays usable after an error: returning false ends the parse, and a message
    // already recorded is kept.
    if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  // Stays empty until a top-level value is complete. A parsed "null" fills it with a null Value,
  // which is distinct from having no result.
  std::optional<Value> result;
  std::string error_;

 private:
  // A container still being read. isObject decides which of dict and array is filled; the other
  // stays empty.
  struct Frame {
    bool isObject;
    Dictionary dict;
    Array array;
    std::string key;
  };

  // Places a finished value: with no open container it is the result, otherwise it goes under the
  // pending key or at the end of the array. For {"a":[1]}, 1 joins the array, the closed array is
  // set under "a", and the closed object finds the stack empty and becomes the result.
  bool add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().isObject) {
      stack_.back().dict.set(Value(std::move(stack_.back().key)), std::move(v));
    } else {
      stack_.back().array.push_back(std::move(v));
    }
    return true;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  int maxDepth_;
  std::vector<Frame> stack_;
};

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // Lead bytes decide the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. Below 0xC2 lie ASCII,
  // stray continuation bytes and the leads 0xC0 and 0xC1, which could only start overlong forms;
  // from 0xF5 on, code points would pass U+10FFFF.
  std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  // Rules out a sequence cut off by the end of the text, so the reads of later bytes below stay
  // inside s.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or code points above U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  // 0xED 0xA0 would begin the surrogate range at U+D800.
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  // 0xF4 0x90 would be U+110000, one past the last code point.
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}

// A quoted JSON string; invalid UTF-8 becomes U+FFFD.
void writeString(std::string_view s, std::string& out) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8Sequence(s, i);
      if (n == 0) {
        // One replacement per rejected byte, then scanning resumes at the next one, so valid text
        // after the damage survives. The bytes E2 82 followed by "A" give two U+FFFD and then "A".
        out += "\xef\xbf\xbd";
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

bool writeValue(const Value& v, std::string& out, std::string* error, int depth,
                const Json::WriteOptions& options);

void writeNumber(double d, std::string& out) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer has room. There is no terminator; r.ptr marks the end.
  char buf[32];
  // Shortest text that reads back as the same double; whole numbers print without ".0".
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

// Appends v to out and recurses with depth + 1 for the elements of arrays and dictionaries. The
// first failure sets the message and each caller up the chain returns false at once, leaving what
// was already appended in place.
bool writeValue(const Value& v, std::string& out, std::string* error, int depth,
                const Json::WriteOptions& options) {
  auto fail = [&](const char* message) {
    if (error) *error = message;
    return false;
  };
  if (depth > options.maxDepth) return fail("nesting too deep");
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      return true;
    case Value::Type::Boolean:
      out += v.boolValue() ? "true" : "false";
      return true;
    case Value::Type::Integer:
      out += std::to_string(v.integerValue());
      return true;
    case Value::Type::Double: {
      double d = v.doubleValue();
      // JSON has no notation for infinities or NaN, for which to_chars would print words such as
      // "inf".
      if (!std::isfinite(d)) return fail("non-finite number");
      writeNumber(d, out);
      return true;
    }
    case Value::Type::String:
      writeString(v.string(), out);
      return true;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.array()) {
        if (!first) out += ',';
        first = false;
        if (!writeValue(e, out, error, depth + 1, options)) return false;
      }
      out += ']';
      return true;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.dictionary()) {
        if (!k.isString()) return fail("dictionary key is not a string");
        if (!first) out += ',';
        first = false;
        writeString(k.string(), out);
        out += ':';
        if (!writeValue(e, out, error, depth + 1, options)) return false;
      }
      out += '}';
      return true;
    }
    case Value::Type::Data:
      return fail("data is not JSON");
    // With dateTag "t", a date 1.5 seconds after the epoch becomes {"t":1.5}. The tag is escaped
    // like any other string.
    case Value::Type::Date: {
      if (!options.dateTag) return fail("a date is not JSON");
      double secs = v.date().secondsSince1970;
      if (!std::isfinite(secs)) return fail("non-finite number");
      out += '{';
      writeString(options.dateTag, out);
      out += ':';
      writeNumber(secs, out);
      out += '}';
      return true;
    }
    case Value::Type::Object:
      // The callback gets this value's own depth, not depth + 1, because what it writes takes the
      // object's place. Passing larger depths to Json::append for its children keeps one nesting
      // limit over the whole document.
      if (options.writeObject && v.object()) {
        if (!options.writeObject(*v.object(), out, depth)) return fail("an object could not be written");
        return true;
      }
      return fail("an object is not JSON");
  }
  return fail("unknown value");
}

}  // namespace

std::optional<Value> Json::parse(std::string_view text, std::string* error) {
  return parse(text, ReadOptions{}, error);
}

std::optional<Value> Json::parse(std::string_view text, const ReadOptions& options, std::string* error) {
  // The parser stops at a NUL byte; no valid JSON text contains one (strings must escape it).
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = "invalid JSON: NUL byte";
    return std::nullopt;
  }
  ValueBuilder builder(options.maxDepth);
  bool ok = false;
  try {
    // The last argument makes the parser demand the end of input after the value, so "[1] x"
    // fails.
    ok = njson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {  // the parser reports through the handler; this is a last guard
    builder.error_ = e.what();
  }
  if (!ok || !builder.result) {
    if (error) *error = builder.error_.empty() ? "invalid JSON" : builder.error_;
    return std::nullopt;
  }
  // Checked after the parse, so a malformed fragment reports its syntax error rather than this
  // message.
  if (!options.allowFragments && !builder.result->isArray() && !builder.result->isDictionary()) {
    if (error) *error = "top-level value is neither an array nor an object";
    return std::nullopt;
  }
  return builder.result;
}

std::optional<Value> Json::parse(const Data& bytes, std::string* error) {
  return parse(bytes, ReadOptions{}, error);
}

std::optional<Value> Json::parse(const Data& bytes, const ReadOptions& options, std::string* error) {
  // The view borrows the bytes without copying and is used only during this call.
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options, error);
}

// Uses default options, so dates and objects are refused. Text is built in a local string, so a
// failure hands out nothing partial.
std::optional<std::string> Json::write(const Value& value, std::string* error) {
  std::string out;
  try {
    if (!writeValue(value, out, error, 0, WriteOptions{})) return std::nullopt;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return out;
}

bool Json::append(const Value& value, std::string& out, const WriteOptions& options, int depth,
                  std::string* error) {
  try {
    return writeValue(value, out, error, depth, options);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

std::optional<Data> Json::writeData(const Value& value, std::string* error) {
  std::optional<std::string> text = write(value, error);
  if (!text) return std::nullopt;
  return Data(text->begin(), text->end());
}

namespace {

// A dry run of writeValue under default options, without producing text. The limit of 512 equals
// the default WriteOptions::maxDepth; change them together, or isValidJSONObject and write will
// disagree on deep trees.
bool carriesAsJson(const Value& v, int depth) {
  if (depth > 512) return false;
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::String:
      return true;
    case Value::Type::Double:
      return std::isfinite(v.doubleValue());
    case Value::Type::Array:
      for (const Value& e : v.array())
        if (!carriesAsJson(e, depth + 1)) return false;
      return true;
    case Value::Type::Dictionary:
      for (const auto& [k, e] : v.dictionary())
        if (!k.isString() || !carriesAsJson(e, depth + 1)) return false;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Json::isValidJSONObject(const Value& value) {
  // Stricter than write about the top level: 5 can be written as a fragment but gives false here.
  return (value.isArray() || value.isDictionary()) && carriesAsJson(value, 0);
}

}  // namespace phone
