#pragma once

// The layout of keyed archives, shared by the archiver and the unarchiver.
// Top level: {"$archiver": kArchiverName, "$version": 1, "$root": value}. Plain numbers, booleans,
// strings and data stand for themselves, arrays are arrays; everything else is a dictionary tagged with
// "$class": a null, a date, a dictionary (parallel key and value arrays, so keys may be any value),
// geometry, or an archived object with its "fields". An untagged dictionary is damage.
namespace phone::archive_format {

inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kArchiverName = "PhoneKeyedArchive";
inline constexpr const char* kVersionKey = "$version";
inline constexpr int kVersion = 1;
inline constexpr const char* kRootKey = "$root";
inline constexpr const char* kClassKey = "$class";
inline constexpr const char* kFieldsKey = "fields";
inline constexpr const char* kKeysKey = "keys";
inline constexpr const char* kValuesKey = "values";
inline constexpr const char* kTimeKey = "time";
inline constexpr const char* kNumbersKey = "v";

inline constexpr const char* kNullClass = "$null";
inline constexpr const char* kDateClass = "$date";
inline constexpr const char* kDictionaryClass = "$dictionary";
inline constexpr const char* kRectClass = "$rect";
inline constexpr const char* kSizeClass = "$size";
inline constexpr const char* kPointClass = "$point";
inline constexpr const char* kMediaTimeClass = "$mediatime";

inline constexpr int kMaxDepth = 256;

}  // namespace phone::archive_format
