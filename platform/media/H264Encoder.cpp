#include "platform/media/H264Encoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/foundation/ThreadName.h"
#include "platform/media/FFmpegLog.h"

namespace phone {

namespace {

// Peak rate and buffer of the rate control, relative to the average: the buffer lets a key frame take
// about two seconds' worth of bits, the peak keeps short bursts of motion from overshooting the segment.
constexpr double kPeakRateFactor = 1.5;
constexpr double kBufferSeconds = 2.0;
// Frames after which the encoder (one thread, no lookahead, no B-frames) has made every frame of its pool.
constexpr int kFramesFillingThePool = 8;
constexpr const char* kScreenContentParams = "force-cfr=0:ratetol=0.25:weightp=0:8x8dct=0";

class VideoThread {
 public:
  static VideoThread& shared() {
    static VideoThread* t = new VideoThread();  // never destroyed: the detached thread uses it until exit
    return *t;
  }

  void run(const std::function<void()>& job) {
    if (std::this_thread::get_id() == id_) {
      job();
      return;
    }
    Call call{&job};
    std::unique_lock lock(m_);
    calls_.push_back(&call);
    cv_.notify_all();
    doneCv_.wait(lock, [&] { return call.done; });
    if (call.failure) std::rethrow_exception(call.failure);
  }

 private:
  struct Call {
    const std::function<void()>* job;
    std::exception_ptr failure;
    bool done = false;
  };

  VideoThread() {
    std::thread t([this] {
      nameThisThread("vt-video");
      work();
    });
    id_ = t.get_id();
    t.detach();
  }

  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !calls_.empty(); });
      Call* call = calls_.front();
      calls_.pop_front();
      lock.unlock();
      try {
        (*call->job)();
      } catch (...) {
        call->failure = std::current_exception();
      }
      lock.lock();
      call->done = true;
      doneCv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_, doneCv_;
  std::deque<Call*> calls_;
  std::thread::id id_;
};

std::mutex aliveMutex;
int aliveNow = 0;
int aliveMost = 0;

}  // namespace

H264Encoder::H264Encoder() {
  std::lock_guard lock(aliveMutex);
  aliveMost = std::max(aliveMost, ++aliveNow);
}

int H264Encoder::mostAliveAtOnce() {
  std::lock_guard lock(aliveMutex);
  return aliveMost;
}

void H264Encoder::resetMostAliveAtOnce() {
  std::lock_guard lock(aliveMutex);
  aliveMost = aliveNow;
}

void runOnVideoThread(const std::function<void()>& job) {
  VideoThread::shared().run(job);
}

std::unique_ptr<H264Encoder> H264Encoder::open(const AVVideoSettings& s, std::string* why) {
  std::unique_ptr<H264Encoder> e;
  runOnVideoThread([&] { e = openHere(s, why); });
  return e;
}

std::unique_ptr<H264Encoder> H264Encoder::openHere(const AVVideoSettings& s, std::string* why) {
  installFFmpegLog();
  takeFFmpegError();
  // 4:2:0 chroma has one sample per two pixels each way.
  if (s.width < 2 || s.height < 2 || s.width % 2 || s.height % 2) {
    *why = "the video size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
           " is not a positive even size";
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    *why = "no H.264 encoder is available";
    return nullptr;
  }
  std::unique_ptr<H264Encoder> e(new H264Encoder());
  e->settings_ = s;
  AVCodecContext* ctx = e->ctx_ = avcodec_alloc_context3(codec);
  if (!ctx) {
    *why = "out of memory";
    return nullptr;
  }
  ctx->width = s.width;
  ctx->height = s.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 1000};
  ctx->framerate = av_d2q(s.expectedSourceFrameRate, 1000);
  ctx->gop_size = s.maxKeyFrameInterval > 0 ? s.maxKeyFrameInterval : (1 << 20);
  ctx->max_b_frames = 0;
  ctx->thread_count = s.threads > 0 ? s.threads : 1;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the parameter sets in the sample description
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  if (s.averageBitRate > 0) {
    ctx->bit_rate = static_cast<std::int64_t>(s.averageBitRate);
    ctx->rc_max_rate = static_cast<std::int64_t>(s.averageBitRate * kPeakRateFactor);
    ctx->rc_buffer_size = static_cast<int>(std::min(s.averageBitRate * kBufferSeconds, 2e9));
  } else {
    av_opt_set(ctx->priv_data, "crf", "23", 0);
  }
  av_opt_set(ctx->priv_data, "preset", s.preset.c_str(), 0);
  if (!s.tune.empty()) av_opt_set(ctx->priv_data, "tune", s.tune.c_str(), 0);
  av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
  // The low-latency tune assumes a constant frame rate; frames here carry their own times, and rate
  // control must spend bits by time, not by frame count. A tighter rate tolerance brings a 10-second
  // segment within a few percent of its target (about 8% off with the default). A quantizer floor of 12
  // (already visually lossless) keeps a nearly static screen from soaking up the whole budget: such a
  // segment comes out about 30% smaller, while moving content still reaches its target. A lower quality
  // raises the floor, up to 42 at quality 0.
  // Screen content has sharp edges and few fades: the 8x8 transform blurs text more than 4x4 blocks do
  // (recorded screens came out a little sharper without it, at the same size), and weighted prediction
  // only pays off on fades. Both off save about a twentieth of the encoder's time per frame.
  const int qpmin = 12 + static_cast<int>(std::lround((1 - std::clamp(s.quality, 0.0, 1.0)) * 30));
  const std::string params = std::string(kScreenContentParams) + ":qpmin=" + std::to_string(qpmin);
  av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  if (int r = avcodec_open2(ctx, codec, nullptr); r < 0) {
    *why = "the encoder refused the settings: " + ffmpegErrorText(r);
    return nullptr;
  }
  e->frame_ = av_frame_alloc();
  e->packet_ = av_packet_alloc();
  if (!e->frame_ || !e->packet_) {
    *why = "out of memory";
    return nullptr;
  }
  e->frame_->format = AV_PIX_FMT_YUV420P;
  e->frame_->width = s.width;
  e->frame_->height = s.height;
  e->frame_->color_range = AVCOL_RANGE_MPEG;
  e->frame_->colorspace = AVCOL_SPC_BT709;
  e->frame_->color_primaries = AVCOL_PRI_BT709;
  e->frame_->color_trc = AVCOL_TRC_BT709;
  if (int r = av_frame_get_buffer(e->frame_, 0); r < 0) {
    *why = "cannot allocate a frame: " + ffmpegErrorText(r);
    return nullptr;
  }
  e->converter_ = std::make_unique<FrameConverter>(s.width, s.height, s.scalingMode);
  return e;
}

H264Encoder::~H264Encoder() {
  runOnVideoThread([this] {
    converter_.reset();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  });
  std::lock_guard lock(aliveMutex);
  --aliveNow;
}

H264Encoder::Result H264Encoder::encode(const CVPixelBuffer& buffer, std::int64_t ptsMs,
                                        const PacketSink& sink, std::string* why) {
  if (int r = av_frame_make_writable(frame_); r < 0) {
    *why = "cannot reuse the frame: " + ffmpegErrorText(r);
    return Result::Failed;
  }
  if (!converter_->convert(buffer, frame_, why)) return Result::Refused;
  // The encoder fills its pool of frame planes over its first frames; those go to the video thread with
  // the rest of its blocks. Later frames allocate nothing big and stay here (a hop per frame cost about a
  // tenth more CPU per frame).
  if (framesEncoded_ >= kFramesFillingThePool) return encodeHere(ptsMs, sink, why);
  ++framesEncoded_;
  Result result = Result::Failed;
  runOnVideoThread([&] { result = encodeHere(ptsMs, sink, why); });
  return result;
}

H264Encoder::Result H264Encoder::encodeHere(std::int64_t ptsMs, const PacketSink& sink, std::string* why) {
  frame_->pts = ptsMs;
  double keyMs = settings_.maxKeyFrameIntervalDuration * 1000;
  bool forceKey = lastKeyPts_ < 0 || (keyMs > 0 && ptsMs - lastKeyPts_ >= keyMs &&
                                      framesSinceKey_ >= AVVideoSettings::kMinFramesBetweenTimedKeyFrames);
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (forceKey) lastKeyPts_ = ptsMs;
  if (int r = avcodec_send_frame(ctx_, frame_); r < 0) {
    *why = "the encoder failed: " + ffmpegErrorText(r);
    return Result::Failed;
  }
  return drain(sink, why) ? Result::Encoded : Result::Failed;
}

bool H264Encoder::flush(const PacketSink& sink, std::string* why) {
  bool ok = false;
  runOnVideoThread([&] { ok = flushHere(sink, why); });
  return ok;
}

bool H264Encoder::flushHere(const PacketSink& sink, std::string* why) {
  if (int r = avcodec_send_frame(ctx_, nullptr); r < 0 && r != AVERROR_EOF) {
    *why = "the encoder failed: " + ffmpegErrorText(r);
    return false;
  }
  return drain(sink, why);
}

bool H264Encoder::drain(const PacketSink& sink, std::string* why) {
  for (;;) {
    int r = avcodec_receive_packet(ctx_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      *why = "the encoder failed: " + ffmpegErrorText(r);
      return false;
    }
    // Key frames the encoder chose itself (a scene cut) restart the interval too.
    if (packet_->flags & AV_PKT_FLAG_KEY) {
      lastKeyPts_ = std::max(lastKeyPts_, packet_->pts);
      framesSinceKey_ = 0;
    }
    ++framesSinceKey_;
    bool ok = sink(packet_);
    av_packet_unref(packet_);
    if (!ok) {
      *why = "the file could not be written";
      return false;
    }
  }
}

}  // namespace phone
