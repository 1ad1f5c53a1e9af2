#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace phone {

// Text ranges on the platform count UTF-16 code units, as the phone's strings do; strings are stored
// as UTF-8. Invalid bytes count as one unit each.
std::size_t utf16Length(std::string_view utf8);
// Byte offset of UTF-16 index `index` (clamped to the end; inside a surrogate pair: the pair's start).
std::size_t utf8OffsetForUtf16Index(std::string_view utf8, std::size_t index);
std::size_t utf16IndexForUtf8Offset(std::string_view utf8, std::size_t offset);

}  // namespace phone
