#include "platform/media/AVAssetWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/foundation/DispatchQueue.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/FragmentedMovie.h"
#include "platform/media/H264Encoder.h"

namespace phone {

namespace {

constexpr AVRational kMillisecond{1, 1000};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The absolute path a file URL or path names, or none.
std::optional<std::string> pathFromURL(const std::string& url) {
  std::string path;
  if (url.rfind("file://", 0) == 0) {
    std::string rest = url.substr(7);
    if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
    rest = rest.substr(0, rest.find_first_of("?#"));
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != '%') {
        path += rest[i];
        continue;
      }
      int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  } else {
    path = url;
  }
  if (path.empty() || path[0] != '/' || path.back() == '/' || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return path;
}

void setError(AVError* out, std::int64_t code, std::string text) {
  if (out) *out = AVError::make(code, std::move(text));
}

}  // namespace

struct AVAssetWriter::Muxer {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVPacket* held = nullptr;  // the newest packet; its duration is known once the next frame's time is
  bool hasHeld = false;
  bool anySeen = false;
  bool headerWritten = false;

  ~Muxer() {
    av_packet_free(&held);
    if (format) {
      avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

std::shared_ptr<AVAssetWriter> AVAssetWriter::assetWriterWithURL(const std::string& outputURL,
                                                                 const std::string& outputFileType,
                                                                 AVError* error) {
  installFFmpegLog();
  takeFFmpegError();
  if (outputFileType != AVFileTypeMPEG4) {
    setError(error, AVErrorFileTypeNotSupported, "the file type " + outputFileType + " cannot be written");
    return nullptr;
  }
  std::optional<std::string> path = pathFromURL(outputURL);
  if (!path) {
    setError(error, AVErrorInvalidOutputURL, "the output URL is not a file URL: " + outputURL);
    return nullptr;
  }
  std::unique_ptr<Muxer> muxer;
  bool made = false;
  int r = 0;
  // The muxer's buffers come and go with each file: made where the encoder's are (see runOnVideoThread).
  runOnVideoThread([&] {
    muxer = std::make_unique<Muxer>();
    // The "file:" prefix keeps a colon in the path from being read as another protocol.
    std::string target = "file:" + *path;
    if (avformat_alloc_output_context2(&muxer->format, nullptr, "mp4", target.c_str()) < 0 ||
        !muxer->format || !(muxer->held = av_packet_alloc())) {
      muxer.reset();
      return;
    }
    made = true;
    // Only local files, also when the muxer reopens the file to move the index to the front.
    muxer->format->protocol_whitelist = av_strdup("file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    r = avio_open2(&muxer->format->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) muxer.reset();
  });
  if (!made) {
    setError(error, AVErrorUnknown, "cannot set up the MPEG-4 muxer");
    return nullptr;
  }
  if (r < 0) {
    setError(error, AVErrorInvalidOutputURL, "cannot create " + *path + ": " + ffmpegErrorText(r));
    return nullptr;
  }
  std::shared_ptr<AVAssetWriter> writer(new AVAssetWriter());
  writer->url_ = outputURL;
  writer->path_ = *path;
  writer->fileType_ = outputFileType;
  writer->muxer_ = std::move(muxer);
  return writer;
}

AVAssetWriter::~AVAssetWriter() {
  releaseMuxerLocked();  // nobody else holds the writer any more
}

bool AVAssetWriter::canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const {
  std::lock_guard lock(mutex_);
  return input && status_ == AVAssetWriterStatus::Unknown && !input_ &&
         input->mediaType() == AVMediaTypeVideo && input->writer_.expired() && input->encoder_;
}

bool AVAssetWriter::addInput(const std::shared_ptr<AVAssetWriterInput>& input) {
  if (!canAddInput(input)) return false;
  std::lock_guard lock(mutex_);
  input_ = input;
  input->writer_ = std::static_pointer_cast<AVAssetWriter>(shared_from_this());
  return true;
}

std::vector<std::shared_ptr<AVAssetWriterInput>> AVAssetWriter::inputs() const {
  std::lock_guard lock(mutex_);
  if (!input_) return {};
  return {input_};
}

bool AVAssetWriter::startWriting() {
  std::lock_guard lock(mutex_);
  if (status_ != AVAssetWriterStatus::Unknown) return false;
  if (!input_) {
    failLocked(AVErrorInvalidState, "the writer has no input");
    return false;
  }
  Muxer& m = *muxer_;
  m.stream = avformat_new_stream(m.format, nullptr);
  if (!m.stream || avcodec_parameters_from_context(m.stream->codecpar, input_->encoder_->context()) < 0) {
    failLocked(AVErrorUnknown, "cannot add the video track");
    return false;
  }
  m.stream->time_base = kMillisecond;
  AVDictionary* options = nullptr;
  // Fragmented, one fragment per frame flushed to the file at once: a process killed mid-segment leaves
  // a file that plays up to its last written frame. The index stays in front (empty moov); a millisecond
  // track clock keeps frame times exact.
  av_dict_set(&options, "movflags", "+frag_custom+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "video_track_timescale", "1000", 0);
  int r = 0;
  runOnVideoThread([&] { r = avformat_write_header(m.format, &options); });
  av_dict_free(&options);
  if (r < 0) {
    failLocked(AVErrorWriteFailed, "cannot write the file header: " + ffmpegErrorText(r));
    return false;
  }
  m.headerWritten = true;
  status_ = AVAssetWriterStatus::Writing;
  return true;
}

void AVAssetWriter::startSessionAtSourceTime(CMTime startTime) {
  std::lock_guard lock(mutex_);
  if (status_ == AVAssetWriterStatus::Writing && !sessionStart_ && startTime.isValid())
    sessionStart_ = startTime;
}

void AVAssetWriter::endSessionAtSourceTime(CMTime endTime) {
  std::lock_guard lock(mutex_);
  if (status_ == AVAssetWriterStatus::Writing && sessionStart_ && endTime.isValid()) sessionEnd_ = endTime;
}

bool AVAssetWriter::isReadyLocked() const {
  return status_ == AVAssetWriterStatus::Writing && sessionStart_ && !finishing_;
}

void AVAssetWriter::failLocked(std::int64_t code, const std::string& description) {
  status_ = AVAssetWriterStatus::Failed;
  error_ = AVError::make(code, description);
  releaseMuxerLocked();
}

void AVAssetWriter::releaseMuxerLocked() {
  if (muxer_) runOnVideoThread([this] { muxer_.reset(); });
}

bool AVAssetWriter::appendLocked(AVAssetWriterInput& input, const CVPixelBufferRef& buffer, CMTime time) {
  if (!isReadyLocked() || !buffer || !time.isValid()) return false;
  CMTime relative = CMTimeSubtract(time, *sessionStart_);
  if (!relative.isValid() || relative.value < 0) return false;
  CMTime ms = CMTimeConvertScale(relative, 1000);
  if (!ms.isValid() || ms.value <= lastPtsMs_) return false;
  std::string why;
  buffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
  H264Encoder::Result result = input.encoder_->encode(
      *buffer, ms.value, [this](AVPacket* p) { return writePacketLocked(p); }, &why);
  buffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
  // A frame that cannot be converted is refused alone; the video goes on.
  if (result == H264Encoder::Result::Refused) return false;
  if (result == H264Encoder::Result::Failed) {
    // The writer may already have failed on a write; keep that first error.
    if (status_ != AVAssetWriterStatus::Failed) failLocked(AVErrorEncoderFailed, why);
    return false;
  }
  lastPtsMs_ = ms.value;
  ++framesWritten_;
  return true;
}

bool AVAssetWriter::writePacketLocked(void* p) {
  AVPacket* packet = static_cast<AVPacket*>(p);
  Muxer& m = *muxer_;
  // A fragment's frame times follow from its frames' lengths, so a frame is written once the next one's
  // time gives its length; the newest is held until then (and the finish gives it the session's end).
  if (m.hasHeld && !writeHeldPacketLocked(packet->pts - m.held->pts)) return false;
  // The file starts at the session's start: a first frame that came later shows from there.
  if (!m.anySeen) {
    m.anySeen = true;
    if (packet->pts > 0 && packet->dts == packet->pts) packet->pts = packet->dts = 0;
  }
  av_packet_move_ref(m.held, packet);
  m.hasHeld = true;
  return true;
}

std::int64_t AVAssetWriter::fallbackFrameDurationMs() const {
  double rate = input_ ? input_->settings().expectedSourceFrameRate : 0;
  return rate > 0 ? static_cast<std::int64_t>(1000 / rate) : 100;
}

bool AVAssetWriter::writeHeldPacketLocked(std::int64_t durationMs) {
  Muxer& m = *muxer_;
  AVPacket* held = m.held;
  held->duration = durationMs > 0 ? durationMs : 1;
  held->stream_index = m.stream->index;
  previousIntervalMs_ = held->duration;
  lastWrittenPtsMs_ = held->pts;
  av_packet_rescale_ts(held, kMillisecond, m.stream->time_base);
  int r = av_write_frame(m.format, held);
  av_packet_unref(held);
  m.hasHeld = false;
  if (r >= 0) r = av_write_frame(m.format, nullptr);  // close the fragment of this frame
  if (r >= 0) avio_flush(m.format->pb);
  if (r >= 0 && m.format->pb->error < 0) r = m.format->pb->error;
  if (r < 0) {
    failLocked(AVErrorWriteFailed, "cannot write the file: " + ffmpegErrorText(r));
    return false;
  }
  return true;
}

void AVAssetWriter::writeLastPacketLocked() {
  Muxer& m = *muxer_;
  const std::int64_t last = m.held->pts;
  std::optional<std::int64_t> end;
  if (sessionEnd_) {
    CMTime e = CMTimeConvertScale(CMTimeSubtract(*sessionEnd_, *sessionStart_), 1000);
    if (e.isValid()) end = e.value;
  }
  if (!end) {
    // Without an end time the last frame lasts as long as the one before it.
    writeHeldPacketLocked(previousIntervalMs_ > 0 ? previousIntervalMs_ : fallbackFrameDurationMs());
    return;
  }
  if (last >= *end && lastWrittenPtsMs_ >= 0) {
    // A frame on or past the end would show for no time (or past the end): it is left out, and the
    // frame before it lasts until the end in the finished file.
    av_packet_unref(m.held);
    m.hasHeld = false;
    previousIntervalMs_ = std::max<std::int64_t>(1, *end - lastWrittenPtsMs_);
    return;
  }
  // The only frame of a file is kept, however short.
  writeHeldPacketLocked(*end - last);
}

void AVAssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
  std::unique_lock lock(mutex_);
  handlers_.push_back(std::move(handler));
  if (finishing_) return;  // the running finish calls it
  finishing_ = true;
  if (status_ == AVAssetWriterStatus::Unknown) {
    failLocked(AVErrorInvalidState, "writing was never started");
  }
  // The last packets here, on the caller's thread: the encoder is gone before the caller's next writer
  // makes its own.
  drainEncoderLocked();
  auto self = std::static_pointer_cast<AVAssetWriter>(shared_from_this());
  lock.unlock();
  // On the global queue, so the virtual run loop and drainAll() wait for the file to close.
  DispatchQueue::global().async([self] { self->finishOnWorker(); });
}

void AVAssetWriter::drainEncoderLocked() {
  if (status_ == AVAssetWriterStatus::Writing && input_ && input_->encoder_) {
    std::string why;
    if (!input_->encoder_->flush([this](AVPacket* p) { return writePacketLocked(p); }, &why)) {
      if (status_ != AVAssetWriterStatus::Failed) failLocked(AVErrorEncoderFailed, why);
    }
  }
  if (status_ == AVAssetWriterStatus::Writing && muxer_->hasHeld) writeLastPacketLocked();
  // The encoder (x264 with its frames, and the converter) is done with the last packet: it goes now,
  // before the next file's encoder is made, rather than after this file's rewrite.
  if (input_) input_->encoder_.reset();
}

void AVAssetWriter::finishOnWorker() {
  std::unique_lock lock(mutex_);
  drainEncoderLocked();
  if (status_ == AVAssetWriterStatus::Writing) {
    int r = 0, c = 0;
    bool rewritten = false;
    std::string why;
    runOnVideoThread([&] {
      r = av_write_trailer(muxer_->format);
      c = avio_closep(&muxer_->format->pb);
      if (r >= 0 && c >= 0) rewritten = writeProgressiveMovie(path_, previousIntervalMs_, &why);
    });
    if (r < 0 || c < 0) {
      failLocked(AVErrorWriteFailed, "cannot finish the file: " + ffmpegErrorText(r < 0 ? r : c));
    } else if (!rewritten) {
      // The fragments were only the safety net while recording; a finished file is one plain movie with
      // its index in front, done here, off the caller's thread.
      failLocked(AVErrorWriteFailed, "cannot finish the file: " + why);
    } else {
      status_ = AVAssetWriterStatus::Completed;
      releaseMuxerLocked();
    }
  }
  std::vector<std::function<void()>> handlers;
  handlers.swap(handlers_);
  // Later calls find the writer done and get their own worker.
  finishing_ = false;
  lock.unlock();
  for (auto& h : handlers) {
    if (h) h();
  }
}

void AVAssetWriter::cancelWriting() {
  std::lock_guard lock(mutex_);
  if (finishing_ || (status_ != AVAssetWriterStatus::Unknown && status_ != AVAssetWriterStatus::Writing))
    return;
  releaseMuxerLocked();
  if (input_) input_->encoder_.reset();
  // Only the file this writer made; never a device or directory that the path happened to name.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path_, ec)) std::filesystem::remove(path_, ec);
  status_ = AVAssetWriterStatus::Cancelled;
}

AVAssetWriterStatus AVAssetWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<AVError> AVAssetWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace phone
