#pragma once

#include <string>
#include <string_view>

namespace vistrel::server {

// The form of an API key that may appear in logs and stored documents: its first four characters
// followed by "****" (only "****" for keys of eight characters or fewer), so a key is recognisable
// but never reproduced in full.
std::string maskKey(std::string_view key);

// Lower-case hex SHA-256 of the key; the index keeps this to tell keys apart without holding them.
std::string keyDigest(std::string_view key);

}  // namespace vistrel::server
