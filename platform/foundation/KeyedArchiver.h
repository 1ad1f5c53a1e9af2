#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Value.h"

namespace phone {

class KeyedArchiver;

// An object that archives itself as fields under keys. Its class (Object::className()) must be
// registered with KeyedUnarchiver::registerClass to be read back.
class Coding {
 public:
  virtual ~Coding() = default;
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

// Writes a keyed archive: a binary property list holding the root value, with every archived object
// stored as its class name and its fields. Values of any kind can be archived (nulls, dates, data,
// dictionaries with any keys, arrays, nested Coding objects); an object that is not Coding, a cycle,
// or an encoder calling fail() makes the whole archive fail. Nothing throws.
class KeyedArchiver {
 public:
  static std::optional<Data> archivedData(const Value& root, std::string* error = nullptr);
  // Atomic write of archivedData.
  static bool archiveToFile(const Value& root, const std::string& path, std::string* error = nullptr);

  // A null value leaves the key out, so it decodes as absent.
  void encodeObject(const Value& value, const std::string& key);
  void encodeBool(bool value, const std::string& key);
  void encodeInteger(std::int64_t value, const std::string& key);
  void encodeDouble(double value, const std::string& key);
  void encodeRect(const Rect& value, const std::string& key);
  void encodeSize(const Size& value, const std::string& key);
  void encodePoint(const Point& value, const std::string& key);
  void encodeMediaTime(const MediaTime& value, const std::string& key);

  void fail(const std::string& reason);
  bool failed() const { return !error_.empty(); }

  struct Impl;

 private:
  explicit KeyedArchiver(Impl& impl, Dictionary& fields) : impl_(impl), fields_(fields) {}
  friend struct Impl;
  Impl& impl_;
  Dictionary& fields_;
  std::string error_;
};

}  // namespace phone
