/*
 * Catches FFmpeg's log lines through one process-wide callback and keeps the latest error per
 * thread, to be appended to the text of an error code.
 */
#include "platform/media/FFmpegLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace phone {

namespace {

thread_local std::string lastError;

void capture(void* avcl, int level, const char* fmt, va_list args) {
  // Lower levels are more severe, so fatal and panic messages pass too.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) lastError = text;
}

}  // namespace

void installFFmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(capture); });
}

std::string takeFFmpegError() {
  std::string text;
  text.swap(lastError);
  return text;
}

std::string ffmpegErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  std::string text(buf);
  // Taking the logged error clears it, so a later failure does not repeat it.
  std::string logged = takeFFmpegError();
  return logged.empty() ? text : text + " (" + logged + ")";
}

}  // namespace phone
