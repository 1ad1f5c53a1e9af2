/*
 * Makes, reads and prints 16-byte identifiers; parse takes either letter case and string writes
 * upper case, so a round trip also normalizes the text.
 */
#include "platform/foundation/Uuid.h"

#include "platform/foundation/Random.h"

namespace phone {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDashPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

Uuid Uuid::random() {
  std::array<std::uint8_t, 16> b;
  Random::fill(b.data(), b.size());
  // Only the top bits are replaced: 0xFF becomes 0x4F here and 0xBF in byte 8, so the third group
  // starts with 4 and the fourth with 8, 9, A or B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> b{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = i + 1 < 36 ? hexValue(text[i + 1]) : -1;
    // Each group has an even number of digits, so pairs never straddle a dash, and 36 characters
    // less 4 dashes fill exactly 16 bytes.
    if (hi < 0 || lo < 0 || isDashPosition(i + 1)) return std::nullopt;
    b[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++i;
  }
  return Uuid(b);
}

std::string Uuid::string() const {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[bytes_[i] >> 4];
    s += kHex[bytes_[i] & 0x0F];
  }
  return s;
}

}  // namespace phone
