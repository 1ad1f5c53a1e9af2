#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Value.h"

namespace phone {

// Reads what KeyedArchiver wrote. Only registered classes are made, so a foreign archive cannot
// instantiate anything else. A damaged or foreign file, an unregistered class, or a factory calling
// fail() makes the whole read fail: no partly read object is handed out. A factory that returns null
// (the object refused its fields) gives a null value in its place, which its owner may accept.
// Typed reads are lenient: absent or mistyped fields read as 0, false, zero geometry or null.
class KeyedUnarchiver {
 public:
  using Factory = std::function<ObjectRef(KeyedUnarchiver& coder)>;

  // Thread-safe; a later registration under the same name replaces the earlier one.
  static void registerClass(const std::string& className, Factory factory);
  static bool isClassRegistered(const std::string& className);

  static std::optional<Value> unarchive(const Data& data, std::string* error = nullptr);
  static std::optional<Value> unarchiveFile(const std::string& path, std::string* error = nullptr);
  // The root as T; nullptr when the archive fails or its root is not a T.
  template <class T>
  static std::shared_ptr<T> unarchiveObject(const Data& data, std::string* error = nullptr) {
    std::optional<Value> v = unarchive(data, error);
    if (!v) return nullptr;
    auto object = v->objectAs<T>();
    if (!object && error) *error = "archive root is not of the expected class";
    return object;
  }

  bool containsValueForKey(const std::string& key) const;
  Value decodeObject(const std::string& key);
  bool decodeBool(const std::string& key);
  std::int64_t decodeInteger(const std::string& key);
  double decodeDouble(const std::string& key);
  Rect decodeRect(const std::string& key);
  Size decodeSize(const std::string& key);
  Point decodePoint(const std::string& key);
  MediaTime decodeMediaTime(const std::string& key);

  // Refuses the whole archive (for example a required field is missing).
  void fail(const std::string& reason);

  struct Impl;

 private:
  KeyedUnarchiver(Impl& impl, const Dictionary& fields) : impl_(impl), fields_(fields) {}
  friend struct Impl;
  Impl& impl_;
  const Dictionary& fields_;
};

}  // namespace phone
