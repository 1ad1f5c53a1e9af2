#pragma once

#include <memory>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/media/AVAssetWriterInput.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// Appends pixel buffers to a video input. The source attributes name the pixel format the caller means to
// send (kCVPixelBufferPixelFormatTypeKey); buffers of any supported format are converted, and buffers of
// another size are scaled to the video's size as its scaling mode says.
class AVAssetWriterInputPixelBufferAdaptor : public Object {
  VT_RUNTIME_CLASS(AVAssetWriterInputPixelBufferAdaptor, Object)

 public:
  // None when there is no input or the attributes name a pixel format that cannot be encoded.
  static std::shared_ptr<AVAssetWriterInputPixelBufferAdaptor>
  assetWriterInputPixelBufferAdaptorWithAssetWriterInput(const std::shared_ptr<AVAssetWriterInput>& input,
                                                         const Dictionary& sourcePixelBufferAttributes);

  const std::shared_ptr<AVAssetWriterInput>& assetWriterInput() const { return input_; }
  const Dictionary& sourcePixelBufferAttributes() const { return attributes_; }

  // Encodes the buffer as the frame at `presentationTime`. False, leaving the writer as it was, when the
  // input is not ready, the time is invalid, before the session start or not after the previous frame's
  // (in milliseconds), or the buffer is missing or of an unsupported format. False with the writer failed
  // when encoding or writing the file fails. The buffer is read during the call and not kept.
  bool appendPixelBuffer(const CVPixelBufferRef& pixelBuffer, CMTime presentationTime);

 private:
  AVAssetWriterInputPixelBufferAdaptor() = default;
  std::shared_ptr<AVAssetWriterInput> input_;
  Dictionary attributes_;
};

}  // namespace phone
