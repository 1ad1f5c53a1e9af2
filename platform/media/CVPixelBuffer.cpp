/*
 * Creates pixel buffers, either over zeroed memory they own or around a caller's bytes, and
 * destroys them accordingly. Both creators run the same geometry check before any size arithmetic,
 * fill in the object and publish it only when complete. Locking is a plain counter that decides
 * whether the base address is handed out. The free functions forward to the object and turn a null
 * reference into an error code, null or 0.
 */
#include "platform/media/CVPixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace phone {

namespace {

constexpr std::size_t kMaxDimension = 32768;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
constexpr std::size_t kRowAlignment = 64;

CVReturn checkGeometry(std::size_t width, std::size_t height, OSType format) {
  std::size_t bpp = CVPixelFormatBytesPerPixel(format);
  // The format is judged first, so an unknown code is reported as such even when the size is bad
  // too.
  if (bpp == 0) return kCVReturnInvalidPixelFormat;
  // The caps also bound later products: 32768 pixels of 16 bytes times 32768 rows is 2^34, which
  // fits a 64-bit size.
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return kCVReturnInvalidSize;
  return kCVReturnSuccess;
}

}  // namespace

std::size_t CVPixelFormatBytesPerPixel(OSType pixelFormat) {
  switch (pixelFormat) {
    case kCVPixelFormatType_24RGB:
      return 3;
    case kCVPixelFormatType_32ARGB:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_32ABGR:
      return 4;
    case kCVPixelFormatType_128RGBAFloat:
      return 16;
    default:
      return 0;
  }
}

CVPixelBuffer::~CVPixelBuffer() {
  // Owned memory came from calloc, so free matches it. Wrapped memory goes to the callback, which
  // may be empty; calling an empty std::function would throw.
  if (ownsMemory_) {
    std::free(base_);
  } else if (release_) {
    release_(base_);
  }
}

// Locks nest and do not exclude each other: this only raises the count, and the flags are ignored.
CVReturn CVPixelBuffer::lockBaseAddress(CVOptionFlags) {
  lockCount_.fetch_add(1);
  return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlockBaseAddress(CVOptionFlags) {
  int count = lockCount_.load();
  // The count is lowered only while positive, so an extra unlock cannot drive it below zero. A
  // failed exchange reloads count and retries; a successful one leaves the old value there, which
  // is why a positive count means success.
  while (count > 0 && !lockCount_.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? kCVReturnSuccess : kCVReturnUnlockMismatch;
}

std::string CVPixelBuffer::description() const {
  return "<CVPixelBuffer " + pointerText() + " width=" + std::to_string(width_) +
         " height=" + std::to_string(height_) + " bytesPerRow=" + std::to_string(bytesPerRow_) + ">";
}

CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType pixelFormat, const Dictionary*,
                             CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (CVReturn r = checkGeometry(width, height, pixelFormat); r != kCVReturnSuccess) return r;
  std::size_t row = width * CVPixelFormatBytesPerPixel(pixelFormat);
  // Rounds up to the next multiple of 64: 100 BGRA pixels take 400 bytes, and 463 / 64 * 64 gives
  // 448.
  row = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  if (row * height > kMaxBytes) return kCVReturnInvalidSize;
  void* memory = std::calloc(height, row);
  if (!memory) return kCVReturnAllocationFailed;
  std::shared_ptr<CVPixelBuffer> buffer(new (std::nothrow) CVPixelBuffer());
  // Nothing owns the memory yet, so it has to be freed here.
  if (!buffer) {
    std::free(memory);
    return kCVReturnAllocationFailed;
  }
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = pixelFormat;
  buffer->bytesPerRow_ = row;
  buffer->base_ = memory;
  buffer->ownsMemory_ = true;
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferCreateWithBytes(std::size_t width, std::size_t height, OSType pixelFormat,
                                      void* baseAddress, std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback, const Dictionary*,
                                      CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (!baseAddress) return kCVReturnInvalidArgument;
  if (CVReturn r = checkGeometry(width, height, pixelFormat); r != kCVReturnSuccess) return r;
  // A row shorter than its pixels would make every reader run past the caller's memory.
  if (bytesPerRow < width * CVPixelFormatBytesPerPixel(pixelFormat)) return kCVReturnInvalidArgument;
  // Dividing avoids the overflow that multiplying an arbitrary caller stride could cause; height
  // is nonzero after the geometry check.
  if (bytesPerRow > kMaxBytes / height) return kCVReturnInvalidSize;
  std::shared_ptr<CVPixelBuffer> buffer(new (std::nothrow) CVPixelBuffer());
  if (!buffer) return kCVReturnAllocationFailed;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = pixelFormat;
  buffer->bytesPerRow_ = bytesPerRow;
  buffer->base_ = baseAddress;
  // The callback is stored after the last failing check, and ownsMemory_ stays false so that the
  // destructor uses it.
  buffer->release_ = std::move(releaseCallback);
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVOptionFlags flags) {
  return buffer ? buffer->lockBaseAddress(flags) : kCVReturnInvalidArgument;
}

CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVOptionFlags flags) {
  return buffer ? buffer->unlockBaseAddress(flags) : kCVReturnInvalidArgument;
}

void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer) {
  return buffer ? buffer->baseAddress() : nullptr;
}

std::size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer) {
  return buffer ? buffer->bytesPerRow() : 0;
}

std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer) {
  return buffer ? buffer->width() : 0;
}

std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer) {
  return buffer ? buffer->height() : 0;
}

OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer) {
  return buffer ? buffer->pixelFormatType() : 0;
}

}  // namespace phone
