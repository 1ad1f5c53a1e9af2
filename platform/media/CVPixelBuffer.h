#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

using OSType = std::uint32_t;
using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;

// Four-character pixel format code, first character in the highest byte: FourCC("BGRA").
constexpr OSType FourCC(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

// Pixel formats the buffers and the video writer understand. Names give the byte order in memory.
inline constexpr OSType kCVPixelFormatType_24RGB = 24;
inline constexpr OSType kCVPixelFormatType_32ARGB = 32;
inline constexpr OSType kCVPixelFormatType_32BGRA = FourCC("BGRA");
inline constexpr OSType kCVPixelFormatType_32RGBA = FourCC("RGBA");
inline constexpr OSType kCVPixelFormatType_32ABGR = FourCC("ABGR");
// Four 32-bit floats per pixel, red first, 0..1 (larger values saturate).
inline constexpr OSType kCVPixelFormatType_128RGBAFloat = FourCC("RGfA");

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnUnlockMismatch = -6690;

inline constexpr CVOptionFlags kCVPixelBufferLock_ReadOnly = 1;

// Attribute keys; buffers accept them and, being plain memory, need none of them.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";
inline constexpr const char* kCVPixelBufferCGImageCompatibilityKey = "CGImageCompatibility";
inline constexpr const char* kCVPixelBufferCGBitmapContextCompatibilityKey = "CGBitmapContextCompatibility";

// Bytes of one pixel of a supported format; 0 for any other code.
std::size_t CVPixelFormatBytesPerPixel(OSType pixelFormat);

// Called once with the wrapped base address when the last reference to the buffer goes away.
using CVPixelBufferReleaseBytesCallback = std::function<void(void* baseAddress)>;

// A rectangle of pixels in one plane, either its own memory or wrapped caller memory. Reference counted
// through shared_ptr: releasing is dropping the reference. The base address is only handed out while the
// buffer is locked, so that every reader and writer brackets its access.
class CVPixelBuffer : public Object {
  VT_RUNTIME_CLASS(CVPixelBuffer, Object)

 public:
  ~CVPixelBuffer() override;

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  OSType pixelFormatType() const { return format_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::size_t dataSize() const { return bytesPerRow_ * height_; }
  bool isLocked() const { return lockCount_.load() > 0; }

  CVReturn lockBaseAddress(CVOptionFlags flags);
  CVReturn unlockBaseAddress(CVOptionFlags flags);
  // Null unless locked.
  void* baseAddress() const { return isLocked() ? base_ : nullptr; }
  // The pixels regardless of the lock, for the platform's own readers that hold a reference.
  const std::uint8_t* pixelsForReading() const { return static_cast<const std::uint8_t*>(base_); }

  std::string description() const override;

 private:
  friend CVReturn CVPixelBufferCreate(std::size_t, std::size_t, OSType, const Dictionary*,
                                      std::shared_ptr<CVPixelBuffer>*);
  friend CVReturn CVPixelBufferCreateWithBytes(std::size_t, std::size_t, OSType, void*, std::size_t,
                                               CVPixelBufferReleaseBytesCallback, const Dictionary*,
                                               std::shared_ptr<CVPixelBuffer>*);
  CVPixelBuffer() = default;

  std::size_t width_ = 0;
  std::size_t height_ = 0;
  OSType format_ = 0;
  std::size_t bytesPerRow_ = 0;
  void* base_ = nullptr;
  bool ownsMemory_ = false;
  CVPixelBufferReleaseBytesCallback release_;
  std::atomic<int> lockCount_{0};
};

using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;

// A new zero-filled buffer; rows are padded to 64 bytes. Fails with kCVReturnInvalidSize for a zero or huge
// size and kCVReturnInvalidPixelFormat for an unknown format.
CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType pixelFormat,
                             const Dictionary* attributes, CVPixelBufferRef* pixelBufferOut);
// Wraps the caller's bytes without copying. bytesPerRow must hold a row of the format (width x 3 for
// 24RGB, width x 16 for 128RGBAFloat, width x 4 for the others). The callback, when given, runs when the
// buffer is destroyed; on failure it is not called and the bytes stay the caller's.
CVReturn CVPixelBufferCreateWithBytes(std::size_t width, std::size_t height, OSType pixelFormat,
                                      void* baseAddress, std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback,
                                      const Dictionary* attributes, CVPixelBufferRef* pixelBufferOut);

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVOptionFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVOptionFlags flags);
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer);
std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer);
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer);
inline CVPixelBufferRef CVPixelBufferRetain(const CVPixelBufferRef& buffer) {
  return buffer;
}
// Drops this reference and clears it.
inline void CVPixelBufferRelease(CVPixelBufferRef& buffer) {
  buffer.reset();
}

}  // namespace phone
