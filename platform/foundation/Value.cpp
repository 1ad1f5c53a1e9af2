/*
 * Implements a dynamically typed value and the insertion-ordered dictionary built on it. The
 * conversions never fail: a type that does not fit gives zero, false or a shared empty object, so
 * lookups can be chained without checks. Text is converted by reading the longest usable prefix,
 * and descriptions are built by two functions that call each other, one level deeper for each
 * nested collection. Equality and hash must agree, because the dictionary finds its keys through
 * both: by scanning while small, and through a hash index once it has grown.
 */
#include "platform/foundation/Value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace phone {

namespace {

// The accessors return these by reference when the value has another type, so they must outlive
// every call and stay unchanged.
const std::string kEmptyString;
const Data kEmptyData;
const Array kEmptyArray;
const Dictionary kEmptyDictionary;
const ObjectRef kNullObject;
const Value kNull;

// Skips white space and an optional sign; returns the position of the first digit candidate.
std::size_t skipSpaceAndSign(const std::string& s, bool* negative) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  *negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    *negative = s[i] == '-';
    ++i;
  }
  return i;
}

// Looks only at the first character after spaces, a sign and leading zeros: "YES", "true" and
// "007" are true, while "No", "000" and an empty string are false.
bool stringBool(const std::string& s) {
  bool negative;
  std::size_t i = skipSpaceAndSign(s, &negative);
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Reads leading digits and ignores the rest, so "12abc" is 12 and "abc" is 0.
std::int64_t stringInteger(const std::string& s) {
  bool negative;
  std::size_t i = skipSpaceAndSign(s, &negative);
  std::uint64_t n = 0;
  // The negative range reaches one further: the magnitude of INT64_MIN is INT64_MAX + 1.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (n >= limit) {  // saturates like the platform
      n = limit;
      for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
      }
      break;
    }
  }
  // Negating in unsigned arithmetic avoids signed overflow when n is 2^63.
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

// Finds the end of the number first and hands strtod only that piece, so forms strtod would also
// take, such as "inf" or "0x10", are not read as such; both give 0 here.
double stringDouble(const std::string& s) {
  bool negative;
  std::size_t start = skipSpaceAndSign(s, &negative);
  std::size_t i = start;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  // No digits at all, or a lone ".", is not a number; ".5" and "3." pass.
  if (i == start || (i == start + 1 && s[start] == '.')) return 0;
  // Exponent only when digits follow it.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is scanned with a separate index, so "1.5e" or "1.5e+" falls back to 1.5.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      i = j;
    }
  }
  double d = std::strtod(s.substr(start, i - start).c_str(), nullptr);
  return negative ? -d : d;
}

// Tries more and more digits until the text reads back as the same double: 0.1 needs one digit,
// 0.1 + 0.2 needs 17 and gives 0.30000000000000004. With 17 digits every finite double survives
// the round trip. NaN is handled first because it never equals itself.
std::string shortestDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

void indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 4, ' ');
}

// Strings inside collections are quoted unless they are plain words, as the platform prints them.
std::string collectionItem(const Value& v, int level);

// The level is the depth of the enclosing collection; items are indented one step more and the
// closing bracket lines up with the level. A string at the top is returned bare, since quoting
// happens only in collectionItem.
std::string describe(const Value& v, int level) {
  switch (v.type()) {
    case Value::Type::Null:
      return "<null>";
    case Value::Type::Boolean:
      return v.boolValue() ? "1" : "0";
    case Value::Type::Integer:
      return std::to_string(v.integerValue());
    case Value::Type::Double:
      return shortestDouble(v.doubleValue());
    case Value::Type::String:
      return v.string();
    case Value::Type::Data: {
      static const char* hex = "0123456789abcdef";
      std::string out = "{length = " + std::to_string(v.data().size()) + ", bytes = 0x";
      std::size_t n = 0;
      for (auto b : v.data()) {
        // Exactly 24 bytes are printed in full; a 25th is replaced by the dots and ends the loop.
        if (n++ == 24) {
          out += " ... ";
          break;
        }
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out + "}";
    }
    case Value::Type::Date: {
      // Rounding down matters before 1970: -0.5 belongs to second -1 (23:59:59), while a plain
      // cast would give 0.
      std::time_t t = static_cast<std::time_t>(std::floor(v.date().secondsSince1970));
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[40];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
      return buf;
    }
    case Value::Type::Array: {
      std::string out = "(\n";
      const auto& a = v.array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        indent(out, level + 1);
        out += collectionItem(a[i], level + 1);
        // Items are separated by commas, with none after the last, whereas each dictionary entry
        // below ends with a semicolon.
        if (i + 1 < a.size()) out += ",";
        out += "\n";
      }
      indent(out, level);
      return out + ")";
    }
    case Value::Type::Dictionary: {
      std::string out = "{\n";
      for (const auto& [k, val] : v.dictionary()) {
        indent(out, level + 1);
        out += collectionItem(k, level + 1) + " = " + collectionItem(val, level + 1) + ";\n";
      }
      indent(out, level);
      return out + "}";
    }
    case Value::Type::Object:
      return v.object() ? v.object()->description() : "<null>";
  }
  return {};
}

// A string stays bare only if it is not empty and each byte is a letter, digit or one of "_.$/",
// so "a b" is printed in quotes. In quoted text, quotes and backslashes get a backslash and a line
// break becomes a backslash and "n"; other bytes are copied unchanged.
std::string collectionItem(const Value& v, int level) {
  if (!v.isString()) return describe(v, level);
  const std::string& s = v.string();
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/')) plain = false;
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The contents sit behind a pointer to const, so they cannot be changed in place through it.
Value::Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}
Value::Value(ObjectRef o) {
  // A null reference leaves v_ in its default state, the same as kNull, so it reads as a null
  // value and not as an empty object.
  if (o) v_ = std::move(o);
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<std::int64_t>(v_) != 0;
    case Type::Double:
      return std::get<double>(v_) != 0;
    case Type::String:
      return stringBool(string());
    default:
      return false;
  }
}

std::int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<std::int64_t>(v_);
    case Type::Double: {
      double d = std::get<double>(v_);
      // Casting NaN or an out-of-range double to an integer is undefined, so these cases are
      // settled before the cast. The bound is 2^63, because INT64_MAX itself has no exact double.
      // Within range the cast drops the fraction: -2.7 gives -2.
      if (std::isnan(d)) return 0;
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    case Type::String:
      return stringInteger(string());
    default:
      return 0;
  }
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Double:
      return std::get<double>(v_);
    case Type::String:
      return stringDouble(string());
    default:
      return 0;
  }
}

// The accessors from here to object() do not convert: an integer 5 gives an empty string, and
// description() is the way to its text. A returned reference is good only while something still
// holds the contents.
const std::string& Value::string() const {
  auto p = std::get_if<std::shared_ptr<const std::string>>(&v_);
  return p ? **p : kEmptyString;
}
const Data& Value::data() const {
  auto p = std::get_if<std::shared_ptr<const Data>>(&v_);
  return p ? **p : kEmptyData;
}
Date Value::date() const {
  auto p = std::get_if<Date>(&v_);
  return p ? *p : Date{};
}
const Array& Value::array() const {
  auto p = std::get_if<std::shared_ptr<const Array>>(&v_);
  return p ? **p : kEmptyArray;
}
const Dictionary& Value::dictionary() const {
  auto p = std::get_if<std::shared_ptr<const Dictionary>>(&v_);
  return p ? **p : kEmptyDictionary;
}
const ObjectRef& Value::object() const {
  auto p = std::get_if<ObjectRef>(&v_);
  return p ? *p : kNullObject;
}
// The "If" forms return a null pointer for another type, which tells a wrong type from an empty
// string or collection.
const std::string* Value::stringIf() const {
  auto p = std::get_if<std::shared_ptr<const std::string>>(&v_);
  return p ? p->get() : nullptr;
}
const Array* Value::arrayIf() const {
  auto p = std::get_if<std::shared_ptr<const Array>>(&v_);
  return p ? p->get() : nullptr;
}
const Dictionary* Value::dictionaryIf() const {
  auto p = std::get_if<std::shared_ptr<const Dictionary>>(&v_);
  return p ? p->get() : nullptr;
}

// A value that is not a dictionary gives null like a missing key does, so v["a"]["b"] works even
// when "a" is absent.
const Value& Value::operator[](const Value& key) const {
  auto d = dictionaryIf();
  return d ? d->get(key) : kNull;
}

const Value& Value::at(std::size_t index) const {
  auto a = arrayIf();
  return a && index < a->size() ? (*a)[index] : kNull;
}

std::size_t Value::count() const {
  switch (type()) {
    case Type::Array:
      return array().size();
    case Type::Dictionary:
      return dictionary().size();
    case Type::String:
      // Counts bytes, not characters: a UTF-8 "é" counts as 2.
      return string().size();
    case Type::Data:
      return data().size();
    default:
      return 0;
  }
}

std::string Value::description() const {
  return describe(*this, 0);
}

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) {
    // Numbers compare across types, so integer 1 equals double 1.0. Two integers skip the
    // conversion to double, which would make 2^53 and 2^53 + 1 look equal.
    if (isDouble() || other.isDouble()) return doubleValue() == other.doubleValue();
    return integerValue() == other.integerValue();
  }
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null:
      return true;
    case Type::String:
      return string() == other.string();
    case Type::Data:
      return data() == other.data();
    case Type::Date:
      return date() == other.date();
    case Type::Array:
      return array() == other.array();
    case Type::Dictionary:
      return dictionary() == other.dictionary();
    case Type::Object:
      // The same object, or two nulls, match without a call; isEqual is asked only when both sides
      // exist.
      return object() == other.object() || (object() && other.object() && object()->isEqual(*other.object()));
    default:
      return false;
  }
}

// Equal values must have equal hashes, while different values may share one.
std::size_t Value::hash() const {
  switch (type()) {
    case Type::Null:
      return 0;
    case Type::Boolean:
    case Type::Integer:
    case Type::Double:
      // Integers are hashed as doubles because integer 1 equals double 1.0 and must land on the
      // same hash; large integers that round to one double merely collide.
      return std::hash<double>{}(doubleValue());
    case Type::String:
      return std::hash<std::string>{}(string());
    case Type::Data:
      return std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(data().data()), data().size()));
    case Type::Date:
      return std::hash<double>{}(date().secondsSince1970);
    case Type::Array:
      // Hashing only the size avoids walking nested contents; collections of one size collide and
      // are told apart by the comparison. For dictionaries it also keeps the hash free of entry
      // order, which equality ignores.
      return array().size() * 31;
    case Type::Dictionary:
      return dictionary().size() * 37;
    case Type::Object:
      return object() ? object()->hash() : 0;
  }
  return 0;
}

const Value& Value::null() {
  return kNull;
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Entries go in one by one through set, so a repeated key keeps its first position and takes the
  // last value.
  for (const auto& e : entries) set(e.first, e.second);
}

// Returns the position in entries_, or -1. The index is either empty, which means a linear scan,
// or covers every entry; set and remove must keep it so.
std::ptrdiff_t Dictionary::indexOf(const Value& key) const {
  if (!index_.empty()) {
    auto [first, last] = index_.equal_range(key.hash());
    // The size of entries_ stands for "not found", being one past any valid position.
    std::size_t best = entries_.size();
    // Positions of one hash are unordered: take the earliest equal key.
    for (auto it = first; it != last; ++it)
      if (it->second < best && entries_[it->second].first == key) best = it->second;
    return best < entries_.size() ? static_cast<std::ptrdiff_t>(best) : -1;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Below kIndexedSize the index is left empty, which sends indexOf back to scanning.
void Dictionary::rebuildIndex() {
  index_.clear();
  if (entries_.size() < kIndexedSize) return;
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first.hash(), i);
}

// The pointer leads into entries_, so do not keep it across a set or remove.
const Value* Dictionary::find(const Value& key) const {
  auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

const Value& Dictionary::get(const Value& key) const {
  auto p = find(key);
  return p ? *p : kNull;
}

void Dictionary::set(Value key, Value value) {
  auto i = indexOf(key);
  if (i >= 0) {
    // The stored key and its position stay: setting double 1.0 over integer 1 changes the value
    // but keeps the integer key.
    entries_[static_cast<std::size_t>(i)].second = std::move(value);
    return;
  }
  // The hash is taken before the key is moved into entries_, after which key may no longer be
  // usable.
  std::size_t h = key.hash();
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_.empty()) {
    index_.emplace(h, entries_.size() - 1);
  } else if (entries_.size() >= kIndexedSize) {
    rebuildIndex();
  }
}

bool Dictionary::remove(const Value& key) {
  auto i = indexOf(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  // Erasing shifts every later entry down by one, so the stored positions are stale and the whole
  // index is made again.
  if (!index_.empty()) rebuildIndex();
  return true;
}

// Follows the order of entries_, as values() does, so the two lists match position by position.
std::vector<Value> Dictionary::keys() const {
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

std::vector<Value> Dictionary::values() const {
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.second);
  return out;
}

// Order does not matter for equality, as on the platform.
bool Dictionary::operator==(const Dictionary& other) const {
  // Keys are not repeated, so with equal sizes it is enough to find each entry of this side in the
  // other.
  if (size() != other.size()) return false;
  for (const auto& [k, v] : entries_) {
    auto p = other.find(k);
    if (!p || !(*p == v)) return false;
  }
  return true;
}

}  // namespace phone
