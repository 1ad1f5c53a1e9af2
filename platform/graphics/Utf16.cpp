/*
 * Converts between UTF-8 byte offsets and UTF-16 indexes by walking the string from its start, one
 * sequence at a time. All three functions advance through step, so they agree on how malformed
 * bytes count.
 */
#include "platform/graphics/Utf16.h"

namespace phone {

namespace {

// Length in bytes and UTF-16 units of the sequence starting at s[i].
void step(std::string_view s, std::size_t i, std::size_t& bytes, std::size_t& units) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the string counts as a single byte, which keeps the loop
  // below in bounds.
  if (i + n > s.size()) n = 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
      n = 1;
      break;
    }
  }
  bytes = n;
  units = n == 4 ? 2 : 1;
}

}  // namespace

std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    std::size_t b, u;
    step(s, i, b, u);
    i += b;
    units += u;
  }
  return units;
}

std::size_t utf8OffsetForUtf16Index(std::string_view s, std::size_t index) {
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    std::size_t b, u;
    step(s, i, b, u);
    // With "a" before a four-byte character, index 2 falls inside the pair: 1 + 2 > 2, so offset 1
    // is returned.
    if (units + u > index) return i;
    i += b;
    units += u;
  }
  return s.size();
}

std::size_t utf16IndexForUtf8Offset(std::string_view s, std::size_t offset) {
  std::size_t units = 0, i = 0;
  while (i < s.size() && i < offset) {
    std::size_t b, u;
    step(s, i, b, u);
    i += b;
    units += u;
  }
  return units;
}

}  // namespace phone
