#include "server/KeyMask.h"

#include <openssl/evp.h>

#include <cctype>

namespace vistrel::server {

std::string maskKey(std::string_view key) {
  // Four visible characters would give away half or more of so short a key. "abcdefghij" becomes
  // "abcd****".
  if (key.size() <= 8) return "****";
  return std::string(key.substr(0, 4)) + "****";
}

// Gives 64 hex digits of SHA-256, or an empty string when hashing fails, which callers must not
// treat as a digest.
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

namespace {

constexpr size_t kShortestKnownKey = 8;  // shorter texts would match ordinary words

// Recognising an earlier mask makes a second pass leave the value alone and report no change.
bool isMasked(std::string_view value) {
  return value.size() >= 4 && value.substr(value.size() - 4) == "****";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower() is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

template <class Json>
bool maskIn(Json& value, std::string_view knownKey) {
  bool changed = false;
  if (value.is_string()) {
    changed = maskKeysInText(value.template get_ref<std::string&>(), knownKey);
  } else if (value.is_array()) {
    // The recursive call stands left of ||, so an earlier change does not short-circuit the
    // remaining items.
    for (auto& item : value) changed = maskIn(item, knownKey) || changed;
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (equalsIgnoringCase(it.key(), "key") && it->is_string()) {
        std::string& text = it->template get_ref<std::string&>();
        if (!text.empty() && !isMasked(text)) {
          text = maskKey(text);
          changed = true;
        }
        continue;
      }
      changed = maskIn(*it, knownKey) || changed;
    }
  }
  return changed;
}

}  // namespace

bool maskKeysInText(std::string& text, std::string_view knownKey) {
  bool changed = false;
  if (knownKey.size() >= kShortestKnownKey) {
    std::string mask = maskKey(knownKey);
    for (size_t at = text.find(knownKey); at != std::string::npos;
         at = text.find(knownKey, at + mask.size())) {
      text.replace(at, knownKey.size(), mask);
      changed = true;
    }
  }
  // "key=VALUE" as a parameter: at the start or after ?, &, ; or #, in any case.
  for (size_t at = 0; at + 4 <= text.size(); ++at) {
    if (!equalsIgnoringCase(std::string_view(text).substr(at, 4), "key=")) continue;
    // Requires a parameter boundary, so "monkey=1" is left alone.
    if (at > 0 && std::string_view("?&;#").find(text[at - 1]) == std::string_view::npos) continue;
    size_t start = at + 4, end = start;
    while (end < text.size() && std::string_view("&#; \t\r\n\"'<>").find(text[end]) == std::string_view::npos)
      ++end;
    std::string_view value = std::string_view(text).substr(start, end - start);
    if (value.empty() || isMasked(value)) continue;
    std::string mask = maskKey(value);
    text.replace(start, end - start, mask);
    // Lands on the mask's last character, and the loop's ++at steps past it. In
    // "?key=abcdefghij&x=1" the value starts at 5, at becomes 12, and the scan goes on at the "&".
    at = start + mask.size() - 1;
    changed = true;
  }
  return changed;
}

bool maskKeysIn(nlohmann::json& value, std::string_view knownKey) {
  return maskIn(value, knownKey);
}

bool maskKeysIn(nlohmann::ordered_json& value, std::string_view knownKey) {
  return maskIn(value, knownKey);
}

std::string maskKeysInDocument(const std::string& text, std::string_view knownKey) {
  auto document = nlohmann::ordered_json::parse(text, nullptr, false);
  // Unchanged or unparsable text is returned exactly as it came, formatting included.
  if (document.is_discarded() || !maskKeysIn(document, knownKey)) return text;
  // maskKey() cuts at four bytes and may split a UTF-8 character; the replace handler keeps dump()
  // from throwing on that.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vistrel::server
