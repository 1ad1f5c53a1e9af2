#pragma once

#include <string>
#include <string_view>

namespace vistrel::server {

// A fresh identifier for a visitor, session or recording: 32 lower-case hex digits from the OpenSSL
// random generator, so ids are unguessable and always safe as one path component.
std::string newId();

// Whether text may be used as an id, and therefore as a directory name under the data directory:
// 1 to 64 characters of [A-Za-z0-9_-]. No dot, slash or NUL can pass, so ".." and absolute paths cannot.
bool isSafeId(std::string_view text);

}  // namespace vistrel::server
