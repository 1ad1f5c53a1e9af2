#pragma once

#include <cstdint>
#include <string>

namespace phone {

// Rewrites the fragmented MP4 at `path` (as the writer records it, one fragment per frame) into one plain
// MP4 with its index in front, frames copied as they are, each lasting until the next and the last
// `lastFrameDurationMs`, and puts it in place in one rename. False with the reason when it could not; the
// file is then left as it was.
bool writeProgressiveMovie(const std::string& path, std::int64_t lastFrameDurationMs, std::string* why);

}  // namespace phone
