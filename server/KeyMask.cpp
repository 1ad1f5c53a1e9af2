#include "server/KeyMask.h"

#include <openssl/evp.h>

namespace vistrel::server {

std::string maskKey(std::string_view key) {
  if (key.size() <= 8) return "****";
  return std::string(key.substr(0, 4)) + "****";
}

std::string keyDigest(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace vistrel::server
