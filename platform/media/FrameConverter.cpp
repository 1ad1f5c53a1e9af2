#include "platform/media/FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace phone {

namespace {

AVPixelFormat sourceFormat(OSType format) {
  switch (format) {
    case kCVPixelFormatType_32BGRA:
      return AV_PIX_FMT_BGRA;
    case kCVPixelFormatType_32ARGB:
      return AV_PIX_FMT_ARGB;
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_128RGBAFloat:  // converted to 8-bit RGBA first
      return AV_PIX_FMT_RGBA;
    case kCVPixelFormatType_32ABGR:
      return AV_PIX_FMT_ABGR;
    case kCVPixelFormatType_24RGB:
      return AV_PIX_FMT_RGB24;
    default:
      return AV_PIX_FMT_NONE;
  }
}

int evenDown(int v) {
  return v & ~1;
}

// BT.709 limited range in fixed point. Luma uses 8-bit weights so the sums fit 16-bit lanes (twice the
// pixels per vector instruction); chroma, a quarter of the samples, uses 14 bits.
constexpr int kLumaR = 47, kLumaG = 157, kLumaB = 16, kLumaOffset = (16 << 8) + 128;
constexpr int kShift = 14;
constexpr int coefficient(double c) {
  return static_cast<int>(c * (1 << kShift) + (c < 0 ? -0.5 : 0.5));
}
constexpr double kChromaRange = 224.0 / 255;
constexpr int kCbR = coefficient(-0.2126 / 1.8556 * kChromaRange);
constexpr int kCbG = coefficient(-0.7152 / 1.8556 * kChromaRange);
constexpr int kCbB = coefficient(0.5 * kChromaRange);
constexpr int kCrR = coefficient(0.5 * kChromaRange);
constexpr int kCrG = coefficient(-0.7152 / 1.5748 * kChromaRange);
constexpr int kCrB = coefficient(-0.0722 / 1.5748 * kChromaRange);
constexpr int kChromaOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

// Same-size 32-bit RGB to 4:2:0, the route of nearly every frame: about three times faster than the
// general scaler, which has no direct route for these formats. R, G, B are byte offsets within a pixel.
template <int R, int G, int B>
[[gnu::always_inline]] inline void rgb32ToI420Body(const std::uint8_t* src, std::size_t stride, int width,
                                                   int height, AVFrame* frame) {
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* a = src + y * stride;
    const std::uint8_t* b = a + stride;
    std::uint8_t* lumaA = frame->data[0] + y * frame->linesize[0];
    std::uint8_t* lumaB = lumaA + frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = a + 4 * x;
      const std::uint8_t* q = b + 4 * x;
      lumaA[x] = static_cast<std::uint8_t>(
          static_cast<std::uint16_t>(kLumaR * p[R] + kLumaG * p[G] + kLumaB * p[B] + kLumaOffset) >> 8);
      lumaB[x] = static_cast<std::uint8_t>(
          static_cast<std::uint16_t>(kLumaR * q[R] + kLumaG * q[G] + kLumaB * q[B] + kLumaOffset) >> 8);
    }
    std::uint8_t* cb = frame->data[1] + (y / 2) * frame->linesize[1];
    std::uint8_t* cr = frame->data[2] + (y / 2) * frame->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      const std::uint8_t* p = a + 8 * x;
      const std::uint8_t* q = b + 8 * x;
      int r = p[R] + p[R + 4] + q[R] + q[R + 4];
      int g = p[G] + p[G + 4] + q[G] + q[G + 4];
      int bl = p[B] + p[B + 4] + q[B] + q[B + 4];
      cb[x] = static_cast<std::uint8_t>((kCbR * r + kCbG * g + kCbB * bl + kChromaOffset) >> (kShift + 2));
      cr[x] = static_cast<std::uint8_t>((kCrR * r + kCrG * g + kCrB * bl + kChromaOffset) >> (kShift + 2));
    }
  }
}

// The body built twice, for AVX2 and for the baseline, chosen by a run-time check (not an indirect
// function: its resolver would run before a sanitizer's run time is up).
template <int R, int G, int B>
[[gnu::target("avx2"), gnu::optimize("O3")]] void rgb32ToI420Avx2(const std::uint8_t* src, std::size_t stride,
                                                                  int width, int height, AVFrame* frame) {
  rgb32ToI420Body<R, G, B>(src, stride, width, height, frame);
}

template <int R, int G, int B>
[[gnu::optimize("O3")]] void rgb32ToI420Baseline(const std::uint8_t* src, std::size_t stride, int width,
                                                 int height, AVFrame* frame) {
  rgb32ToI420Body<R, G, B>(src, stride, width, height, frame);
}

template <int R, int G, int B>
void rgb32ToI420(const std::uint8_t* src, std::size_t stride, int width, int height, AVFrame* frame) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? rgb32ToI420Avx2<R, G, B> : rgb32ToI420Baseline<R, G, B>)(src, stride, width, height, frame);
}

// The direct route for a buffer of the video's own (even) size in a 32-bit format; false otherwise.
bool convertDirect(const CVPixelBuffer& buffer, AVFrame* frame) {
  if (static_cast<int>(buffer.width()) != frame->width ||
      static_cast<int>(buffer.height()) != frame->height) {
    return false;
  }
  const std::uint8_t* src = buffer.pixelsForReading();
  std::size_t stride = buffer.bytesPerRow();
  int w = frame->width, h = frame->height;
  switch (buffer.pixelFormatType()) {
    case kCVPixelFormatType_32BGRA:
      rgb32ToI420<2, 1, 0>(src, stride, w, h, frame);
      return true;
    case kCVPixelFormatType_32ARGB:
      rgb32ToI420<1, 2, 3>(src, stride, w, h, frame);
      return true;
    case kCVPixelFormatType_32RGBA:
      rgb32ToI420<0, 1, 2>(src, stride, w, h, frame);
      return true;
    case kCVPixelFormatType_32ABGR:
      rgb32ToI420<3, 2, 1>(src, stride, w, h, frame);
      return true;
    default:
      return false;
  }
}

void fillBlack(AVFrame* frame) {
  for (int y = 0; y < frame->height; ++y)
    std::memset(frame->data[0] + y * frame->linesize[0], 16, frame->width);
  int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < ch; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128, cw);
  }
}

}  // namespace

FrameConverter::FrameConverter(int width, int height, AVVideoSettings::ScalingMode mode)
    : width_(width), height_(height), mode_(mode) {}

FrameConverter::~FrameConverter() {
  sws_freeContext(sws_);
}

FrameConverter::Placement FrameConverter::place(int srcWidth, int srcHeight) const {
  if (mode_ == AVVideoSettings::ScalingMode::Resize || (srcWidth == width_ && srcHeight == height_)) {
    return Placement{0, 0, width_, height_};
  }
  double scale = std::min(static_cast<double>(width_) / srcWidth, static_cast<double>(height_) / srcHeight);
  // Even sizes and offsets keep the chroma planes aligned with the luma.
  int w = std::clamp(evenDown(static_cast<int>(std::lround(srcWidth * scale))), 2, width_);
  int h = std::clamp(evenDown(static_cast<int>(std::lround(srcHeight * scale))), 2, height_);
  // A frame within 2% of the video's shape fills it: a slight stretch shows less than thin black bars
  // (the video's size is the window's rounded up to a multiple of 16).
  if (width_ - w <= std::max(2, width_ / 50)) w = width_;
  if (height_ - h <= std::max(2, height_ / 50)) h = height_;
  return Placement{evenDown((width_ - w) / 2), evenDown((height_ - h) / 2), w, h};
}

const std::uint8_t* FrameConverter::floatRowsAsRGBA(const CVPixelBuffer& buffer, int* stride) {
  std::size_t w = buffer.width(), h = buffer.height();
  scratch_.resize(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = buffer.pixelsForReading() + y * buffer.bytesPerRow();
    for (std::size_t i = 0; i < w * 4; ++i) {
      float f;
      std::memcpy(&f, row + i * 4, sizeof f);
      float c = std::isnan(f) ? 0.f : std::clamp(f, 0.f, 1.f);
      scratch_[y * w * 4 + i] = static_cast<std::uint8_t>(std::lround(c * 255.f));
    }
  }
  *stride = static_cast<int>(w * 4);
  return scratch_.data();
}

bool FrameConverter::convert(const CVPixelBuffer& buffer, AVFrame* frame, std::string* why) {
  AVPixelFormat src = sourceFormat(buffer.pixelFormatType());
  if (src == AV_PIX_FMT_NONE) {
    *why = "unsupported pixel format";
    return false;
  }
  if (convertDirect(buffer, frame)) return true;
  int sw = static_cast<int>(buffer.width()), sh = static_cast<int>(buffer.height());
  Placement at = place(sw, sh);
  int key[4] = {sw, sh, static_cast<int>(buffer.pixelFormatType()), at.width};
  if (!sws_ || !std::equal(key, key + 4, swsKey_) || swsDestHeight_ != at.height) {
    sws_freeContext(sws_);
    // Bicubic: sharper text than bilinear when a frame has to be scaled, at about the same cost.
    sws_ = sws_getContext(sw, sh, src, at.width, at.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                          nullptr);
    if (!sws_) {
      *why = "cannot scale the frame";
      std::fill(swsKey_, swsKey_ + 4, 0);
      return false;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    std::copy(key, key + 4, swsKey_);
    swsDestHeight_ = at.height;
  }
  const std::uint8_t* pixels = buffer.pixelsForReading();
  int stride = static_cast<int>(buffer.bytesPerRow());
  if (buffer.pixelFormatType() == kCVPixelFormatType_128RGBAFloat) pixels = floatRowsAsRGBA(buffer, &stride);

  bool covers = at.x == 0 && at.y == 0 && at.width == width_ && at.height == height_;
  if (!covers) fillBlack(frame);
  std::uint8_t* dst[4] = {frame->data[0] + at.y * frame->linesize[0] + at.x,
                          frame->data[1] + (at.y / 2) * frame->linesize[1] + at.x / 2,
                          frame->data[2] + (at.y / 2) * frame->linesize[2] + at.x / 2, nullptr};
  const std::uint8_t* srcPlanes[4] = {pixels, nullptr, nullptr, nullptr};
  int srcStrides[4] = {stride, 0, 0, 0};
  sws_scale(sws_, srcPlanes, srcStrides, 0, sh, dst, frame->linesize);
  return true;
}

}  // namespace phone
