#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/UrlComponents.h"

namespace phone {

// A URL as text that parsed as a valid URL reference (see UrlComponents).
class Url {
 public:
  static std::optional<Url> parse(std::string_view text);
  // "file://" URL of an absolute path, escaped as needed.
  static Url fileUrl(std::string_view path);

  const std::string& absoluteString() const { return text_; }
  const UrlComponents& components() const { return parts_; }
  std::optional<std::string> scheme() const { return parts_.scheme(); }
  std::optional<std::string> host() const { return parts_.host(); }
  std::optional<int> port() const { return parts_.port(); }
  // Decoded.
  std::string path() const { return parts_.path(); }
  // As written (percent-encoded).
  std::optional<std::string> query() const { return parts_.percentEncodedQuery(); }
  bool isFileUrl() const;

  // The path with one more component ("/" added between as needed), escaped for a path.
  Url appendingPathComponent(std::string_view component) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  Url(std::string text, UrlComponents parts) : text_(std::move(text)), parts_(std::move(parts)) {}
  std::string text_;
  UrlComponents parts_;
};

}  // namespace phone
