/*
 * Limits nesting with a flat scan before nlohmann parses the text, and reports bad input as an
 * absent value.
 */
#include "server/JsonInput.h"

namespace vistrel::server {

namespace {

// Nesting depth of the brackets outside strings; stops counting once past the limit.
bool withinDepth(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // In "a\"[" the escaped quote does not end the string, so the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // May go below zero on unbalanced text, which the parser then rejects.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parseInputJson(std::string_view text, std::string* why) {
  if (!withinDepth(text, kMaxJsonDepth)) {
    if (why) *why = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  // The false turns exceptions off; errors yield a discarded value.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    if (why) *why = "not JSON";
    return std::nullopt;
  }
  return value;
}

}  // namespace vistrel::server
