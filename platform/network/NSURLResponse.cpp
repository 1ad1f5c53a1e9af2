/*
 * Builds response metadata, deriving the media type and the expected length from the received
 * headers. The HTTP constructor parses both out of the dictionary for its base class and then
 * keeps the dictionary for later lookups by name.
 */
#include "platform/network/NSURLResponse.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace phone {

namespace {

const Value* findHeader(const Dictionary& headers, std::string_view field) {
  for (const auto& [k, v] : headers) {
    const std::string* name = k.stringIf();
    if (name && name->size() == field.size() && strncasecmp(name->data(), field.data(), field.size()) == 0)
      return &v;
  }
  return nullptr;
}

// Cuts the parameters, trims and lowers the case: " Text/HTML ; charset=utf-8" becomes
// "text/html". Without a semicolon the whole value is taken.
std::string mimeTypeOf(const Dictionary& headers) {
  const Value* v = findHeader(headers, "Content-Type");
  if (!v) return "";
  std::string t = v->string().substr(0, v->string().find(';'));
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  std::size_t start = 0;
  while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) ++start;
  t = t.substr(start);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::int64_t lengthOf(const Dictionary& headers) {
  const Value* v = findHeader(headers, "Content-Length");
  if (!v) return -1;
  char* end = nullptr;
  long long n = std::strtoll(v->string().c_str(), &end, 10);
  // Trailing text or a negative number makes the length unknown: "12x" and "-5" both give -1.
  return (end && *end == '\0' && n >= 0) ? n : -1;
}

}  // namespace

NSURLResponse::NSURLResponse(std::string url, std::string mimeType, std::int64_t expectedContentLength)
    : url_(std::move(url)), mimeType_(std::move(mimeType)), expectedContentLength_(expectedContentLength) {}

// The base class is initialised first, so the headers are read before they are moved into the
// member.
NSHTTPURLResponse::NSHTTPURLResponse(std::string url, std::int64_t statusCode, Dictionary headers)
    : NSURLResponse(std::move(url), mimeTypeOf(headers), lengthOf(headers)),
      statusCode_(statusCode),
      headers_(std::move(headers)) {}

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  const Value* v = findHeader(headers_, field);
  if (!v) return std::nullopt;
  return v->string();
}

}  // namespace phone
