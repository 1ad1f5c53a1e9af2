/*
 * Reads typed values out of loosely typed dictionaries. Each getter fetches through `lookup`, then
 * tests the value's type before converting it, so an unsuitable value ends in nil, false or 0.
 */
#include "core/VTAdditions.h"

namespace vistrel {

namespace {

// Returns a reference, not a copy, so the result must be used while `dict` is alive and unchanged.
const phone::Value& lookup(const phone::Value& dict, const phone::Value& key) {
  const phone::Dictionary* d = dict.dictionaryIf();
  if (!d) return phone::Value::null();
  return d->get(key);
}

const std::string* nonEmptyString(const phone::Value& v) {
  const std::string* s = v.stringIf();
  return (s && !s->empty()) ? s : nullptr;
}

}  // namespace

phone::Value vtObjectOrNilForKey(const phone::Value& dict, const phone::Value& key) {
  return lookup(dict, key);
}

std::optional<std::string> vtNotEmptyStringOrNilWithKey(const phone::Value& dict, const phone::Value& key) {
  if (const std::string* s = nonEmptyString(lookup(dict, key))) return *s;
  return std::nullopt;
}

std::int64_t vtIntegerOrZeroFromStringWithKey(const phone::Value& dict, const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  return nonEmptyString(v) ? v.integerValue() : 0;
}

double vtDoubleOrZeroFromStringWithKey(const phone::Value& dict, const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  return nonEmptyString(v) ? v.doubleValue() : 0;
}

double vtDoubleOrZeroFromObjectWithKey(const phone::Value& dict, const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  // Numbers must be handled first, because the string reader below answers 0 for them.
  if (v.isNumber()) return v.doubleValue();
  return vtDoubleOrZeroFromStringWithKey(dict, key);
}

std::optional<std::string> vtStringFromNumberOrStringWithKey(const phone::Value& dict,
                                                             const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  if (v.isNumber()) return v.description();
  // An empty string is returned as it is, whereas vtNotEmptyStringOrNilWithKey turns it into nil.
  if (const std::string* s = v.stringIf()) return *s;
  return std::nullopt;
}

bool vtBoolFromNumberOrStringWithKey(const phone::Value& dict, const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  if (v.isNumber()) return v.boolValue();
  if (const std::string* s = v.stringIf()) {
    // The match is exact and case-sensitive: "yes" is not caught here and gets the value's own
    // boolean reading.
    if (*s == "YES") return true;
    if (*s == "NO") return false;
    return v.boolValue();
  }
  return false;
}

// Accepts numbers as well as strings, unlike vtIntegerOrZeroFromStringWithKey: a stored number 5
// gives 5 here and 0 there.
std::int64_t vtIntegerFromNumberOrStringWithKey(const phone::Value& dict, const phone::Value& key) {
  const phone::Value& v = lookup(dict, key);
  return v.answersNumericConversion() ? v.integerValue() : 0;
}

}  // namespace vistrel
