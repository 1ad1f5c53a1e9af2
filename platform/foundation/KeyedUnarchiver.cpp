/*
 * Rebuilds a Value tree from a binary property list written by KeyedArchiver. unarchive checks the
 * header and passes the root to Impl::decode, which copies plain values and sends dictionaries to
 * decodeTagged to be resolved by their tag. For an archived object, the factory registered under
 * its class name receives a KeyedUnarchiver over the stored fields, and its decodeObject calls
 * return into Impl::decode. All coders of a run share one Impl, so an error anywhere rejects the
 * whole archive. Classes must be registered before an archive that uses them is read.
 */
#include "platform/foundation/KeyedUnarchiver.h"

#include <map>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiveFormat.h"
#include "platform/foundation/PropertyList.h"

namespace phone {

using namespace archive_format;

namespace {

std::mutex& registryMutex() {
  static auto* m = new std::mutex();  // never destroyed: worker threads may use it at exit
  return *m;
}

// Created on first use, so registrations from static initializers in other source files do not
// depend on initialization order. Callers hold registryMutex() while they use the map.
std::map<std::string, KeyedUnarchiver::Factory>& registry() {
  static auto* r = new std::map<std::string, KeyedUnarchiver::Factory>();
  return *r;
}

// The numbers of a geometry or media-time field, or null when the field is not of that kind.
const Array* tagged(const Dictionary& fields, const std::string& key, const char* tag, std::size_t count) {
  const Value* v = fields.find(Value(key));
  if (!v || !v->isDictionary()) return nullptr;
  const Value& cls = (*v)[kClassKey];
  if (!cls.isString() || cls.string() != tag) return nullptr;
  const Array* numbers = (*v)[kNumbersKey].arrayIf();
  // The exact count lets the typed decoders index the array without checks of their own.
  if (!numbers || numbers->size() != count) return nullptr;
  for (const Value& n : *numbers)
    if (!n.isNumber()) return nullptr;
  return numbers;
}

}  // namespace

// State of one unarchive call. The depth spans containers and factories alike, so nesting through
// objects counts towards the same limit as nesting through arrays.
struct KeyedUnarchiver::Impl {
  std::string error;
  int depth = 0;

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // Mirrors KeyedArchiver's encode. An empty optional means failure, with the reason in error; a
  // decoded null is an optional that holds a null Value.
  std::optional<Value> decode(const Value& v) {
    if (!error.empty()) return std::nullopt;
    if (depth > kMaxDepth) {
      fail("archive nesting too deep");
      return std::nullopt;
    }
    switch (v.type()) {
      case Value::Type::Boolean:
      case Value::Type::Integer:
      case Value::Type::Double:
      case Value::Type::String:
      case Value::Type::Data:
        return v;
      case Value::Type::Array: {
        ++depth;
        Array out;
        out.reserve(v.array().size());
        for (const Value& e : v.array()) {
          std::optional<Value> d = decode(e);
          if (!d) return std::nullopt;
          out.push_back(std::move(*d));
        }
        --depth;
        return Value(std::move(out));
      }
      case Value::Type::Dictionary:
        return decodeTagged(v.dictionary());
      // Bare nulls, dates and objects end here: the archiver writes those as tagged dictionaries,
      // so finding one untagged means the data is not its work.
      default:
        fail("damaged archive");
        return std::nullopt;
    }
  }

  // The format's own tags are tried first; any other tag is taken as a class name and looked up in
  // the registry.
  std::optional<Value> decodeTagged(const Dictionary& d) {
    const std::string* cls = d[kClassKey].stringIf();
    if (!cls) {
      fail("damaged archive: untagged dictionary");
      return std::nullopt;
    }
    // Builds a null Value inside the optional, so that callers do not mistake it for the empty
    // optional of a failure.
    if (*cls == kNullClass) return std::optional<Value>(std::in_place);
    if (*cls == kDateClass) {
      const Value& t = d[kTimeKey];
      if (!t.isDouble() && !t.isInteger()) {
        fail("damaged archive: date");
        return std::nullopt;
      }
      return Value(Date{t.doubleValue()});
    }
    if (*cls == kDictionaryClass) {
      const Array* keys = d[kKeysKey].arrayIf();
      const Array* values = d[kValuesKey].arrayIf();
      // The loop below uses one index for both arrays, so two keys with one value must be refused
      // here.
      if (!keys || !values || keys->size() != values->size()) {
        fail("damaged archive: dictionary");
        return std::nullopt;
      }
      ++depth;
      Dictionary out;
      for (std::size_t i = 0; i < keys->size(); ++i) {
        std::optional<Value> k = decode((*keys)[i]);
        std::optional<Value> e = k ? decode((*values)[i]) : std::nullopt;
        if (!e) return std::nullopt;
        out.set(std::move(*k), std::move(*e));
      }
      --depth;
      return Value(std::move(out));
    }
    // Geometry stands only under its key, read by the typed decoders.
    if (*cls == kRectClass || *cls == kSizeClass || *cls == kPointClass || *cls == kMediaTimeClass)
      return Value();
    const Dictionary* fields = d[kFieldsKey].dictionaryIf();
    if (!fields) {
      fail("damaged archive: object of class " + *cls + " without fields");
      return std::nullopt;
    }
    // The factory is copied under the lock and called after its release. Factories decode nested
    // objects, which come back to this lookup on the same thread, and std::mutex cannot be locked
    // twice by one thread. A registration made meanwhile does not disturb the copy.
    Factory factory;
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      auto it = registry().find(*cls);
      if (it != registry().end()) factory = it->second;
    }
    if (!factory) {
      fail("archive holds an unknown class: " + *cls);
      return std::nullopt;
    }
    ++depth;
    KeyedUnarchiver coder(*this, *fields);
    ObjectRef object;
    // Factories may throw, but reading reports failures as messages, so exceptions become the
    // shared error here.
    try {
      object = factory(coder);
    } catch (const std::exception& e) {
      fail(*cls + " could not be read: " + e.what());
    } catch (...) {
      fail(*cls + " could not be read");
    }
    --depth;
    // An error recorded while the factory ran, by its own fail() or by a nested value, outweighs
    // the object it returned.
    if (!error.empty()) return std::nullopt;
    // A null from the factory without an error is a permitted answer and becomes a null value in
    // the owner's field.
    return object ? Value(std::move(object)) : Value();
  }
};

void KeyedUnarchiver::registerClass(const std::string& className, Factory factory) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[className] = std::move(factory);
}

bool KeyedUnarchiver::isClassRegistered(const std::string& className) {
  std::lock_guard<std::mutex> lock(registryMutex());
  return registry().count(className) > 0;
}

std::optional<Value> KeyedUnarchiver::unarchive(const Data& data, std::string* error) {
  // Kept apart from error so that the parser's reason can be given with a prefix.
  std::string why;
  std::optional<Value> top = PropertyList::parse(data, &why);
  if (!top) {
    if (error) *error = "not an archive: " + why;
    return std::nullopt;
  }
  const Value& archiver = (*top)[kArchiverKey];
  // The version must match exactly; there is no reading of higher or lower ones. The root key has
  // to be present even for a null root, since that is stored as a "$null" dictionary.
  if (!top->isDictionary() || !archiver.isString() || archiver.string() != kArchiverName ||
      !(*top)[kVersionKey].isInteger() || (*top)[kVersionKey].integerValue() != kVersion ||
      !top->dictionary().contains(Value(kRootKey))) {
    if (error) *error = "not an archive of this kind";
    return std::nullopt;
  }
  Impl impl;
  std::optional<Value> root = impl.decode((*top)[kRootKey]);
  if (!root || !impl.error.empty()) {
    if (error) *error = impl.error.empty() ? "damaged archive" : impl.error;
    return std::nullopt;
  }
  return root;
}

std::optional<Value> KeyedUnarchiver::unarchiveFile(const std::string& path, std::string* error) {
  // A read failure passes on the file manager's message, while a bad archive is reported by
  // unarchive.
  std::optional<Data> data = FileManager::defaultManager().contentsOfFile(path, error);
  if (!data) return std::nullopt;
  return unarchive(*data, error);
}

// Tells a stored 0 or false from a missing field, which the typed reads cannot. A null given to
// encodeObject was left out, so it counts as missing here.
bool KeyedUnarchiver::containsValueForKey(const std::string& key) const {
  return fields_.contains(Value(key));
}

// Gives null for a missing key, an archived null, a factory that returned null, geometry stored by
// the typed encoders, and a failure. The failure is also recorded in the shared Impl, so a factory
// may carry on without checking: the archive is rejected anyway.
Value KeyedUnarchiver::decodeObject(const std::string& key) {
  const Value* v = fields_.find(Value(key));
  if (!v) return Value();
  std::optional<Value> d = impl_.decode(*v);
  return d ? std::move(*d) : Value();
}

bool KeyedUnarchiver::decodeBool(const std::string& key) {
  const Value* v = fields_.find(Value(key));
  return v && v->isNumber() && v->boolValue();
}

std::int64_t KeyedUnarchiver::decodeInteger(const std::string& key) {
  const Value* v = fields_.find(Value(key));
  // Text is not converted: a field holding the string "7" reads as 0.
  return v && v->isNumber() ? v->integerValue() : 0;
}

double KeyedUnarchiver::decodeDouble(const std::string& key) {
  const Value* v = fields_.find(Value(key));
  return v && v->isNumber() ? v->doubleValue() : 0;
}

Rect KeyedUnarchiver::decodeRect(const std::string& key) {
  const Array* n = tagged(fields_, key, kRectClass, 4);
  // Positions follow encodeRect: x, y, width, height.
  return n ? Rect((*n)[0].doubleValue(), (*n)[1].doubleValue(), (*n)[2].doubleValue(), (*n)[3].doubleValue())
           : Rect();
}

Size KeyedUnarchiver::decodeSize(const std::string& key) {
  const Array* n = tagged(fields_, key, kSizeClass, 2);
  return n ? Size{(*n)[0].doubleValue(), (*n)[1].doubleValue()} : Size{};
}

Point KeyedUnarchiver::decodePoint(const std::string& key) {
  const Array* n = tagged(fields_, key, kPointClass, 2);
  return n ? Point{(*n)[0].doubleValue(), (*n)[1].doubleValue()} : Point{};
}

MediaTime KeyedUnarchiver::decodeMediaTime(const std::string& key) {
  const Array* n = tagged(fields_, key, kMediaTimeClass, 2);
  if (!n) return MediaTime::invalid();
  std::int64_t scale = (*n)[1].integerValue();
  // Checked before narrowing to 32 bits: a stored scale of 4294967296 would otherwise be cut to 0
  // and pass for a real one. Zero itself is let through.
  if (scale < 0 || scale > INT32_MAX) return MediaTime::invalid();
  return MediaTime{(*n)[0].integerValue(), static_cast<std::int32_t>(scale)};
}

void KeyedUnarchiver::fail(const std::string& reason) {
  // An empty reason gets a text because an empty error counts as success. The factory keeps
  // running after this call, but decodeObject then gives null and whatever it returns is
  // discarded.
  impl_.fail(reason.empty() ? "decoding refused" : reason);
}

}  // namespace phone
