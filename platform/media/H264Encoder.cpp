#include "platform/media/H264Encoder.h"

#include <algorithm>
#include <chrono>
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

  // Runs `job` here once `after` has passed with no call coming first; one at a time, replaced by the
  // next. Both only on this thread.
  void startTimer(std::chrono::steady_clock::duration after, std::function<void()> job) {
    std::lock_guard lock(m_);
    timerAt_ = std::chrono::steady_clock::now() + after;
    timerJob_ = std::move(job);
  }
  void cancelTimer() {
    std::lock_guard lock(m_);
    timerJob_ = nullptr;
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
      if (timerJob_) {
        if (!cv_.wait_until(lock, timerAt_, [&] { return !calls_.empty(); })) {
          std::function<void()> job = std::move(timerJob_);
          timerJob_ = nullptr;
          lock.unlock();
          job();
          lock.lock();
          continue;
        }
      } else {
        cv_.wait(lock, [&] { return !calls_.empty(); });
      }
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
  std::chrono::steady_clock::time_point timerAt_;
  std::function<void()> timerJob_;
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

namespace {

// How long a flushed encoder waits for the next file, in real time: the next segment opens with its
// first frame, a second later at the slowest frame rate; a spare not taken by then belongs to a recording
// that stopped, and its frames go.
constexpr auto kSpareLifetime = std::chrono::seconds(2);

bool sameSettings(const AVVideoSettings& a, const AVVideoSettings& b) {
  return a.codec == b.codec && a.width == b.width && a.height == b.height && a.scalingMode == b.scalingMode &&
         a.averageBitRate == b.averageBitRate && a.maxKeyFrameInterval == b.maxKeyFrameInterval &&
         a.maxKeyFrameIntervalDuration == b.maxKeyFrameIntervalDuration &&
         a.expectedSourceFrameRate == b.expectedSourceFrameRate && a.quality == b.quality &&
         a.preset == b.preset && a.tune == b.tune && a.threads == b.threads;
}

}  // namespace

void H264Encoder::Core::free() {
  converter.reset();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}

// Only an encoder that holds back no more than the one frame waiting for its duration: one thread, no
// lookahead.
bool H264Encoder::reusable(const AVVideoSettings& s) {
  return s.threads <= 1 && s.tune == "zerolatency";
}

std::unique_ptr<H264Encoder> H264Encoder::open(const AVVideoSettings& s, std::string* why) {
  std::unique_ptr<H264Encoder> e;
  runOnVideoThread([&] { e = openHere(s, why); });
  return e;
}

std::optional<H264Encoder::Core>& H264Encoder::spare() {
  static auto* c = new std::optional<Core>();  // never destroyed: the detached thread may free it late
  return *c;
}

void H264Encoder::dropSpare() {
  if (spare()) spare()->free();
  spare().reset();
}

std::unique_ptr<H264Encoder> H264Encoder::openHere(const AVVideoSettings& s, std::string* why) {
  installFFmpegLog();
  takeFFmpegError();
  VideoThread::shared().cancelTimer();
  if (spare() && sameSettings(spare()->settings, s)) {
    std::unique_ptr<H264Encoder> e(new H264Encoder());
    e->core_ = std::move(*spare());
    spare().reset();
    return e;
  }
  dropSpare();  // another size or rate: its frames go before the new ones are made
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
  Core& c = e->core_;
  c.settings = s;
  AVCodecContext* ctx = c.ctx = avcodec_alloc_context3(codec);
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
  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (!c.frame || !c.packet) {
    *why = "out of memory";
    return nullptr;
  }
  c.frame->format = AV_PIX_FMT_YUV420P;
  c.frame->width = s.width;
  c.frame->height = s.height;
  c.frame->color_range = AVCOL_RANGE_MPEG;
  c.frame->colorspace = AVCOL_SPC_BT709;
  c.frame->color_primaries = AVCOL_PRI_BT709;
  c.frame->color_trc = AVCOL_TRC_BT709;
  if (int r = av_frame_get_buffer(c.frame, 0); r < 0) {
    *why = "cannot allocate a frame: " + ffmpegErrorText(r);
    return nullptr;
  }
  c.converter = std::make_unique<FrameConverter>(s.width, s.height, s.scalingMode);
  return e;
}

H264Encoder::~H264Encoder() {
  runOnVideoThread([this] {
    if (reusable_) {
      dropSpare();
      spare() = std::move(core_);
      core_ = Core{};
      VideoThread::shared().startTimer(kSpareLifetime, [] { dropSpare(); });
    } else {
      core_.free();
    }
  });
  std::lock_guard lock(aliveMutex);
  --aliveNow;
}

H264Encoder::Result H264Encoder::encode(const CVPixelBuffer& buffer, std::int64_t ptsMs,
                                        const PacketSink& sink, std::string* why) {
  reusable_ = false;
  if (int r = av_frame_make_writable(core_.frame); r < 0) {
    *why = "cannot reuse the frame: " + ffmpegErrorText(r);
    return Result::Failed;
  }
  if (!core_.converter->convert(buffer, core_.frame, why)) return Result::Refused;
  // The encoder fills its pool of frame planes over its first frames; those go to the video thread with
  // the rest of its blocks. Later frames allocate nothing big and stay here (a hop per frame cost about a
  // tenth more CPU per frame).
  if (core_.framesEncoded >= kFramesFillingThePool) return encodeHere(ptsMs, sink, why);
  ++core_.framesEncoded;
  Result result = Result::Failed;
  runOnVideoThread([&] { result = encodeHere(ptsMs, sink, why); });
  return result;
}

H264Encoder::Result H264Encoder::encodeHere(std::int64_t ptsMs, const PacketSink& sink, std::string* why) {
  // A kept encoder's clock goes on from the last file's: its times only rise.
  if (framesOfFile_ == 0 && core_.lastPts >= 0) {
    ptsOffset_ = std::max<std::int64_t>(0, core_.lastPts + 1 - ptsMs);
    core_.firstPtsOfFile = ptsMs + ptsOffset_;
  }
  const std::int64_t pts = ptsMs + ptsOffset_;
  if (core_.lastPts >= 0 && pts > core_.lastPts) core_.lastInterval = pts - core_.lastPts;
  core_.frame->pts = pts;
  double keyMs = core_.settings.maxKeyFrameIntervalDuration * 1000;
  bool forceKey = lastKeyPts_ < 0 || (keyMs > 0 && ptsMs - lastKeyPts_ >= keyMs &&
                                      framesSinceKey_ >= AVVideoSettings::kMinFramesBetweenTimedKeyFrames);
  core_.frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (forceKey) lastKeyPts_ = ptsMs;
  if (int r = avcodec_send_frame(core_.ctx, core_.frame); r < 0) {
    *why = "the encoder failed: " + ffmpegErrorText(r);
    return Result::Failed;
  }
  core_.lastPts = std::max(core_.lastPts, pts);
  ++framesOfFile_;
  return drain(sink, why) ? Result::Encoded : Result::Failed;
}

bool H264Encoder::flush(const PacketSink& sink, std::string* why) {
  bool ok = false;
  runOnVideoThread([&] { ok = flushHere(sink, why); });
  return ok;
}

bool H264Encoder::flushHere(const PacketSink& sink, std::string* why) {
  reusable_ = false;
  // Nothing of this file went in: a repeat that ended the last one stays inside, to be dropped later.
  if (framesOfFile_ == 0 && reusable(core_.settings)) {
    reusable_ = true;
    return true;
  }
  if (reusable(core_.settings)) {
    // The frame held back waits for the next one's time: the last picture again, one interval on, brings
    // it out and stays inside, dropped when the next file starts. The encoder can go on after that.
    core_.frame->pts = core_.lastPts + std::max<std::int64_t>(1, core_.lastInterval);
    core_.frame->pict_type = AV_PICTURE_TYPE_NONE;
    const std::int64_t repeated = core_.frame->pts;
    if (int r = avcodec_send_frame(core_.ctx, core_.frame); r < 0) {
      *why = "the encoder failed: " + ffmpegErrorText(r);
      return false;
    }
    core_.lastPts = repeated;
    const bool ok = drain(sink, why, repeated);
    if (!ok) return false;
    if (packetsOfFile_ == framesOfFile_) {
      reusable_ = true;
      return true;
    }
    // It held back more than one: the usual end, without the repeat.
    if (int r = avcodec_send_frame(core_.ctx, nullptr); r < 0 && r != AVERROR_EOF) {
      *why = "the encoder failed: " + ffmpegErrorText(r);
      return false;
    }
    return drain(sink, why, repeated);
  }
  if (int r = avcodec_send_frame(core_.ctx, nullptr); r < 0 && r != AVERROR_EOF) {
    *why = "the encoder failed: " + ffmpegErrorText(r);
    return false;
  }
  return drain(sink, why);
}

bool H264Encoder::drain(const PacketSink& sink, std::string* why, std::int64_t dropFrom) {
  for (;;) {
    AVPacket* packet = core_.packet;
    int r = avcodec_receive_packet(core_.ctx, packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      *why = "the encoder failed: " + ffmpegErrorText(r);
      return false;
    }
    // The repeat that ended the last file, or this file's own.
    if (packet->pts < core_.firstPtsOfFile || packet->pts >= dropFrom) {
      av_packet_unref(packet);
      continue;
    }
    packet->pts -= ptsOffset_;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= ptsOffset_;
    // Key frames the encoder chose itself (a scene cut) restart the interval too.
    if (packet->flags & AV_PKT_FLAG_KEY) {
      lastKeyPts_ = std::max(lastKeyPts_, packet->pts);
      framesSinceKey_ = 0;
    }
    ++framesSinceKey_;
    ++packetsOfFile_;
    bool ok = sink(packet);
    av_packet_unref(packet);
    if (!ok) {
      *why = "the file could not be written";
      return false;
    }
  }
}

}  // namespace phone
