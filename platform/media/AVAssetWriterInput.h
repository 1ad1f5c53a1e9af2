#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/media/AVError.h"
#include "platform/media/AVMediaFormat.h"
#include "platform/media/AVVideoSettings.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class AVAssetWriter;
class H264Encoder;

// One video track of an asset writer: the H.264 encoder with its output settings. Frames reach it through a
// pixel-buffer adaptor. Encoding happens in the append call, so the input is ready again as soon as an
// append returns; frames are never queued.
class AVAssetWriterInput : public Object {
  VT_RUNTIME_CLASS(AVAssetWriterInput, Object)

 public:
  // An input for AVMediaTypeVideo with the dictionary form of the settings (AVVideoSettings.h), or none
  // with `error` when the type, the settings or the size (zero, odd) are refused.
  static std::shared_ptr<AVAssetWriterInput> assetWriterInputWithMediaType(const std::string& mediaType,
                                                                           const Dictionary& outputSettings,
                                                                           AVError* error = nullptr);
  // The same from the typed settings.
  static std::shared_ptr<AVAssetWriterInput> assetWriterInputWithMediaType(const std::string& mediaType,
                                                                           const AVVideoSettings& settings,
                                                                           AVError* error = nullptr);
  ~AVAssetWriterInput() override;

  const std::string& mediaType() const { return mediaType_; }
  const AVVideoSettings& settings() const { return settings_; }
  Dictionary outputSettings() const { return settings_.dictionary(); }

  // Accepted for compatibility; every append is handled at once anyway.
  bool expectsMediaDataInRealTime() const { return realTime_; }
  void setExpectsMediaDataInRealTime(bool v) { realTime_ = v; }

  // True while its writer is writing, the session has started, and neither the input nor the writer has
  // been marked finished.
  bool isReadyForMoreMediaData() const;
  // No more frames; later appends are refused.
  void markAsFinished();

 private:
  friend class AVAssetWriter;
  friend class AVAssetWriterInputPixelBufferAdaptor;
  AVAssetWriterInput() = default;

  // Appends through the writer the input was added to.
  bool appendPixelBuffer(const CVPixelBufferRef& buffer, CMTime presentationTime);

  std::string mediaType_;
  AVVideoSettings settings_;
  std::unique_ptr<H264Encoder> encoder_;  // guarded by the writer's lock once added
  std::weak_ptr<AVAssetWriter> writer_;
  std::atomic<bool> finished_{false};
  bool realTime_ = false;
};

}  // namespace phone
