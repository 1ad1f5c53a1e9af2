#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vistrel::server {

// Deeper input is refused: nlohmann's serialiser recurses per level, and a stored document is
// serialised again when it is served.
constexpr int kMaxJsonDepth = 256;

// Parses JSON that came from outside. Absent when the text is not JSON or nests deeper than
// kMaxJsonDepth; `why` then says which.
std::optional<nlohmann::json> parseInputJson(std::string_view text, std::string* why = nullptr);

}  // namespace vistrel::server
