#pragma once

// Internal to the media library: FFmpeg types appear here and nowhere public.

#include <cstdint>
#include <functional>
#include <memory>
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
// no frames back (no lookahead, no B-frames), so every frame comes out as a packet at once and memory stays
// flat whatever the frame size.
class H264Encoder {
 public:
  using PacketSink = std::function<bool(AVPacket*)>;

  // Opens the encoder; none, with the encoder's reason in `why`, when it refuses the settings.
  static std::unique_ptr<H264Encoder> open(const AVVideoSettings& settings, std::string* why);
  ~H264Encoder();

  // The most encoders alive at once since the last reset (each holds megabytes of frames).
  static int mostAliveAtOnce();
  static void resetMostAliveAtOnce();

  const AVCodecContext* context() const { return ctx_; }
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
  bool drain(const PacketSink& sink, std::string* why);

  AVVideoSettings settings_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::unique_ptr<FrameConverter> converter_;
  std::int64_t lastKeyPts_ = -1;
  int framesSinceKey_ = 0;  // packets since the last key frame
  int framesEncoded_ = 0;
};

}  // namespace phone
