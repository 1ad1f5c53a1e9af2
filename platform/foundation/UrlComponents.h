#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // "a" has none, "a=" an empty one

  bool operator==(const QueryItem&) const = default;
};

// The parts of a URL (RFC 3986), kept percent-encoded as in the text, with decoded readings.
// Parsing is strict: a character outside the URL character set (a space, non-ASCII, "{", ...) or a
// broken percent escape makes it fail, as on the phone platform.
class UrlComponents {
 public:
  UrlComponents() = default;
  static std::optional<UrlComponents> parse(std::string_view text);

  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<std::string>& percentEncodedUser() const { return user_; }
  const std::optional<std::string>& percentEncodedPassword() const { return password_; }
  const std::optional<std::string>& percentEncodedHost() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& percentEncodedPath() const { return path_; }
  const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

  // Decoded readings (an IPv6 host without its brackets).
  std::optional<std::string> host() const;
  std::string path() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  // The query split at "&" and at each item's first "=", names and values decoded ("+" stays "+").
  // None without a query; an empty query has no items.
  std::optional<std::vector<QueryItem>> queryItems() const;
  // Encodes names and values for the query; "&", "=", "+" and "#" inside them are escaped so the
  // items read back as given. None removes the query.
  void setQueryItems(const std::optional<std::vector<QueryItem>>& items);

  void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }
  void setPercentEncodedHost(std::optional<std::string> host) { host_ = std::move(host); }
  void setPort(std::optional<int> port) { port_ = port; }
  void setPercentEncodedPath(std::string path) { path_ = std::move(path); }
  void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }
  void setPercentEncodedFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

  // The URL text rebuilt from the parts.
  std::string string() const;

  // Escapes every byte outside the unreserved characters (letters, digits, "-._~") and `allowed`.
  static std::string percentEncode(std::string_view text, std::string_view allowed);
  // None for a broken escape.
  static std::optional<std::string> percentDecode(std::string_view text);

  bool operator==(const UrlComponents&) const = default;

 private:
  std::optional<std::string> scheme_, user_, password_, host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_, fragment_;
};

}  // namespace phone
