/*
 * Converts between Value trees and libplist node trees. Writing builds nodes with toPlist and lets
 * the library encode them; parsing hands binary input to BinaryPropertyListReader and takes only
 * XML through libplist and fromPlist. Both conversions recurse with a depth count, and one element
 * that cannot be converted fails the whole tree. The file functions add reading and atomic writing
 * around these steps.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/FileManager.h"

namespace phone {

namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr double kReferenceDate = 978307200.0;
// Bounds the recursion, and so the stack, in both directions. The root is depth 0, so an element
// at depth 512 still passes and one at 513 fails.
constexpr int kMaxDepth = 512;

// Freeing a node also frees its children, so dropping a half-built container releases what was
// already added to it.
struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

// Returns a node the caller owns, or null on failure, with the reason in `error` if one was given.
plist_t toPlist(const Value& v, std::string* error, int depth) {
  if (depth > kMaxDepth) {
    fail(error, "nesting too deep");
    return nullptr;
  }
  switch (v.type()) {
    case Value::Type::Boolean:
      return plist_new_bool(v.boolValue() ? 1 : 0);
    case Value::Type::Integer:
      return plist_new_uint(static_cast<std::uint64_t>(v.integerValue()));
    case Value::Type::Double:
      return plist_new_real(v.doubleValue());
    case Value::Type::String:
      return plist_new_string(v.string().c_str());
    case Value::Type::Data: {
      const Data& d = v.data();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
      double s = v.date().secondsSince1970 - kReferenceDate;
      // Rounding down keeps the microseconds from being negative: -1.25 splits into -2 seconds and
      // 750000 microseconds.
      double whole = std::floor(s);
      // Checked before the casts below, since converting a NaN, an infinity or an out-of-range
      // double to an integer is undefined.
      if (!std::isfinite(s) || whole < std::numeric_limits<std::int32_t>::min() ||
          whole > std::numeric_limits<std::int32_t>::max()) {
        fail(error, "date out of range");
        return nullptr;
      }
      auto usec = static_cast<std::int32_t>(std::llround((s - whole) * 1e6));
      auto sec = static_cast<std::int32_t>(whole);
      // Rounding can give a full second: a fraction of 0.9999997 becomes 1000000 microseconds,
      // which carries into the seconds as 0. At the largest second there is no room to carry, so
      // the fraction stays at 999999.
      if (usec >= 1000000) {
        usec -= 1000000;
        if (sec == std::numeric_limits<std::int32_t>::max())
          usec = 999999;
        else
          ++sec;
      }
      return plist_new_date(sec, usec);
    }
    case Value::Type::Array: {
      PlistPtr array(plist_new_array());
      for (const Value& e : v.array()) {
        plist_t item = toPlist(e, error, depth + 1);
        if (!item) return nullptr;
        // The array takes ownership of the item, so it must not be freed here. Until release() the
        // smart pointer owns the array and frees it on the early return above.
        plist_array_append_item(array.get(), item);
      }
      return array.release();
    }
    case Value::Type::Dictionary: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [k, e] : v.dictionary()) {
        if (!k.isString()) {
          fail(error, "dictionary key is not a string");
          return nullptr;
        }
        plist_t item = toPlist(e, error, depth + 1);
        if (!item) return nullptr;
        plist_dict_set_item(dict.get(), k.string().c_str(), item);
      }
      return dict.release();
    }
    case Value::Type::Null:
      fail(error, "null cannot go into a property list");
      return nullptr;
    case Value::Type::Object:
      fail(error, "an object cannot go into a property list");
      return nullptr;
  }
  return nullptr;
}

// Copies everything out of the node and leaves its ownership with the caller. A null node fails
// without a message, for which parse() supplies a general one.
std::optional<Value> fromPlist(plist_t node, std::string* error, int depth) {
  if (!node) return std::nullopt;
  if (depth > kMaxDepth) {
    fail(error, "nesting too deep");
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t len = 0;
      // The pointer leads into the node's own storage, so the bytes are copied, by length rather
      // than up to a NUL.
      const char* p = plist_get_string_ptr(node, &len);
      return Value(p ? std::string(p, len) : std::string());
    }
    case PLIST_DATA: {
      std::uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p ? Data(b, b + len) : Data());
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Undoes the shift made when writing: 0 seconds and 500000 microseconds give 978307200.5
      // since 1970.
      return Value(Date{kReferenceDate + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      Array out;
      std::uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::optional<Value> e = fromPlist(plist_array_get_item(node, i), error, depth + 1);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
      }
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      Dictionary out;
      plist_dict_iter it = nullptr;
      // The library allocates the iterator and leaves freeing it to the caller, so both ways out
      // of the loop do so.
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null key marks the end of the dictionary.
        if (!key) break;
        std::string k(key);
        // The key is the caller's copy; freeing it right after it is copied leaves no later exit
        // to leak it.
        std::free(key);
        // A key without a value is damage, not an empty entry.
        std::optional<Value> e = item ? fromPlist(item, error, depth + 1) : std::nullopt;
        if (!e) {
          std::free(it);
          if (!item) fail(error, "dictionary key without a value");
          return std::nullopt;
        }
        out.set(Value(std::move(k)), std::move(*e));
      }
      std::free(it);
      return Value(std::move(out));
    }
    default:
      // Covers node kinds with no Value counterpart here, such as UIDs.
      fail(error, "unsupported property-list element");
      return std::nullopt;
  }
}

}  // namespace

// Builds the whole node tree and throws it away, so the answer agrees with what serialize() can
// convert, at the cost of that conversion.
bool PropertyList::isValid(const Value& value) {
  PlistPtr p(toPlist(value, nullptr, 0));
  return p != nullptr;
}

std::optional<Data> PropertyList::serialize(const Value& value, Format format, std::string* error) {
  PlistPtr p(toPlist(value, error, 0));
  if (!p) return std::nullopt;
  char* out = nullptr;
  std::uint32_t len = 0;
  if (format == Format::Xml) {
    plist_to_xml(p.get(), &out, &len);
  } else {
    plist_to_bin(p.get(), &out, &len);
  }
  // The library's return code is not used: an output pointer still null is what signals failure.
  if (!out) {
    fail(error, "property list could not be written");
    return std::nullopt;
  }
  // Copied because the library's buffer has to go back through the free function that matches its
  // format.
  Data bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + len);
  if (format == Format::Xml) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return bytes;
}

std::optional<Value> PropertyList::parse(const Data& bytes, std::string* error) {
  // The library takes a 32-bit length, so larger input would be cut short by the cast below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(error, "not a property list");
    return std::nullopt;
  }
  // Must come before the NUL check, which would refuse binary lists as they normally contain zero
  // bytes.
  if (BinaryPropertyListReader::looksBinary(bytes)) return BinaryPropertyListReader::read(bytes, error);
  // The library's XML reader wants text: stray NUL bytes mean the file is not one.
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    fail(error, "not a property list");
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_xml(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
  PlistPtr p(raw);
  if (!p) {
    fail(error, "not a property list");
    return std::nullopt;
  }
  // A local string catches the reason even when the caller passed no `error`, and shows whether
  // there was one.
  std::string why;
  std::optional<Value> v = fromPlist(p.get(), &why, 0);
  if (!v && error) *error = why.empty() ? "damaged property list" : why;
  return v;
}

std::optional<Value> PropertyList::readFile(const std::string& path, std::string* error) {
  std::optional<Data> bytes = FileManager::defaultManager().contentsOfFile(path, error);
  if (!bytes) return std::nullopt;
  return parse(*bytes, error);
}

bool PropertyList::writeFile(const Value& value, const std::string& path, Format format, std::string* error) {
  // The whole list is encoded before the file is touched, so a value that cannot be converted
  // leaves an existing file as it was.
  std::optional<Data> bytes = serialize(value, format, error);
  if (!bytes) return false;
  return FileManager::defaultManager().writeAtomically(path, *bytes, error);
}

}  // namespace phone
