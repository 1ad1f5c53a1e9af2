#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/CVPixelBuffer.h"
#include "src/session/VTSegmentVideoWriter.h"

namespace phone {
class AVAssetWriter;
class AVAssetWriterInput;
class AVAssetWriterInputPixelBufferAdaptor;
class DispatchQueue;
}  // namespace phone

namespace vistrel {

class VTRecordingSegment;

// A segment's H.264 writer. Made with the segment (it registers itself as the segment's video writer
// factory when the SDK loads): computes the video geometry, then opens the MP4 file on its own serial
// writer queue, where every later writer step runs in order. Frames that cannot be taken at once are
// dropped, never queued.
class VTRecordingSegmentVideo : public VTSegmentVideoWriter,
                                public std::enable_shared_from_this<VTRecordingSegmentVideo> {
 public:
  struct Geometry {
    double videoScaleRatio = 0;
    phone::Size videoSize;
  };
  // Video pixels per window point and the video size (multiples of 16, rounded up) for a window of
  // `windowSize` points and a target height. A window without a usable size gets ratio 1 and the
  // smallest video, 16 x 16; every side is at least 16 so the encoder always has a frame size.
  static Geometry geometryForWindowSize(phone::Size windowSize, double targetHeight);

  // Sets the segment's geometry and queues the writer set-up.
  static std::shared_ptr<VTRecordingSegmentVideo> create(VTRecordingSegment& segment);
  explicit VTRecordingSegmentVideo(VTRecordingSegment& segment);
  ~VTRecordingSegmentVideo() override;

  void addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime) override;
  // Where `source` says the frame is masked is recorded, on the writer queue, once the frame is in the file.
  void addSnapshotImageToVideoRecording(const phone::CGImageRef& image, phone::MediaTime atTime,
                                        std::shared_ptr<const VTSnapshot> source = nullptr);
  // Image pixels to whole video pixels, as the encoder places a frame of that image's size.
  std::vector<phone::Rect> videoRectsOfImageRects(const std::vector<phone::Rect>& rects,
                                                  const phone::CGImage& image) const;
  void addPixelBufferSnapshotWithPixelData(std::shared_ptr<const phone::Data> pixelData,
                                           phone::MediaTime atTime, std::int64_t width, std::int64_t height);
  void finishWritingVideoWithEndTimestamp(phone::Date endTimestamp,
                                          std::function<void(bool)> completion) override;
  phone::Value videoStatsDictionary() override;

  // Writer queue only: the presentation time of a frame at session time `time`; records nothing.
  phone::MediaTime normalizedTimeWithTime(phone::MediaTime time) const;
  // True while the segment is open, no pixel-data append runs and the input takes frames.
  bool canAppendPixelBuffer() const;

  const std::shared_ptr<phone::DispatchQueue>& writerQueue() const { return writerQueue_; }
  phone::OSType pixelBufferPixelFormat() const { return pixelBufferPixelFormat_; }
  // True once the writer exists (after the queued set-up ran), also after it was let go at the finish.
  bool hasWriter() const;
  // Tests: true while the writer, its input and adaptor are still held.
  bool holdsWriter() const;

  // A buffer over the image's own pixels (no copy) that keeps the image alive, or null.
  static phone::CVPixelBufferRef pixelBufferWrappingCGImage(const phone::CGImageRef& image);
  // A new buffer of the image's size holding its pixels, or null.
  static phone::CVPixelBufferRef pixelBufferFromCGImage(const phone::CGImage& image);
  // A buffer over the given bytes, without copying; null when they do not hold the frame.
  static phone::CVPixelBufferRef pixelBufferWithPixelData(const phone::Data& data, std::int64_t width,
                                                          std::int64_t height, phone::OSType pixelFormatType);
  // The presentation-time rule on its own: frames start at zero, stay 10 ms apart and never go back.
  static phone::MediaTime normalizedTime(phone::MediaTime time, phone::MediaTime offsetTime,
                                         phone::MediaTime previousSnapshotTimestamp);

 private:
  void setUpWriter();
  void releaseWriter();
  std::shared_ptr<VTRecordingSegment> segment() const;

  std::weak_ptr<VTRecordingSegment> segment_;
  std::shared_ptr<phone::DispatchQueue> writerQueue_;
  const phone::OSType pixelBufferPixelFormat_;
  phone::MediaTime offsetTime_;
  phone::Size videoSize_;
  double bitrate_ = 0;
  // Wireframes are flat drawn tiles and bars: a coarser encoder floor looks the same and sends a fraction
  // of the bytes that screen pictures need.
  static constexpr double kWireframeQuality = 0.5;
  double quality_ = 1;
  double framerate_ = 0;

  // Written on the writer queue; read by the statistics and tests from other threads.
  mutable std::mutex mutex_;
  std::shared_ptr<phone::AVAssetWriter> videoAssetWriter_;
  std::shared_ptr<phone::AVAssetWriterInput> videoAssetWriterInput_;
  std::shared_ptr<phone::AVAssetWriterInputPixelBufferAdaptor> videoPixelBufferAdaptor_;
  bool writerMade_ = false;

  // Writer queue only.
  std::atomic<bool> addingPixelBuffer_{false};
  phone::MediaTime previousSnapshotTimestamp_ = phone::MediaTime::make(-10000, 100);
  std::shared_ptr<phone::Data> placeholderPixelData_;
};

}  // namespace vistrel
