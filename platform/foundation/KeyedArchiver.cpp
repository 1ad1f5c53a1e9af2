/*
 * Flattens a Value tree, including objects that implement Coding, into plain values and tagged
 * dictionaries, then serializes it as a binary property list. Impl::encode walks the tree; for an
 * object it makes a KeyedArchiver over an empty field dictionary and calls encodeWithCoder, whose
 * encodeObject calls lead back into Impl::encode. One Impl is shared by the whole run and carries
 * the nesting depth, the objects in progress and the first error. Once that error is set, encoding
 * stops and no data is returned.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <set>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiveFormat.h"
#include "platform/foundation/PropertyList.h"

namespace phone {

using namespace archive_format;

struct KeyedArchiver::Impl {
  std::string error;
  int depth = 0;
  // Holds the path from the root to the current object, not all objects seen. An object reached
  // twice side by side is therefore allowed: it is written twice and reads back as two objects.
  std::set<const Object*> active;  // objects being encoded, to refuse cycles

  bool fail(std::string why) {
    // The first reason is kept, as later ones tend to be consequences of it.
    if (error.empty()) error = std::move(why);
    return false;
  }

  std::optional<Value> encode(const Value& v) {
    // Makes an error final. Failing returns below leave depth raised, which has no effect because
    // later calls end here.
    if (!error.empty()) return std::nullopt;
    if (depth > kMaxDepth) {
      fail("archive nesting too deep");
      return std::nullopt;
    }
    switch (v.type()) {
      case Value::Type::Null:
        // A null inside a container needs the tag to keep its place; the unarchiver treats a bare
        // null as damage.
        return Value(Dictionary{{kClassKey, kNullClass}});
      case Value::Type::Boolean:
      case Value::Type::Integer:
      case Value::Type::Double:
      case Value::Type::String:
      case Value::Type::Data:
        return v;
      case Value::Type::Date:
        return Value(Dictionary{{kClassKey, kDateClass}, {kTimeKey, v.date().secondsSince1970}});
      case Value::Type::Array: {
        ++depth;
        Array out;
        out.reserve(v.array().size());
        for (const Value& e : v.array()) {
          std::optional<Value> enc = encode(e);
          if (!enc) return std::nullopt;
          out.push_back(std::move(*enc));
        }
        --depth;
        return Value(std::move(out));
      }
      case Value::Type::Dictionary: {
        ++depth;
        // Parallel arrays let keys be any value: {1: "a"} becomes keys [1] and values ["a"]. Both
        // must grow together, since the unarchiver pairs them by index and refuses unequal
        // lengths.
        Array keys, values;
        for (const auto& [k, e] : v.dictionary()) {
          std::optional<Value> ek = encode(k);
          std::optional<Value> ev = ek ? encode(e) : std::nullopt;
          if (!ev) return std::nullopt;
          keys.push_back(std::move(*ek));
          values.push_back(std::move(*ev));
        }
        --depth;
        return Value(Dictionary{{kClassKey, kDictionaryClass}, {kKeysKey, keys}, {kValuesKey, values}});
      }
      case Value::Type::Object: {
        const ObjectRef& object = v.object();
        // Coding is not derived from Object, so this is a run-time cross-cast that gives null when
        // the object's class does not implement Coding.
        const auto* coding = dynamic_cast<const Coding*>(object.get());
        std::string name = object->className();
        if (!coding) {
          fail(name + " does not support keyed archiving");
          return std::nullopt;
        }
        // Names starting with '$' are reserved for the format's own tags. The unarchiver tests
        // those first, so a class named "$date" would be read as a date.
        if (name.empty() || name[0] == '$') {
          fail("archived class needs a name");
          return std::nullopt;
        }
        // The insertion fails when the object is already on the current path, that is, when it
        // contains itself directly or through others. Without this, recursion would go on until
        // the depth limit.
        if (!active.insert(object.get()).second) {
          fail("archive contains a cycle through " + name);
          return std::nullopt;
        }
        ++depth;
        Dictionary fields;
        KeyedArchiver coder(*this, fields);
        coding->encodeWithCoder(coder);
        --depth;
        active.erase(object.get());
        // Adds the class name to a refusal made by the object's own encoder. If a nested value
        // failed, the shared error is already set and stays as it was.
        if (coder.failed()) fail(name + ": " + coder.error_);
        if (!error.empty()) return std::nullopt;
        return Value(Dictionary{{kClassKey, name}, {kFieldsKey, std::move(fields)}});
      }
    }
    return std::nullopt;
  }
};

void KeyedArchiver::encodeObject(const Value& value, const std::string& key) {
  // After a failure the remaining calls of an encodeWithCoder do nothing here, so encoders need
  // not check after each field.
  if (value.isNull() || failed()) return;
  std::optional<Value> enc = impl_.encode(value);
  if (!enc) {
    fail(impl_.error.empty() ? "cannot encode " + key : impl_.error);
    return;
  }
  fields_.set(Value(key), std::move(*enc));
}

void KeyedArchiver::encodeBool(bool value, const std::string& key) {
  // This and the other typed encoders skip the failed() check: the fields of a failed coder are
  // dropped as a whole.
  fields_.set(Value(key), Value(value));
}

void KeyedArchiver::encodeInteger(std::int64_t value, const std::string& key) {
  fields_.set(Value(key), Value(static_cast<long long>(value)));
}

void KeyedArchiver::encodeDouble(double value, const std::string& key) {
  fields_.set(Value(key), Value(value));
}

void KeyedArchiver::encodeRect(const Rect& r, const std::string& key) {
  // The numbers are stored by position as x, y, width, height, and decodeRect relies on that
  // order: origin (1, 2) with size 30 by 40 gives [1, 2, 30, 40].
  fields_.set(Value(key),
              Value(Dictionary{{kClassKey, kRectClass},
                               {kNumbersKey, Array{r.origin.x, r.origin.y, r.size.width, r.size.height}}}));
}

void KeyedArchiver::encodeSize(const Size& s, const std::string& key) {
  fields_.set(Value(key),
              Value(Dictionary{{kClassKey, kSizeClass}, {kNumbersKey, Array{s.width, s.height}}}));
}

void KeyedArchiver::encodePoint(const Point& p, const std::string& key) {
  fields_.set(Value(key), Value(Dictionary{{kClassKey, kPointClass}, {kNumbersKey, Array{p.x, p.y}}}));
}

void KeyedArchiver::encodeMediaTime(const MediaTime& t, const std::string& key) {
  // Both parts are stored as integers, so large time values are not rounded as they could be in a
  // double.
  fields_.set(Value(key),
              Value(Dictionary{{kClassKey, kMediaTimeClass},
                               {kNumbersKey, Array{Value(static_cast<long long>(t.value)),
                                                   Value(static_cast<long long>(t.timescale))}}}));
}

void KeyedArchiver::fail(const std::string& reason) {
  // An empty reason is replaced because an empty error_ means no failure, and the refusal would go
  // unnoticed.
  if (error_.empty()) error_ = reason.empty() ? "encoding refused" : reason;
}

std::optional<Data> KeyedArchiver::archivedData(const Value& root, std::string* error) {
  Impl impl;
  std::optional<Value> encoded = impl.encode(root);
  if (!encoded) {
    if (error) *error = impl.error.empty() ? "cannot archive" : impl.error;
    return std::nullopt;
  }
  Value top(
      Dictionary{{kArchiverKey, kArchiverName}, {kVersionKey, kVersion}, {kRootKey, std::move(*encoded)}});
  return PropertyList::serialize(top, PropertyList::Format::Binary, error);
}

bool KeyedArchiver::archiveToFile(const Value& root, const std::string& path, std::string* error) {
  // The archive is complete in memory before the file is touched, so a failed encoding leaves an
  // existing file as it was.
  std::optional<Data> data = archivedData(root, error);
  if (!data) return false;
  return FileManager::defaultManager().writeAtomically(path, *data, error);
}

}  // namespace phone
