#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Object.h"

namespace phone {

class Value;
class Dictionary;
using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

// The loosely typed value of the platform: server answers, options, properties, channel arguments, archives.
// Arrays and dictionaries are shared immutably: a Value holding one is cheap to copy, and a change means
// building a new one.
class Value {
 public:
  enum class Type { Null, Boolean, Integer, Double, String, Data, Date, Array, Dictionary, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::make_shared<const std::string>(s ? s : "")) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : v_(std::make_shared<const std::string>(s)) {}
  Value(Data d) : v_(std::make_shared<const Data>(std::move(d))) {}
  Value(Date d) : v_(d) {}
  Value(Array a);
  Value(Dictionary d);
  Value(ObjectRef o);
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isDouble() const { return type() == Type::Double; }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isObject() const { return type() == Type::Object; }
  // Booleans are numbers, as on the phone platform.
  bool isNumber() const { return isBoolean() || isInteger() || isDouble(); }
  // Answers the boolean / integer / double conversions: a number or a string.
  bool answersNumericConversion() const { return isNumber() || isString(); }

  // Lenient readings. Strings: leading white space, optional sign, digits up to the first other
  // character, 0 without digits. Boolean of a string: after white space, sign and leading zeros the
  // first character is Y, y, T, t or 1-9. Anything else reads as false / 0.
  bool boolValue() const;
  std::int64_t integerValue() const;
  double doubleValue() const;

  // Typed access; the empty value of the type when the Value holds something else.
  const std::string& string() const;
  const Data& data() const;
  Date date() const;
  const Array& array() const;
  const Dictionary& dictionary() const;
  const ObjectRef& object() const;
  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::dynamic_pointer_cast<T>(object());
  }

  // Pointers for "is it of that type" checks in one step; null when it is not.
  const std::string* stringIf() const;
  const Array* arrayIf() const;
  const Dictionary* dictionaryIf() const;

  // Dictionary lookup by key; null Value when absent or when this is not a dictionary.
  const Value& operator[](const Value& key) const;
  const Value& operator[](const char* key) const { return (*this)[Value(key)]; }
  // Array element; null Value when out of range or not an array.
  const Value& at(std::size_t index) const;
  // Count of an array, dictionary, string (bytes) or data; 0 otherwise.
  std::size_t count() const;

  // Text form as the platform's description prints it.
  std::string description() const;

  // Equality as the platform's isEqual: numbers compare by value across kinds, objects by isEqual.
  bool operator==(const Value& other) const;
  std::size_t hash() const;

  static const Value& null();

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
               std::shared_ptr<const Data>, Date, std::shared_ptr<const Array>,
               std::shared_ptr<const Dictionary>, ObjectRef>
      v_;
};

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};

// Insertion-ordered dictionary; keys are Values. Setting an existing key keeps its place.
class Dictionary {
 public:
  using Entry = std::pair<Value, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(const Value& key) const { return find(key) != nullptr; }
  // Null Value when absent.
  const Value& get(const Value& key) const;
  const Value& operator[](const Value& key) const { return get(key); }
  const Value* find(const Value& key) const;

  void set(Value key, Value value);
  bool remove(const Value& key);
  void clear() {
    entries_.clear();
    index_.clear();
  }

  std::vector<Value> keys() const;
  std::vector<Value> values() const;
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const Dictionary& other) const;

 private:
  std::ptrdiff_t indexOf(const Value& key) const;
  void rebuildIndex();
  std::vector<Entry> entries_;
  // Key hash -> position, kept from kIndexedSize entries on, so large dictionaries (server answers)
  // are not searched linearly. Built only by mutating members: shared dictionaries are never written.
  static constexpr std::size_t kIndexedSize = 16;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

}  // namespace phone
