#pragma once

// Internal to the media library.

#include <string>

namespace phone {

// Routes FFmpeg's log away from the host's standard error; errors are kept per thread so that the
// writer can put the encoder's own reason into its error descriptions. Idempotent.
void installFFmpegLog();
// The last error FFmpeg logged on this thread since the previous call, or empty.
std::string takeFFmpegError();
// FFmpeg's text for an error code, with the last logged error when there is one.
std::string ffmpegErrorText(int code);

}  // namespace phone
