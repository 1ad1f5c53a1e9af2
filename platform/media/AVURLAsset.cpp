/*
 * Measures a movie file by walking its packets once, without decoding any frame. The path is
 * checked first, then the first H.264 video stream is chosen and its timestamps are gathered in
 * milliseconds. Each early return hands back an asset that still has its unreadable defaults, so
 * callers get an object rather than null.
 */
#include "platform/media/AVURLAsset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/FFmpegLog.h"

namespace phone {

namespace {

std::string pathOf(const std::string& url) {
  if (url.rfind("file://", 0) == 0) return url.substr(7);
  return url;
}

}  // namespace

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURL(const std::string& url) {
  auto asset = std::make_shared<AVURLAsset>();
  std::string path = pathOf(url);
  struct stat st {};
  // A link could point anywhere on the device: only the file itself counts.
  if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size == 0)
    return asset;
  installFFmpegLog();
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  // Keeps the demuxer from opening anything through another protocol.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  std::string target = "file:" + path;
  const AVInputFormat* mp4 = av_find_input_format("mp4");
  int r = avformat_open_input(&format, target.c_str(), mp4, &options);
  // Opening leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  // A failed open has already freed the context, so there is nothing to close.
  if (r < 0) return asset;
  int stream = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        format->streams[i]->codecpar->codec_id == AV_CODEC_ID_H264) {
      stream = static_cast<int>(i);
      break;
    }
  }
  if (stream >= 0) {
    AVRational base = format->streams[stream]->time_base;
    AVPacket* packet = av_packet_alloc();
    std::int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE, lastDuration = 0, interval = 0;
    std::int64_t frames = 0;
    while (packet && av_read_frame(format, packet) >= 0) {
      bool whole = packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_CORRUPT) &&
                   packet->pts != AV_NOPTS_VALUE && packet->size > 0;
      if (whole) {
        std::int64_t pts = av_rescale_q(packet->pts, base, AVRational{1, 1000});
        if (last != AV_NOPTS_VALUE && pts > last) interval = pts - last;
        // Packets arrive in decoding order, which may differ from presentation order, hence the
        // running minimum and maximum.
        first = first == AV_NOPTS_VALUE ? pts : std::min(first, pts);
        last = last == AV_NOPTS_VALUE ? pts : std::max(last, pts);
        lastDuration = av_rescale_q(std::max<std::int64_t>(packet->duration, 0), base, AVRational{1, 1000});
        ++frames;
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (frames > 0) {
      asset->readable_ = true;
      asset->frames_ = frames;
      // A frame cut off by the end of the file has no known length: it lasts as long as the one before.
      std::int64_t tail = lastDuration > 0 ? lastDuration : interval;
      // Frames at 0, 40 and 80 ms with a last duration of 40 give 80 + 40 = 120 ms. A negative
      // first time is added to the length; a positive one is not subtracted.
      asset->duration_ =
          CMTimeMake(std::max<std::int64_t>(last + tail - std::min<std::int64_t>(first, 0), 0), 1000);
    }
  }
  avformat_close_input(&format);
  return asset;
}

}  // namespace phone
