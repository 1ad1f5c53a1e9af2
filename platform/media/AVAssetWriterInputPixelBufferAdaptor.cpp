/*
 * Checks the declared pixel format once, when the adaptor is made, and then forwards each frame to
 * its input unchanged. The stored attributes play no part in an append.
 */
#include "platform/media/AVAssetWriterInputPixelBufferAdaptor.h"

namespace phone {

std::shared_ptr<AVAssetWriterInputPixelBufferAdaptor>
AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
    const std::shared_ptr<AVAssetWriterInput>& input, const Dictionary& sourcePixelBufferAttributes) {
  if (!input) return nullptr;
  // The format key is optional. When present it must be a number with a known pixel size; zero
  // bytes per pixel marks an unsupported format.
  if (const Value* format = sourcePixelBufferAttributes.find(kCVPixelBufferPixelFormatTypeKey)) {
    if (!format->isNumber() || CVPixelFormatBytesPerPixel(static_cast<OSType>(format->integerValue())) == 0) {
      return nullptr;
    }
  }
  std::shared_ptr<AVAssetWriterInputPixelBufferAdaptor> adaptor(new AVAssetWriterInputPixelBufferAdaptor());
  adaptor->input_ = input;
  adaptor->attributes_ = sourcePixelBufferAttributes;
  return adaptor;
}

bool AVAssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const CVPixelBufferRef& pixelBuffer,
                                                             CMTime presentationTime) {
  return input_->appendPixelBuffer(pixelBuffer, presentationTime);
}

}  // namespace phone
