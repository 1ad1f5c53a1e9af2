#pragma once

// Internal to the media library: FFmpeg types appear here and nowhere public.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/AVVideoSettings.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/FrameConverter.h"

namespace phone {

// Runs `job` on the one long-lived thread that makes and frees the video files' big blocks (the encoder's
// frame planes, the muxer's buffers, the finished file's rewrite) and waits for it; inline when already
// there. Made and freed segment after segment on whichever pool thread ran them, those blocks left holes
// in every thread's allocator arena and the process grew over a long session; on one thread the next
// segment reuses what the last one freed.
void runOnVideoThread(const std::function<void()>& job);

// libx264 behind libavcodec, fed with pixel buffers and millisecond presentation times. The encoder holds
// one frame back at most (no lookahead, no B-frames; a frame's duration is known with the next one), so
// memory stays flat whatever the frame size. A file's encoder, flushed, is kept for a moment for the next
// file with the same settings: opening one faults in megabytes of fresh frame planes per segment.
class H264Encoder {
 public:
  using PacketSink = std::function<bool(AVPacket*)>;

  // Opens the encoder; none, with the encoder's reason in `why`, when it refuses the settings.
  static std::unique_ptr<H264Encoder> open(const AVVideoSettings& settings, std::string* why);
  ~H264Encoder();

  // The most encoders alive at once since the last reset (each holds megabytes of frames).
  static int mostAliveAtOnce();
  static void resetMostAliveAtOnce();

  const AVCodecContext* context() const { return core_.ctx; }
  AVRational timeBase() const { return AVRational{1, 1000}; }

  enum class Result { Encoded, Refused, Failed };
  // Encodes one frame at `ptsMs`; each packet made goes to `sink` (false from the sink stops with an
  // error). Refused, with the encoder untouched, when the buffer cannot be converted; Failed, with `why`,
  // when encoding or the sink fails.
  Result encode(const CVPixelBuffer& buffer, std::int64_t ptsMs, const PacketSink& sink, std::string* why);
  // Drains what the encoder still holds.
  bool flush(const PacketSink& sink, std::string* why);

 private:
  H264Encoder();
  static std::unique_ptr<H264Encoder> openHere(const AVVideoSettings& settings, std::string* why);
  Result encodeHere(std::int64_t ptsMs, const PacketSink& sink, std::string* why);
  bool flushHere(const PacketSink& sink, std::string* why);
  // Packets from `dropFrom` on are the repeat that ends a kept encoder's file.
  bool drain(const PacketSink& sink, std::string* why,
             std::int64_t dropFrom = std::numeric_limits<std::int64_t>::max());

  // What outlives one file when the next file's encoder has the same settings.
  struct Core {
    AVVideoSettings settings;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<FrameConverter> converter;
    int framesEncoded = 0;
    // The encoder's own clock: a file's times plus its offset, rising across files.
    std::int64_t lastPts = -1;
    std::int64_t lastInterval = 0;
    // Packets below this time belong to an earlier file.
    std::int64_t firstPtsOfFile = std::numeric_limits<std::int64_t>::min();
    void free();
  };
  static bool reusable(const AVVideoSettings& settings);
  static std::optional<Core>& spare();
  static void dropSpare();

  Core core_;
  std::int64_t ptsOffset_ = 0;
  std::int64_t lastKeyPts_ = -1;
  int framesSinceKey_ = 0;  // packets since the last key frame
  int framesOfFile_ = 0, packetsOfFile_ = 0;
  bool reusable_ = false;  // flushed cleanly, nothing of this file left inside
};

}  // namespace phone
