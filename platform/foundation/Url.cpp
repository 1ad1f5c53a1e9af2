/*
 * Keeps a URL's text beside its parsed parts and leaves syntax checks and escaping to
 * UrlComponents, so raw paths are escaped first and then parsed or joined into text.
 */
#include "platform/foundation/Url.h"

#include <cctype>

namespace phone {

namespace {
constexpr std::string_view kPathAllowed = "!$&'()*+,;=:@/";
}

std::optional<Url> Url::parse(std::string_view text) {
  std::optional<UrlComponents> parts = UrlComponents::parse(text);
  if (!parts) return std::nullopt;
  return Url(std::string(text), std::move(*parts));
}

Url Url::fileUrl(std::string_view path) {
  std::string text = "file://" + UrlComponents::percentEncode(path, kPathAllowed);
  std::optional<UrlComponents> parts = UrlComponents::parse(text);
  return Url(text, parts.value_or(UrlComponents()));
}

// Schemes compare without regard to case, so "FILE" counts as well.
bool Url::isFileUrl() const {
  const std::optional<std::string>& s = parts_.scheme();
  if (!s || s->size() != 4) return false;
  std::string lower;
  for (char c : *s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "file";
}

Url Url::appendingPathComponent(std::string_view component) const {
  UrlComponents parts = parts_;
  std::string path = parts.percentEncodedPath();
  if (path.empty() || path.back() != '/') path += '/';
  // The allowed set here leaves out "/", so a slash inside the component cannot start another one:
  // "a/b" is appended as "a%2Fb".
  path += UrlComponents::percentEncode(component, "!$&'()*+,;=:@");
  parts.setPercentEncodedPath(path);
  std::string text = parts.string();
  return Url(text, std::move(parts));
}

}  // namespace phone
