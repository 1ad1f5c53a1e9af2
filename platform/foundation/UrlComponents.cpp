/*
 * Splits URL text into its parts, reads them decoded and joins them back into text. Parsing runs
 * once from left to right, checks each part against the characters it may hold and stores it still
 * escaped, so rebuilding does not have to guess what was escaped. Decoding happens only in the
 * readers, and the query item methods convert between the stored query and a list of pairs. A part
 * that is absent is kept apart from one that is present but empty.
 */
#include "platform/foundation/UrlComponents.h"

#include <cctype>

namespace phone {

namespace {

constexpr std::string_view kSubDelims = "!$&'()*+,;=";
// Characters left as they are in query item names and values.
constexpr std::string_view kQueryItemAllowed = "!$'()*,;:@/?";

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Every character is unreserved, a sub-delimiter, in `extra`, or part of a valid escape.
bool validPart(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two more characters after the "%", so "%4" at the end of the text fails
      // here before s[i + 2] could be read out of range.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || kSubDelims.find(c) != std::string_view::npos ||
        extra.find(c) != std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

// The setters store text unchecked, so a part may hold a broken escape that parsing would have
// refused; such a part is returned as it stands.
std::optional<std::string> decodedOrRaw(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return UrlComponents::percentDecode(*s).value_or(*s);
}

}  // namespace

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A "%" is escaped too unless the caller
// allows it, so encoding text twice turns "%20" into "%2520".
std::string UrlComponents::percentEncode(std::string_view text, std::string_view allowed) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || allowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // The unsigned value keeps the shift in 0 to 15; a negative char would index outside kHex.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> UrlComponents::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    // Both digits were checked above, so stoi cannot throw here.
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// The index i marks how far the text has been consumed; each section moves it on, and the order of
// the sections is the order of the parts in a URL. The first invalid part ends the parse with
// none.
std::optional<UrlComponents> UrlComponents::parse(std::string_view s) {
  UrlComponents c;
  std::size_t i = 0;
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
    std::size_t j = 1;
    while (j < s.size() &&
           (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '+' || s[j] == '-' || s[j] == '.'))
      ++j;
    // Without a colon after the run of scheme characters, i stays 0 and the same text is read
    // again as a path: "docs/a" has no scheme.
    if (j < s.size() && s[j] == ':') {
      c.scheme_ = std::string(s.substr(0, j));
      i = j + 1;
    }
  }
  if (s.substr(i, 2) == "//") {
    i += 2;
    // The authority ends at the first of these characters, so an "@" or ":" further on, in the
    // path or query, is not mistaken for a user or port separator.
    std::size_t end = s.find_first_of("/?#", i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view authority = s.substr(i, end - i);
    i = end;
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::size_t colon = info.find(':');
      std::string_view user = info.substr(0, colon);
      if (!validPart(user, "")) return std::nullopt;
      // An empty user is still stored as present, so its "@" survives in string().
      c.user_ = std::string(user);
      if (colon != std::string_view::npos) {
        std::string_view password = info.substr(colon + 1);
        if (!validPart(password, ":")) return std::nullopt;
        c.password_ = std::string(password);
      }
    }
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view literal = host.substr(1, close - 1);
      for (char ch : literal)
        if (!isHex(ch) && ch != ':' && ch != '.') return std::nullopt;
      // The colons inside the brackets belong to the address, so only what follows "]" can be a
      // port: "[::1]:80" gives host "[::1]" and port 80.
      std::string_view rest = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!rest.empty()) {
        if (rest[0] != ':') return std::nullopt;
        port = rest.substr(1);
      }
    } else {
      // Splitting at the last colon leaves any earlier one in the host, where validPart refuses
      // it: "a:b:80" fails.
      std::size_t colon = host.rfind(':');
      if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
      }
      if (!validPart(host, "")) return std::nullopt;
    }
    c.host_ = std::string(host);
    // A colon with no digits, as in "host:", counts as no port, and string() then leaves the colon
    // out.
    if (!port.empty()) {
      // Five digits at most keep p within 99999, so the int cannot overflow before the range
      // check.
      if (port.size() > 5) return std::nullopt;
      int p = 0;
      for (char ch : port) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        p = p * 10 + (ch - '0');
      }
      if (p > 65535) return std::nullopt;
      c.port_ = p;
    }
  }
  std::size_t end = s.find_first_of("?#", i);
  if (end == std::string_view::npos) end = s.size();
  std::string_view path = s.substr(i, end - i);
  if (!validPart(path, ":@/")) return std::nullopt;
  c.path_ = std::string(path);
  i = end;
  if (i < s.size() && s[i] == '?') {
    // Only "#" ends the query, so further "?" characters stay in it.
    end = s.find('#', i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view query = s.substr(i + 1, end - i - 1);
    if (!validPart(query, ":@/?")) return std::nullopt;
    c.query_ = std::string(query);
    i = end;
  }
  if (i < s.size() && s[i] == '#') {
    std::string_view fragment = s.substr(i + 1);
    if (!validPart(fragment, ":@/?")) return std::nullopt;
    c.fragment_ = std::string(fragment);
  }
  return c;
}

std::optional<std::string> UrlComponents::host() const {
  if (!host_) return std::nullopt;
  if (host_->size() >= 2 && host_->front() == '[' && host_->back() == ']')
    return host_->substr(1, host_->size() - 2);
  return decodedOrRaw(host_);
}

std::string UrlComponents::path() const {
  return percentDecode(path_).value_or(path_);
}

std::optional<std::string> UrlComponents::query() const {
  return decodedOrRaw(query_);
}

std::optional<std::string> UrlComponents::fragment() const {
  return decodedOrRaw(fragment_);
}

// Reads "a=1&b&c=" as a with "1", b with no value and c with an empty value. Text between two
// adjacent "&" gives an item with an empty name.
std::optional<std::vector<QueryItem>> UrlComponents::queryItems() const {
  if (!query_) return std::nullopt;
  std::vector<QueryItem> items;
  if (query_->empty()) return items;
  std::string_view q = *query_;
  for (std::size_t start = 0;;) {
    std::size_t amp = q.find('&', start);
    std::string_view piece =
        q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    std::size_t eq = piece.find('=');
    QueryItem item;
    // When there is no "=", eq is npos and the whole piece is the name; otherwise later "="
    // characters stay in the value, so "a=b=c" has the value "b=c".
    std::string_view name = piece.substr(0, eq);
    item.name = percentDecode(name).value_or(std::string(name));
    if (eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      item.value = percentDecode(value).value_or(std::string(value));
    }
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

void UrlComponents::setQueryItems(const std::optional<std::vector<QueryItem>>& items) {
  if (!items) {
    query_ = std::nullopt;
    return;
  }
  // An empty list leaves an empty query, which string() writes as a bare "?"; only none removes
  // the query.
  std::string q;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i) q += '&';
    q += percentEncode((*items)[i].name, kQueryItemAllowed);
    if ((*items)[i].value) q += '=' + percentEncode(*(*items)[i].value, kQueryItemAllowed);
  }
  query_ = std::move(q);
}

std::string UrlComponents::string() const {
  std::string out;
  if (scheme_) out += *scheme_ + ":";
  // User, password and port are written only along with a host, and the password only along with a
  // user.
  if (host_) {
    out += "//";
    if (user_) {
      out += *user_;
      if (password_) out += ":" + *password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
    // Without this slash a relative path would run into the authority: host "h" and path "a" would
    // read back as host "ha".
    if (!path_.empty() && path_[0] != '/') out += '/';
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

}  // namespace phone
