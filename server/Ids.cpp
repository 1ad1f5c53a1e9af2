/*
 * Generates random hex ids and checks whether text fits the wider id alphabet, which those
 * generated ids satisfy.
 */
#include "server/Ids.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace vistrel::server {

std::string newId() {
  std::array<unsigned char, 16> bytes{};
  // Throwing keeps callers from using the zeroed array as an id.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("random generator failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: byte 0x4f becomes "4f".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

bool isSafeId(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vistrel::server
