#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/media/AVAssetWriterInput.h"
#include "platform/media/AVError.h"
#include "platform/media/AVMediaFormat.h"
#include "platform/media/CMTime.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

enum class AVAssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// Writes one H.264 video track into an MPEG-4 file. The file is an ordinary MP4 whose index sits before the
// media data once finished, so it plays while it downloads; frames keep their own presentation times
// (variable frame timing, millisecond track timescale).
//
// Thread safety: every operation may be called from any thread; calls are serialized inside. The
// completion handler of finishWriting runs once, on the global dispatch queue.
//
//   auto writer = AVAssetWriter::assetWriterWithURL("file:///.../video.mp4", AVFileTypeMPEG4, &error);
//   auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo,
//       Dictionary{{AVVideoCodecKey, AVVideoCodecTypeH264}, {AVVideoWidthKey, 224}, {AVVideoHeightKey, 480},
//                  {AVVideoCompressionPropertiesKey, Dictionary{{AVVideoAverageBitRateKey, 80000.0}}}});
//   using Adaptor = AVAssetWriterInputPixelBufferAdaptor;
//   auto adaptor = Adaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
//       input, Dictionary{{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}});
//   writer->addInput(input);
//   writer->startWriting();
//   writer->startSessionAtSourceTime(kCMTimeZero);
//   if (input->isReadyForMoreMediaData()) adaptor->appendPixelBuffer(buffer, CMTimeMake(40, 1000));
//   input->markAsFinished();
//   writer->endSessionAtSourceTime(CMTimeMake(15000, 1000));
//   writer->finishWritingWithCompletionHandler([writer] {
//     bool ok = writer->status() == AVAssetWriterStatus::Completed && !writer->error();
//   });
class AVAssetWriter : public Object {
  VT_RUNTIME_CLASS(AVAssetWriter, Object)

 public:
  // A writer for a file URL ("file:///path", percent-escapes allowed) or an absolute path, and
  // AVFileTypeMPEG4. The file is created (replacing an existing one) at once, so an unwritable location
  // gives no writer, with `error`.
  static std::shared_ptr<AVAssetWriter> assetWriterWithURL(const std::string& outputURL,
                                                           const std::string& outputFileType,
                                                           AVError* error = nullptr);
  // The same, under the initializer's name.
  static std::shared_ptr<AVAssetWriter> initWithURL(const std::string& outputURL,
                                                    const std::string& outputFileType,
                                                    AVError* error = nullptr) {
    return assetWriterWithURL(outputURL, outputFileType, error);
  }
  ~AVAssetWriter() override;

  const std::string& outputURL() const { return url_; }
  const std::string& outputPath() const { return path_; }
  const std::string& outputFileType() const { return fileType_; }

  // One video input, before writing starts.
  bool canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const;
  // False (nothing added) when canAddInput is false.
  bool addInput(const std::shared_ptr<AVAssetWriterInput>& input);
  std::vector<std::shared_ptr<AVAssetWriterInput>> inputs() const;

  // Writes the file header. False, with status Failed and an error, when there is no input or the file
  // cannot be written; false without a change when called in another status than Unknown.
  bool startWriting();
  // Presentation times are counted from here in the file. Once, while writing.
  void startSessionAtSourceTime(CMTime startTime);
  // The file ends here: the last frame before it lasts until it, and a frame on or past it is left out
  // (unless it is the only one).
  void endSessionAtSourceTime(CMTime endTime);
  // Drains the encoder and closes the file on the global dispatch queue, then calls the handler there
  // exactly once (also when there is nothing to finish; the status then tells). Later appends are
  // refused at once.
  void finishWritingWithCompletionHandler(std::function<void()> handler);
  // Stops writing and deletes the file (status Cancelled); nothing once finishing has begun.
  void cancelWriting();

  AVAssetWriterStatus status() const;
  std::optional<AVError> error() const;

 private:
  friend class AVAssetWriterInput;
  struct Muxer;
  AVAssetWriter() = default;

  bool isReadyLocked() const;
  bool appendLocked(AVAssetWriterInput& input, const CVPixelBufferRef& buffer, CMTime time);
  void failLocked(std::int64_t code, const std::string& description);
  bool writePacketLocked(void* packet);
  bool writeHeldPacketLocked(std::int64_t durationMs);
  void writeLastPacketLocked();
  // Flushes the encoder, writes the held packet and frees the encoder.
  void drainEncoderLocked();
  void finishOnWorker();
  void releaseMuxerLocked();

  mutable std::mutex mutex_;
  std::string url_;
  std::string path_;
  std::string fileType_;
  std::shared_ptr<AVAssetWriterInput> input_;
  std::unique_ptr<Muxer> muxer_;
  AVAssetWriterStatus status_ = AVAssetWriterStatus::Unknown;
  std::optional<AVError> error_;
  std::optional<CMTime> sessionStart_;
  std::optional<CMTime> sessionEnd_;
  std::int64_t lastPtsMs_ = -1;
  std::int64_t previousIntervalMs_ = 0;
  std::int64_t lastWrittenPtsMs_ = -1;  // of the newest frame in the file; -1 before the first
  std::int64_t fallbackFrameDurationMs() const;
  std::int64_t framesWritten_ = 0;
  bool finishing_ = false;
  std::vector<std::function<void()>> handlers_;
};

}  // namespace phone
