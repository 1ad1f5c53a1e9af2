#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vistrel::server {

// The form of an API key that may appear in logs and stored documents: its first four characters
// followed by "****" (only "****" for keys of eight characters or fewer), so a key is recognisable
// but never reproduced in full.
std::string maskKey(std::string_view key);

// Lower-case hex SHA-256 of the key; the index keeps this to tell keys apart without holding them.
std::string keyDigest(std::string_view key);

// Keys inside what clients send, masked wherever they appear: members named "key" with a string
// value, "key=" parameters in text (URLs of recorded network requests) and, when given and long
// enough to be told from ordinary text, the request's own key anywhere in a string. Values already
// masked are left as they are. True when something changed.
bool maskKeysIn(nlohmann::json& value, std::string_view knownKey = {});
bool maskKeysIn(nlohmann::ordered_json& value, std::string_view knownKey = {});
bool maskKeysInText(std::string& text, std::string_view knownKey = {});

// A JSON document's text with its keys masked, members in their order; the text unchanged when
// nothing needed masking (or it is not JSON).
std::string maskKeysInDocument(const std::string& text, std::string_view knownKey = {});

}  // namespace vistrel::server
