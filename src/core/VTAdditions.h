#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vistrel {

// Lenient getters for dictionaries read from outside input (server answers, options). None of them fails:
// a missing key, a null marker, a value of the wrong type or a receiver that is not a dictionary all give
// the neutral answer.

// The value, or null when absent or the null marker.
phone::Value vtObjectOrNilForKey(const phone::Value& dict, const phone::Value& key);
// The value when it is a non-empty string.
std::optional<std::string> vtNotEmptyStringOrNilWithKey(const phone::Value& dict, const phone::Value& key);
// Integer value of a non-empty string value; numbers give 0.
std::int64_t vtIntegerOrZeroFromStringWithKey(const phone::Value& dict, const phone::Value& key);
// Floating-point value of a non-empty string value; numbers give 0.
double vtDoubleOrZeroFromStringWithKey(const phone::Value& dict, const phone::Value& key);
// A number's value, or a string read as by vtDoubleOrZeroFromStringWithKey.
double vtDoubleOrZeroFromObjectWithKey(const phone::Value& dict, const phone::Value& key);
// A number's decimal string, or the string itself.
std::optional<std::string> vtStringFromNumberOrStringWithKey(const phone::Value& dict,
                                                             const phone::Value& key);
// A number's truth value; "YES" / "NO"; another string by its boolean reading; else false.
bool vtBoolFromNumberOrStringWithKey(const phone::Value& dict, const phone::Value& key);
// Integer value of a number or a string; else 0.
std::int64_t vtIntegerFromNumberOrStringWithKey(const phone::Value& dict, const phone::Value& key);

}  // namespace vistrel
