/*
 * Remuxes a recording with a single track into a temporary file beside it, without re-encoding.
 * The steps run inside a block that is left at the first failure with a message set, so success
 * and failure share one cleanup path. Both files are closed before the rename, and a failure
 * removes the temporary file instead.
 */
#include "platform/media/FragmentedMovie.h"

#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/FFmpegLog.h"

namespace phone {

namespace {

std::string errorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

bool writeProgressiveMovie(const std::string& path, std::int64_t lastFrameDurationMs, std::string* why) {
  installFFmpegLog();
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  // The explicit prefix keeps a colon in the path from being parsed as a protocol name.
  std::string source = "file:" + path;
  std::string temporary = path + ".progressive";
  std::string target = "file:" + temporary;
  AVFormatContext* in = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int r = avformat_open_input(&in, source.c_str(), av_find_input_format("mp4"), &options);
  av_dict_free(&options);
  if (r < 0) return fail("cannot read the recorded fragments: " + errorText(r));
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool ok = false;
  std::string problem;
  do {
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", target.c_str()) < 0 || !out || !packet) {
      problem = "cannot set up the MPEG-4 muxer";
      break;
    }
    out->protocol_whitelist = av_strdup("file");
    if (in->nb_streams != 1) {
      problem = "the recording has no single video track";
      break;
    }
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar) < 0) {
      problem = "cannot add the video track";
      break;
    }
    // Zero lets the muxer choose a tag that suits its own container.
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[0]->time_base;
    options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    r = avio_open2(&out->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
      problem = "cannot create the finished file: " + errorText(r);
      break;
    }
    // With faststart the index is moved ahead of the frame data when the trailer is written. A
    // timescale of 1000 makes one tick a millisecond.
    av_dict_set(&options, "movflags", "+faststart", 0);
    av_dict_set(&options, "video_track_timescale", "1000", 0);
    r = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (r < 0) {
      problem = "cannot write the file header: " + errorText(r);
      break;
    }
    // Each frame lasts until the next one; the last as long as the writer said. One frame is held back
    // until the next one's time is known.
    AVPacket* held = av_packet_alloc();
    bool hasHeld = false;
    auto writeHeld = [&](std::int64_t duration) {
      // Frames at 0, 33 and 70 ms give durations of 33 and 37; a zero or negative gap becomes 1
      // ms.
      held->duration = duration > 0 ? duration : 1;
      // The stream's time base is read here, after the header, because writing the header may
      // change it.
      av_packet_rescale_ts(held, AVRational{1, 1000}, stream->time_base);
      held->stream_index = stream->index;
      held->pos = -1;
      int w = av_write_frame(out, held);
      av_packet_unref(held);
      hasHeld = false;
      return w;
    };
    while (held && (r = av_read_frame(in, packet)) >= 0) {
      av_packet_rescale_ts(packet, in->streams[0]->time_base, AVRational{1, 1000});
      if (hasHeld && (r = writeHeld(packet->pts - held->pts)) < 0) break;
      // Moving the reference leaves packet blank for the next read.
      av_packet_move_ref(held, packet);
      hasHeld = true;
    }
    // End of file is the normal way out of the loop; after any other error the held frame is not
    // written.
    if ((r >= 0 || r == AVERROR_EOF) && hasHeld) r = writeHeld(lastFrameDurationMs);
    av_packet_free(&held);
    if (r < 0 && r != AVERROR_EOF) {
      problem = "cannot copy the frames: " + errorText(r);
      break;
    }
    r = av_write_trailer(out);
    if (r < 0) {
      problem = "cannot write the index: " + errorText(r);
      break;
    }
    ok = true;
  } while (false);
  av_packet_free(&packet);
  avformat_close_input(&in);
  if (out) {
    // Closing flushes buffered data, so a write error may surface only here and must still prevent
    // the rename.
    int c = avio_closep(&out->pb);
    if (ok && c < 0) {
      ok = false;
      problem = "cannot close the finished file: " + errorText(c);
    }
    avformat_free_context(out);
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    problem = "cannot put the finished file in place";
  }
  if (!ok) {
    std::remove(temporary.c_str());
    return fail(problem);
  }
  return true;
}

}  // namespace phone
