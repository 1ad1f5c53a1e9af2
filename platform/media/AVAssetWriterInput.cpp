/*
 * Builds a video input around an H.264 encoder that is already open, and passes its frames on to
 * the writer that owns the file. The dictionary factory parses the settings and hands them to the
 * typed factory, which makes the remaining checks. Readiness and appends both go through a weak
 * link to the writer and run under the writer's mutex; with no live writer behind that link, the
 * input is not ready and refuses frames.
 */
#include "platform/media/AVAssetWriterInput.h"

#include "platform/media/AVAssetWriter.h"
#include "platform/media/H264Encoder.h"

namespace phone {

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::assetWriterInputWithMediaType(
    const std::string& mediaType, const Dictionary& outputSettings, AVError* error) {
  std::string why;
  std::optional<AVVideoSettings> settings = AVVideoSettings::fromDictionary(outputSettings, &why);
  if (!settings) {
    if (error) *error = AVError::make(AVErrorInvalidVideoSettings, "invalid output settings: " + why);
    return nullptr;
  }
  return assetWriterInputWithMediaType(mediaType, *settings, error);
}

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::assetWriterInputWithMediaType(
    const std::string& mediaType, const AVVideoSettings& settings, AVError* error) {
  if (mediaType != AVMediaTypeVideo) {
    if (error) *error = AVError::make(AVErrorInvalidVideoSettings, "only video inputs can be written");
    return nullptr;
  }
  if (settings.codec != AVVideoCodecTypeH264) {
    if (error) *error = AVError::make(AVErrorInvalidVideoSettings, "unsupported codec " + settings.codec);
    return nullptr;
  }
  // Opening the encoder now lets a size or setting it refuses fail here rather than at the first frame.
  std::string why;
  std::unique_ptr<H264Encoder> encoder = H264Encoder::open(settings, &why);
  if (!encoder) {
    if (error) *error = AVError::make(AVErrorInvalidVideoSettings, why);
    return nullptr;
  }
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<AVAssetWriterInput> input(new AVAssetWriterInput());
  input->mediaType_ = mediaType;
  input->settings_ = settings;
  input->encoder_ = std::move(encoder);
  return input;
}

AVAssetWriterInput::~AVAssetWriterInput() = default;

bool AVAssetWriterInput::isReadyForMoreMediaData() const {
  if (finished_) return false;
  // The locked pointer keeps the writer alive until this call returns. It is declared before the
  // lock guard, so the mutex is released before the writer can be destroyed.
  std::shared_ptr<AVAssetWriter> writer = writer_.lock();
  if (!writer) return false;
  std::lock_guard lock(writer->mutex_);
  return writer->isReadyLocked();
}

void AVAssetWriterInput::markAsFinished() {
  // Needs no writer and no lock, because the flag is atomic.
  finished_ = true;
}

bool AVAssetWriterInput::appendPixelBuffer(const CVPixelBufferRef& buffer, CMTime presentationTime) {
  if (finished_) return false;
  std::shared_ptr<AVAssetWriter> writer = writer_.lock();
  if (!writer) return false;
  std::lock_guard lock(writer->mutex_);
  return writer->appendLocked(*this, buffer, presentationTime);
}

}  // namespace phone
