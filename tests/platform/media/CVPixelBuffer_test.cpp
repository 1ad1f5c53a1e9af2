/*
 * Checks the life of a pixel buffer, whether it owns zeroed storage or wraps the caller's bytes.
 * Creation reports a status and hands the buffer back through its last argument, which is null
 * after a refusal. Pixels are reached between lock and unlock, and references are counted, so
 * wrapped bytes go back to their owner through the callback at the last release.
 */
#include "platform/media/CVPixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace phone {
namespace {

TEST(CVPixelBuffer, CreateGivesZeroedAlignedRowsBehindTheLock) {
  CVPixelBufferRef buffer;
  ASSERT_EQ(CVPixelBufferCreate(221, 480, kCVPixelFormatType_32ARGB, nullptr, &buffer), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetWidth(buffer), 221u);
  EXPECT_EQ(CVPixelBufferGetHeight(buffer), 480u);
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_32ARGB);
  // 221 pixels take 884 bytes and the next multiple of 64 is 896, so rows carry padding; code
  // walking the rows must step by this value, not by width x 4.
  std::size_t bpr = CVPixelBufferGetBytesPerRow(buffer);
  EXPECT_GE(bpr, 221u * 4);
  EXPECT_EQ(bpr % 64, 0u);
  // No address without the lock, so every access is bracketed.
  EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
  ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
  auto* bytes = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  ASSERT_NE(bytes, nullptr);
  std::vector<std::uint8_t> zero(bpr * 480, 0);
  // The zero check covers the padding too, and has to come before the fill below.
  EXPECT_EQ(std::memcmp(bytes, zero.data(), zero.size()), 0);
  std::memset(bytes, 0xff, bpr * 480);  // the whole padded extent is ours
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
  // The single lock is already undone, so a further unlock is reported as a mismatch.
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnUnlockMismatch);
  CVPixelBufferRelease(buffer);
  // Release also clears the caller's variable, which leaves no stale handle behind.
  EXPECT_EQ(buffer, nullptr);
}

TEST(CVPixelBuffer, CreateRefusesBadSizesAndFormats) {
  struct Case {
    std::size_t w, h;
    OSType format;
    CVReturn expected;
  } cases[] = {
      {0, 10, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
      {10, 0, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
      {100000, 10, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
      {30000, 30000, kCVPixelFormatType_128RGBAFloat, kCVReturnInvalidSize},
      {10, 10, FourCC("420v"), kCVReturnInvalidPixelFormat},
  };
  // The 100000 x 10 case needs only 4 MB, so it is refused for its width and not its total; 30000
  // x 30000 at 16 bytes a pixel would need 14.4 billion bytes.
  for (const Case& c : cases) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(c.w, c.h, c.format, nullptr, &buffer), c.expected) << c.w << "x" << c.h;
    EXPECT_EQ(buffer, nullptr);
  }
  // Without somewhere to put the result, creation fails with an argument error even though size
  // and format are good.
  EXPECT_EQ(CVPixelBufferCreate(10, 10, kCVPixelFormatType_32BGRA, nullptr, nullptr),
            kCVReturnInvalidArgument);
}

TEST(CVPixelBuffer, WrapsBytesWithoutCopyAndReleasesOnce) {
  std::vector<std::uint8_t> bytes(16 * 8 * 4, 7);
  int released = 0;
  void* releasedAddress = nullptr;
  CVPixelBufferRef buffer;
  // The callback captures locals by reference, so the last release must happen before this test
  // returns.
  ASSERT_EQ(CVPixelBufferCreateWithBytes(
                16, 8, kCVPixelFormatType_32BGRA, bytes.data(), 16 * 4,
                [&](void* base) {
                  ++released;
                  releasedAddress = base;
                },
                nullptr, &buffer),
            kCVReturnSuccess);
  // Retaining adds a second reference to the same buffer, so two releases are needed before the
  // callback runs.
  CVPixelBufferRef second = CVPixelBufferRetain(buffer);
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  // The same address as the vector's data shows that nothing was copied, and the row size stays
  // the caller's 64.
  EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), bytes.data());
  EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer), 64u);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(released, 0);  // still referenced
  CVPixelBufferRelease(second);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(releasedAddress, bytes.data());
}

// Rows must hold their pixels: width x 3 for 24RGB, x 16 for 128RGBAFloat, x 4 for the rest.
TEST(CVPixelBuffer, WrapChecksBytesPerRowForTheFormat) {
  // 640 bytes hold four rows at 160 bytes each, the largest row size below, so every accepted wrap
  // stays inside the vector.
  std::vector<std::uint8_t> bytes(10 * 16 * 4);
  struct Case {
    OSType format;
    std::size_t bytesPerRow;
    CVReturn expected;
  } cases[] = {
      {kCVPixelFormatType_24RGB, 30, kCVReturnSuccess},
      {kCVPixelFormatType_24RGB, 29, kCVReturnInvalidArgument},
      {kCVPixelFormatType_128RGBAFloat, 160, kCVReturnSuccess},
      {kCVPixelFormatType_128RGBAFloat, 40, kCVReturnInvalidArgument},
      {kCVPixelFormatType_32BGRA, 40, kCVReturnSuccess},
      {kCVPixelFormatType_32ARGB, 39, kCVReturnInvalidArgument},
      {kCVPixelFormatType_32BGRA, 160, kCVReturnSuccess},  // padded rows are fine
      {FourCC("y420"), 40, kCVReturnInvalidPixelFormat},
  };
  // With 10 pixels a row the minimums are 30, 40 and 160 bytes; the refused 29 and 39 sit one byte
  // under theirs, and 40 would do for four-byte pixels but not for the float format.
  for (const Case& c : cases) {
    bool called = false;
    CVPixelBufferRef buffer;
    CVReturn r = CVPixelBufferCreateWithBytes(
        10, 4, c.format, bytes.data(), c.bytesPerRow, [&](void*) { called = true; }, nullptr, &buffer);
    EXPECT_EQ(r, c.expected) << c.format << " " << c.bytesPerRow;
    if (r != kCVReturnSuccess) {
      // On failure the bytes stay the caller's.
      EXPECT_EQ(buffer, nullptr);
      EXPECT_FALSE(called);
    }
  }
  CVPixelBufferRef buffer;
  // Size, format and the 40-byte rows are all valid here, which leaves the null address as the
  // reason for the refusal.
  EXPECT_EQ(
      CVPixelBufferCreateWithBytes(10, 4, kCVPixelFormatType_32BGRA, nullptr, 40, nullptr, nullptr, &buffer),
      kCVReturnInvalidArgument);
}

}  // namespace
}  // namespace phone
