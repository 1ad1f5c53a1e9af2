/*
 * Turns a segment's snapshots into an MP4 file through AVAssetWriter. The constructor fixes the
 * video size, create() queues the writer set-up, addSnapshot sends a frame down the image path or
 * the raw-pixel path, and the finish step closes the file and lets the writer go. Set-up, appends
 * and finish are blocks on one serial queue shared by all segments, so a frame queued before the
 * finish is handled before it. Frame times depend on the time given to the previous frame. The
 * mutex covers the writer pointers and the made flag, which other threads read, and is not held
 * while encoding.
 */
#include "src/session/VTRecordingSegmentVideo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/media/AVAssetWriter.h"
#include "platform/media/AVAssetWriterInput.h"
#include "platform/media/AVAssetWriterInputPixelBufferAdaptor.h"
#include "platform/media/AVVideoSettings.h"
#include "platform/media/CMTime.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/core/VTSnapshot.h"
#include "src/session/VTRecordingSegment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTRecordingSegment";
// Snapshots with this method are encoded from their pixelData; all others from their CGImage.
constexpr std::uint64_t kMetalRenderingMethod = 5;

// Posts even when the caller is already on the main queue, so the completion never runs inside the
// call that reports it. The block holds its own copy, as the caller's function object may be gone
// by then.
void completeOnMain(const std::function<void(bool)>& completion, bool ok) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion, ok] { completion(ok); });
}

bool memoryWarningRecently() {
  return VTRecordingState::shared()->hasBeenRecentMemoryWarning();
}

void clearRenderingSnapshot() {
  VTRecordingState::shared()->setIsRenderingSnapshot(false);
}

}  // namespace

// For a 390 x 844 window and target 480 the ratio is 480 / 844 = 0.5687. The width 221.8 is
// floored to 221 and rounded up to 224; the height is already 30 * 16 = 480.
VTRecordingSegmentVideo::Geometry VTRecordingSegmentVideo::geometryForWindowSize(phone::Size windowSize,
                                                                                 double targetHeight) {
  const double w = windowSize.width, h = windowSize.height;
  // Written as a negated comparison so that NaN takes the default too.
  if (!(targetHeight > 0) || !std::isfinite(targetHeight)) targetHeight = 480;
  // A window without area (not laid out yet) gives no ratio; the smallest video keeps the file valid
  // until the resize starts a segment with the real size.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {1.0, phone::Size{16, 16}};
  // A small window is not enlarged: one 300 points high with target 480 keeps ratio 1 and gets a
  // height of 304, the next multiple of 16.
  const double target = std::min(targetHeight, h);
  Geometry g;
  g.videoScaleRatio = target / h;
  // Flooring first stops a fraction of a pixel from adding a whole block: 224.4 becomes 224, where
  // rounding up directly would give 240.
  g.videoSize.width = std::max(16.0, std::ceil(std::floor(g.videoScaleRatio * w) / 16) * 16);
  g.videoSize.height = std::max(16.0, std::ceil(target / 16) * 16);
  return g;
}

namespace {

// One queue for every segment's writer: a finishing segment's encoder is flushed and freed there before
// the next segment's is made, so one encoder's blocks at a time sit in the video thread's arena (two
// overlapping at each rotation fragmented it, and the process grew over a long session).
const std::shared_ptr<phone::DispatchQueue>& sharedWriterQueue() {
  // Made on first use and never deleted, so it stays valid for blocks that run while static
  // objects are being destroyed.
  static const auto* queue = new std::shared_ptr<phone::DispatchQueue>(
      phone::DispatchQueue::create("com.Vistel.Vistrel.WriterQueue", phone::QualityOfService::UserInitiated));
  return *queue;
}

}  // namespace

std::shared_ptr<VTRecordingSegmentVideo> VTRecordingSegmentVideo::create(VTRecordingSegment& segment) {
  // The controller is made on the caller's (main) thread, never first on the writer queue.
  VTRecordingState::shared();
  // The set-up is queued here and not in the constructor, because a weak pointer to the object
  // exists only once make_shared has returned. The block holds it weakly: if the object is dropped
  // before its turn, no file is opened.
  auto video = std::make_shared<VTRecordingSegmentVideo>(segment);
  std::weak_ptr<VTRecordingSegmentVideo> weak = video;
  video->writerQueue_->async([weak] {
    if (auto self = weak.lock()) self->setUpWriter();
  });
  return video;
}

// The segment must already be owned by a shared_ptr, since shared_from_this is called on it. The
// offset time, bitrate and quality are copied now, so later changes to the segment or its settings
// do not reach this video.
VTRecordingSegmentVideo::VTRecordingSegmentVideo(VTRecordingSegment& segment)
    : segment_(std::static_pointer_cast<VTRecordingSegment>(segment.shared_from_this())),
      writerQueue_(sharedWriterQueue()),
      pixelBufferPixelFormat_(phone::kCVPixelFormatType_32BGRA),
      offsetTime_(segment.offsetTime()) {
  auto settings = segment.sessionSettings();
  double target = settings ? settings->targetHeight() : 480;
  if (settings) {
    bitrate_ = settings->bitrate();
    framerate_ = settings->framerate();
  }
  // Only wireframe methods lower the quality; the rest stay at 1, which setUpWriter takes as no
  // quality setting at all.
  switch (segment.renderingMethod()) {
    case VTSnapshotRenderingMethodBlueprintWireframe:
    case VTSnapshotRenderingMethodColorWireframe:
    case VTSnapshotRenderingMethodAnnotatedBlueprintWireframe:
      quality_ = kWireframeQuality;
      break;
    default:
      break;
  }
  phone::Size window = segment.initialWindowSize();
  Geometry g = geometryForWindowSize(window, target);
  videoSize_ = g.videoSize;
  // Stored on the segment right away, so the geometry can be read before the queued set-up has
  // opened the file.
  segment.setVideoScaleRatio(g.videoScaleRatio);
  segment.setVideoSize(g.videoSize);
}

VTRecordingSegmentVideo::~VTRecordingSegmentVideo() = default;

std::shared_ptr<VTRecordingSegment> VTRecordingSegmentVideo::segment() const {
  return segment_.lock();
}

// releaseWriter leaves the flag set, which is why videoStatsDictionary still answers after the
// writer is gone.
bool VTRecordingSegmentVideo::hasWriter() const {
  std::lock_guard lock(mutex_);
  return writerMade_;
}

bool VTRecordingSegmentVideo::holdsWriter() const {
  std::lock_guard lock(mutex_);
  return videoAssetWriter_ || videoAssetWriterInput_ || videoPixelBufferAdaptor_;
}

// Runs on the writer queue. Each early return leaves the writer pointers null and the flag false;
// frames are then dropped and the finish reports false.
void VTRecordingSegmentVideo::setUpWriter() {
  VTHelper::guardedVoid(kClass, "setupVideoWriter", [&] {
    auto seg = segment();
    if (!seg) return;
    std::string path = seg->videoRecordingPath();
    if (path.empty()) return;
    std::error_code ec;
    // With the error code this does not throw, and a folder that already exists is no error. A
    // failure is not acted on here; the writer is still tried.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto writer = phone::AVAssetWriter::initWithURL(path, phone::AVFileTypeMPEG4);
    if (!writer) return;
    phone::Dictionary settings{{phone::AVVideoCodecKey, phone::AVVideoCodecTypeH264},
                               {phone::AVVideoWidthKey, static_cast<std::int64_t>(videoSize_.width)},
                               {phone::AVVideoHeightKey, static_cast<std::int64_t>(videoSize_.height)}};
    // Without a positive bitrate no compression settings are passed, and the lowered wireframe
    // quality is not sent either.
    if (bitrate_ > 0) {
      phone::Dictionary compression{{phone::AVVideoAverageBitRateKey, bitrate_}};
      if (quality_ < 1) compression.set(phone::AVVideoQualityKey, quality_);
      settings.set(phone::AVVideoCompressionPropertiesKey, compression);
    }
    auto input = phone::AVAssetWriterInput::assetWriterInputWithMediaType(phone::AVMediaTypeVideo, settings);
    auto adaptor =
        phone::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input, phone::Dictionary{{phone::kCVPixelBufferPixelFormatTypeKey,
                                      static_cast<std::int64_t>(pixelBufferPixelFormat_)}});
    // AVAssetWriter takes inputs only before startWriting, and samples only after a session has
    // started, so these three calls have to stay in this order. The session starts at zero because
    // normalizedTime puts the first frame at zero.
    if (input) writer->addInput(input);
    writer->startWriting();
    writer->startSessionAtSourceTime(phone::kCMTimeZero);
    // The members are filled only once the writer has started, so other threads see either no
    // writer or one that is ready for use.
    std::lock_guard lock(mutex_);
    videoAssetWriter_ = std::move(writer);
    videoAssetWriterInput_ = std::move(input);
    videoPixelBufferAdaptor_ = std::move(adaptor);
    // Tests the member because the local pointer was moved from above.
    writerMade_ = videoAssetWriter_ != nullptr;
  });
}

// With previous at 3.3 s, a frame at 3.305 s is only 5 ms later and moves to 3.31 s, while one at
// 3.4 s stays as it is.
phone::MediaTime VTRecordingSegmentVideo::normalizedTime(phone::MediaTime time, phone::MediaTime offsetTime,
                                                         phone::MediaTime previous) {
  const phone::CMTimeScale scale = time.isValid() ? time.timescale : 1000;
  phone::CMTime r = phone::CMTimeSubtract(time, offsetTime);
  if (!r.isValid()) r = phone::CMTimeMake(0, scale);
  double s = phone::CMTimeGetSeconds(r);
  const double p = phone::CMTimeGetSeconds(previous);
  // The starting value of previousSnapshotTimestamp_ is -10000 / 100 = -100 s, which marks that
  // there was no frame yet. The first frame then gets time zero whatever its own time is, so the
  // video does not open with a gap.
  if (p < -10) {
    r = phone::CMTimeMake(0, scale);
    s = 0;
  }
  // s keeps its negative value, so the spacing test below applies as well: after a frame at 2 s, a
  // time of -1 s ends up at 2.01 s and not at zero.
  if (s < 0) r = phone::CMTimeMake(0, scale);
  if (s - p < 0.01) r = phone::CMTimeAdd(previous, phone::CMTimeMakeWithSeconds(0.01, scale));
  return r;
}

phone::MediaTime VTRecordingSegmentVideo::normalizedTimeWithTime(phone::MediaTime time) const {
  return normalizedTime(time, offsetTime_, previousSnapshotTimestamp_);
}

bool VTRecordingSegmentVideo::canAppendPixelBuffer() const {
  auto seg = segment();
  // A segment that no longer exists counts as closed. These tests come first because they need no
  // lock.
  if (!seg || seg->endDate() || addingPixelBuffer_.load()) return false;
  std::lock_guard lock(mutex_);
  return videoPixelBufferAdaptor_ && videoAssetWriterInput_ &&
         videoAssetWriterInput_->isReadyForMoreMediaData();
}

void VTRecordingSegmentVideo::addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot,
                                          phone::MediaTime atTime) {
  VTHelper::guardedVoid(kClass, "addSnapshot:atTime:", [&] {
    // Counted before anything is checked, so the number covers snapshots offered, including null
    // ones and frames dropped later on.
    if (auto seg = segment()) seg->setNumberOfSnapshots(seg->numberOfSnapshots() + 1);
    if (!snapshot) return clearRenderingSnapshot();
    if (snapshot->renderingMethod == kMetalRenderingMethod) {
      addPixelBufferSnapshotWithPixelData(snapshot->pixelData, atTime, snapshot->width, snapshot->height);
    } else {
      // The snapshot travels along so that its masked areas are still there when the block runs.
      addSnapshotImageToVideoRecording(snapshot->image ? snapshot->image->CGImage() : nullptr, atTime,
                                       snapshot);
    }
  });
}

void VTRecordingSegmentVideo::addSnapshotImageToVideoRecording(const phone::CGImageRef& image,
                                                               phone::MediaTime atTime,
                                                               std::shared_ptr<const VTSnapshot> source) {
  // Nothing to write; the flag still goes, or the ticker would wait for this frame forever.
  if (!image) return clearRenderingSnapshot();
  // A strong reference, unlike in create(): a queued frame keeps this object alive until it has
  // been handled.
  auto self = shared_from_this();
  writerQueue_->async([self, image, atTime, source = std::move(source)] {
    VTHelper::guardedVoid(kClass, "addSnapshotImageToVideoRecording:atTime:", [&] {
      try {
        phone::MediaTime r = self->normalizedTimeWithTime(atTime);
        // Stored before the readiness test, so a dropped frame uses up its time as well and the
        // next one lands at least 10 ms after it.
        self->previousSnapshotTimestamp_ = r;
        std::shared_ptr<phone::AVAssetWriterInput> input;
        std::shared_ptr<phone::AVAssetWriterInputPixelBufferAdaptor> adaptor;
        {
          // Copies taken under the lock keep the input and adaptor alive through the append, even
          // if releaseWriter clears the members meanwhile.
          std::lock_guard lock(self->mutex_);
          input = self->videoAssetWriterInput_;
          adaptor = self->videoPixelBufferAdaptor_;
        }
        // Nothing waits for the input: if it is busy or memory is short, this frame is left out
        // and the previous one stays on screen longer.
        if (input && adaptor && input->isReadyForMoreMediaData() && !memoryWarningRecently()) {
          self->addingPixelBuffer_.store(true);
          phone::CVPixelBufferRef buffer = pixelBufferWrappingCGImage(image);
          const bool appended = buffer && adaptor->appendPixelBuffer(buffer, r);
          phone::CVPixelBufferRelease(buffer);
          self->addingPixelBuffer_.store(false);
          // What this frame masked holds from its time in the file until the next frame's.
          if (appended)
            if (auto seg = self->segment())
              seg->maskedAreas().addFrame(phone::CMTimeConvertScale(r, 1000).value,
                                          source ? self->videoRectsOfImageRects(source->maskedAreas, *image)
                                                 : std::vector<phone::Rect>());
        }
      } catch (...) {
        // Both flags have to be reset before the exception goes on; otherwise canAppendPixelBuffer
        // would stay false and the ticker would go on waiting for this frame.
        self->addingPixelBuffer_.store(false);
        clearRenderingSnapshot();
        throw;
      }
      clearRenderingSnapshot();
    });
  });
}

// Takes raw pixels with stricter conditions than the image path: the segment must still be open,
// both when the block starts and again just before the append.
void VTRecordingSegmentVideo::addPixelBufferSnapshotWithPixelData(
    std::shared_ptr<const phone::Data> pixelData, phone::MediaTime atTime, std::int64_t width,
    std::int64_t height) {
  auto self = shared_from_this();
  writerQueue_->async([self, pixelData = std::move(pixelData), atTime, width, height] {
    VTHelper::guardedVoid(kClass, "addPixelBufferSnapshotWithPixelData:atTime:width:height:", [&] {
      if (memoryWarningRecently() || !self->canAppendPixelBuffer()) return;
      // Raised only after canAppendPixelBuffer, which would otherwise see this block's own flag
      // and refuse the frame.
      self->addingPixelBuffer_.store(true);
      // Lowers the flag on every way out, including the early returns and exceptions below.
      struct Clear {
        VTRecordingSegmentVideo* v;
        ~Clear() { v->addingPixelBuffer_.store(false); }
      } clear{self.get()};
      std::shared_ptr<phone::AVAssetWriterInput> input;
      std::shared_ptr<phone::AVAssetWriterInputPixelBufferAdaptor> adaptor;
      {
        std::lock_guard lock(self->mutex_);
        input = self->videoAssetWriterInput_;
        adaptor = self->videoPixelBufferAdaptor_;
      }
      if (!input || !input->isReadyForMoreMediaData()) return;
      // Has to precede the placeholder, where a negative side cast to size_t would ask for a huge
      // allocation.
      if (width <= 0 || height <= 0) return;
      std::shared_ptr<const phone::Data> bytes = pixelData;
      if (!bytes || bytes->empty()) {
        // Opaque black in the layout the buffers are wrapped with, made once per segment.
        if (!self->placeholderPixelData_) {
          auto placeholder = std::make_shared<phone::Data>(
              static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
          // Byte 3 of each four-byte pixel is alpha: a 2 x 1 placeholder has 8 bytes, with 255 at
          // indices 3 and 7 and zero elsewhere.
          for (std::size_t i = 3; i < placeholder->size(); i += 4) (*placeholder)[i] = 255;
          self->placeholderPixelData_ = std::move(placeholder);
        }
        bytes = self->placeholderPixelData_;
      }
      // Taken after the checks above, so frames refused by them do not move the previous time
      // forward, unlike on the image path.
      phone::MediaTime r = self->normalizedTimeWithTime(atTime);
      self->previousSnapshotTimestamp_ = r;
      phone::CVPixelBufferRef buffer =
          pixelBufferWithPixelData(*bytes, width, height, self->pixelBufferPixelFormat_);
      if (!buffer) return;
      phone::CVPixelBufferLockBaseAddress(buffer, phone::kCVPixelBufferLock_ReadOnly);
      auto seg = self->segment();
      // Asked again because another thread may have ended the segment since the first check.
      if (input->isReadyForMoreMediaData() && adaptor && seg && !seg->endDate())
        adaptor->appendPixelBuffer(buffer, r);
      phone::CVPixelBufferUnlockBaseAddress(buffer, phone::kCVPixelBufferLock_ReadOnly);
      phone::CVPixelBufferRelease(buffer);
    });
  });
}

// A 200 x 100 image in a 208 x 112 video scales by min(1.04, 1.12) = 1.04 to 208 x 104, which
// leaves dx 0 and dy 4. A rectangle at (50, 50) of 20 x 10 moves to (52, 56) and becomes 20.8 x
// 10.4 before normalized() is applied.
std::vector<phone::Rect> VTRecordingSegmentVideo::videoRectsOfImageRects(
    const std::vector<phone::Rect>& rects, const phone::CGImage& image) const {
  if (rects.empty()) return {};
  const double iw = static_cast<double>(image.width()), ih = static_cast<double>(image.height());
  const double vw = videoSize_.width, vh = videoSize_.height;
  // An image without area would make the scale below divide by zero.
  if (!(iw > 0) || !(ih > 0)) return {};
  // Frames of another size are fitted into the video and centred, as the encoder places them.
  const double s = iw == vw && ih == vh ? 1.0 : std::min(vw / iw, vh / ih);
  const double dx = (vw - iw * s) / 2, dy = (vh - ih * s) / 2;
  const phone::AffineTransform t{s, 0, 0, s, dx, dy};
  std::vector<phone::Rect> out;
  out.reserve(rects.size());
  for (const phone::Rect& r : rects) out.push_back(t.apply(r));
  return VTMaskedAreas::normalized(out, videoSize_);
}

phone::CVPixelBufferRef VTRecordingSegmentVideo::pixelBufferWrappingCGImage(const phone::CGImageRef& image) {
  if (!image || !image->data()) return nullptr;
  phone::CVPixelBufferRef buffer;
  // Images are immutable and the writer only reads the buffer, so the frame is encoded from the image's
  // own pixels; the buffer holds the image until it goes.
  if (phone::CVPixelBufferCreateWithBytes(
          image->width(), image->height(), phone::kCVPixelFormatType_32BGRA,
          const_cast<std::uint8_t*>(image->data()), image->bytesPerRow(), [image](void*) {}, nullptr,
          &buffer) != phone::kCVReturnSuccess)
    return nullptr;
  return buffer;
}

// The copying counterpart of pixelBufferWrappingCGImage: the result does not depend on the image
// afterwards.
phone::CVPixelBufferRef VTRecordingSegmentVideo::pixelBufferFromCGImage(const phone::CGImage& image) {
  const std::size_t w = image.width(), h = image.height();
  phone::Dictionary attributes{{phone::kCVPixelBufferCGImageCompatibilityKey, false},
                               {phone::kCVPixelBufferCGBitmapContextCompatibilityKey, false}};
  phone::CVPixelBufferRef buffer;
  // The bitmap layout of images and contexts (BGRA, premultiplied), so rows copy over unchanged.
  if (phone::CVPixelBufferCreate(w, h, phone::kCVPixelFormatType_32BGRA, &attributes, &buffer) !=
          phone::kCVReturnSuccess ||
      !buffer)
    return nullptr;
  phone::CVPixelBufferLockBaseAddress(buffer, 0);
  auto* base = static_cast<std::uint8_t*>(phone::CVPixelBufferGetBaseAddress(buffer));
  // The buffer may pad its rows differently from the image, so rows are copied one at a time, each
  // side with its own stride and only w * 4 bytes of pixels.
  const std::size_t stride = phone::CVPixelBufferGetBytesPerRow(buffer);
  if (base) {
    for (std::size_t y = 0; y < h; ++y)
      std::memcpy(base + y * stride, image.data() + y * image.bytesPerRow(), w * 4);
  }
  phone::CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

// No release callback is passed, so the buffer does not keep the data alive; the caller has to
// hold it for as long as the buffer is in use.
phone::CVPixelBufferRef VTRecordingSegmentVideo::pixelBufferWithPixelData(const phone::Data& data,
                                                                          std::int64_t width,
                                                                          std::int64_t height,
                                                                          phone::OSType format) {
  // A positive width also keeps bytesPerRow from being zero in the division below. That test
  // counts whole rows: 4 x 3 pixels of four bytes need 16 bytes a row, so 47 bytes hold 2 rows and
  // are refused, while 48 pass.
  if (width <= 0 || height <= 0) return nullptr;
  std::size_t bytesPerRow;
  if (format == phone::kCVPixelFormatType_24RGB)
    bytesPerRow = static_cast<std::size_t>(width) * 3;
  else if (format == phone::kCVPixelFormatType_128RGBAFloat)
    bytesPerRow = static_cast<std::size_t>(width) * 16;
  else
    bytesPerRow = static_cast<std::size_t>(width) * 4;
  // Short data would be read past its end.
  if (data.size() / bytesPerRow < static_cast<std::size_t>(height)) return nullptr;
  phone::CVPixelBufferRef buffer;
  if (phone::CVPixelBufferCreateWithBytes(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                          format, const_cast<std::uint8_t*>(data.data()), bytesPerRow,
                                          nullptr, nullptr, &buffer) != phone::kCVReturnSuccess)
    return nullptr;
  return buffer;
}

// The end time is worked out from the segment's start date; the date passed in is not used. It is
// fixed on the calling thread, before the block waits behind frames already queued.
void VTRecordingSegmentVideo::finishWritingVideoWithEndTimestamp(phone::Date,
                                                                 std::function<void(bool)> completion) {
  VTHelper::guardedVoid(kClass, "finishWritingVideoWithEndTimestamp:completionBlock:", [&] {
    auto seg = segment();
    phone::MediaTime end = VTHelper::cmtimeIntervalFromDate(
        seg && seg->startDate() ? *seg->startDate() : phone::Clock::shared().now());
    auto self = shared_from_this();
    writerQueue_->async([self, end, completion] {
      // Tells who reports the result: the writer's completion handler once it has been given the
      // job, otherwise the end of this block with false, as when no writer was ever made.
      bool handed = false;
      VTHelper::guardedVoid(kClass, "finishWritingVideoWithEndTimestamp:completionBlock:", [&] {
        std::shared_ptr<phone::AVAssetWriter> writer;
        std::shared_ptr<phone::AVAssetWriterInput> input;
        {
          std::lock_guard lock(self->mutex_);
          writer = self->videoAssetWriter_;
          input = self->videoAssetWriterInput_;
        }
        if (!writer) return;
        auto seg = self->segment();
        if (seg) seg->setVideoRenderStart(phone::Clock::shared().now());
        // The input is closed first, then the session, then the file; AVAssetWriter expects this
        // order, and no frame can be added afterwards.
        if (input) input->markAsFinished();
        if (seg) seg->setVideoDuration(phone::CMTimeGetSeconds(end) * 1000);
        writer->endSessionAtSourceTime(end);
        handed = true;
        // The handler holds the writer strongly until the file is done, but the segment and video
        // only weakly. If they go away in the meantime, the completion is still called.
        std::weak_ptr<VTRecordingSegment> weakSegment = seg;
        std::weak_ptr<VTRecordingSegmentVideo> weakSelf = self;
        writer->finishWritingWithCompletionHandler([writer, weakSegment, weakSelf, completion] {
          bool ok = false;
          VTHelper::guardedVoid(kClass, "finishWritingVideoWithEndTimestamp:completionBlock:", [&] {
            if (auto s = weakSegment.lock()) s->setVideoRenderEnd(phone::Clock::shared().now());
            ok = writer->status() == phone::AVAssetWriterStatus::Completed && !writer->error();
          });
          // The file is closed: a finished segment keeps its statistics, not its writer.
          if (auto video = weakSelf.lock()) video->releaseWriter();
          completeOnMain(completion, ok);
        });
      });
      if (!handed) completeOnMain(completion, false);
    });
  });
}

// The pointers are moved out under the lock and destroyed when the function returns, after the
// lock is gone, so tearing down the encoder does not block threads waiting for the mutex. From the
// move on, canAppendPixelBuffer answers false.
void VTRecordingSegmentVideo::releaseWriter() {
  std::shared_ptr<phone::AVAssetWriter> writer;
  std::shared_ptr<phone::AVAssetWriterInput> input;
  std::shared_ptr<phone::AVAssetWriterInputPixelBufferAdaptor> adaptor;
  {
    std::lock_guard lock(mutex_);
    writer = std::move(videoAssetWriter_);
    input = std::move(videoAssetWriterInput_);
    adaptor = std::move(videoPixelBufferAdaptor_);
  }
  // The placeholder is the writer queue's; it is dropped there, behind any append still queued.
  writerQueue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->placeholderPixelData_.reset();
  });
}

// Null until the queued set-up has made a writer, and also once the segment is gone;
// eventDataDictionary leaves "video_stats" out for a null value.
phone::Value VTRecordingSegmentVideo::videoStatsDictionary() {
  if (!hasWriter()) return phone::Value();
  auto seg = segment();
  return seg ? seg->videoStatsFromFields() : phone::Value();
}

}  // namespace vistrel
