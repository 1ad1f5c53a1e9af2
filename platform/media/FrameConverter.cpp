#include "platform/media/FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VT_HAVE_X86_VECTORS 1
#endif

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace phone {

struct AreaTaps {
  std::vector<int> first;             // first source index of each destination index
  int taps = 0;                       // source indices each reads (zero weights pad the shorter ones)
  std::vector<std::uint32_t> weight;  // `taps` weights per destination index, summing to `one`
  // The weights two by two (the first in the low half, a zero past the last), (taps + 1) / 2 per index.
  std::vector<std::uint32_t> pairs;
};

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

// GCC builds these loops at O3 whatever the build type; clang has no such attribute (and vectorises
// them at the build's level).
#if defined(__clang__)
#define VT_OPTIMIZE_O3
#else
#define VT_OPTIMIZE_O3 gnu::optimize("O3")
#endif

// The body built twice, for AVX2 and for the baseline, chosen by a run-time check (not an indirect
// function: its resolver would run before a sanitizer's run time is up).
template <int R, int G, int B>
[[gnu::target("avx2"), VT_OPTIMIZE_O3]] void rgb32ToI420Avx2(const std::uint8_t* src, std::size_t stride,
                                                             int width, int height, AVFrame* frame) {
  rgb32ToI420Body<R, G, B>(src, stride, width, height, frame);
}

template <int R, int G, int B>
[[VT_OPTIMIZE_O3]] void rgb32ToI420Baseline(const std::uint8_t* src, std::size_t stride, int width,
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

// Area-average downscale of 32-bit pixels (any byte order: the four bytes are averaged alike), separable,
// in fixed point: each destination pixel is the mean of the source area it covers, so text keeps its
// weight and thin lines do not flicker as they would when sampling.

// Taps for `src` source pixels onto `dst` destination pixels (dst <= src): the share of each source pixel
// in the area a destination pixel covers, in fixed point summing to `one`.
AreaTaps areaTaps(int src, int dst, int one) {
  AreaTaps t;
  t.first.resize(dst);
  for (int d = 0; d < dst; ++d) {
    const double a = static_cast<double>(d) * src / dst, b = static_cast<double>(d + 1) * src / dst;
    const int first = static_cast<int>(std::floor(a));
    const int last = std::min(src - 1, static_cast<int>(std::ceil(b)) - 1);
    t.taps = std::max(t.taps, last - first + 1);
  }
  t.weight.assign(static_cast<std::size_t>(dst) * t.taps, 0);
  for (int d = 0; d < dst; ++d) {
    const double a = static_cast<double>(d) * src / dst, b = static_cast<double>(d + 1) * src / dst;
    // Shorter spans start earlier near the end, so every read stays inside the source.
    int first = std::min(static_cast<int>(std::floor(a)), src - t.taps);
    std::uint32_t* w = &t.weight[static_cast<std::size_t>(d) * t.taps];
    int sum = 0, biggest = 0;
    for (int i = 0; i < t.taps; ++i) {
      const double lo = std::max(a, static_cast<double>(first + i)), hi = std::min(b, first + i + 1.0);
      const double share = hi > lo ? (hi - lo) / (b - a) : 0;
      w[i] = static_cast<std::uint32_t>(std::lround(share * one));
      sum += static_cast<int>(w[i]);
      if (w[i] > w[biggest]) biggest = i;
    }
    w[biggest] = static_cast<std::uint32_t>(static_cast<int>(w[biggest]) + one - sum);
    t.first[d] = first;
  }
  const int pairs = (t.taps + 1) / 2;
  t.pairs.assign(static_cast<std::size_t>(dst) * pairs, 0);
  for (int d = 0; d < dst; ++d) {
    const std::uint32_t* w = &t.weight[static_cast<std::size_t>(d) * t.taps];
    for (int i = 0; i < t.taps; ++i)
      t.pairs[static_cast<std::size_t>(d) * pairs + i / 2] |= w[i] << (i % 2 ? 16 : 0);
  }
  return t;
}

// The scale of the two passes: rows first with 7-bit weights (a sum stays within 15 bits, so whole rows
// go 16 lanes at a time and the second pass can multiply-add pairs), then across with 14-bit weights.
constexpr int kAreaRowOne = 1 << 7, kAreaColumnOne = 1 << 14;
constexpr int kAreaShift = 21;
// Columns past a row's end that a pairwise read may touch (with a zero weight).
constexpr std::size_t kAreaColumnPadding = 8;

// The rows of one destination row into `col` (7-bit weights, sums of at most 255 * 128).
[[gnu::always_inline]] inline void areaRows(const std::uint8_t* src, std::size_t stride, int n,
                                            const AreaTaps& y, int d, std::uint16_t* __restrict col) {
  const std::uint32_t* wy = &y.weight[static_cast<std::size_t>(d) * y.taps];
  const std::uint8_t* __restrict row = src + static_cast<std::size_t>(y.first[d]) * stride;
  const std::uint16_t w0 = static_cast<std::uint16_t>(wy[0]);
  for (int i = 0; i < n; ++i) col[i] = static_cast<std::uint16_t>(w0 * row[i]);
  for (int k = 1; k < y.taps; ++k) {
    const std::uint16_t wk = static_cast<std::uint16_t>(wy[k]);
    if (!wk) continue;
    const std::uint8_t* __restrict r = row + static_cast<std::size_t>(k) * stride;
    for (int i = 0; i < n; ++i) col[i] = static_cast<std::uint16_t>(col[i] + wk * r[i]);
  }
}

// Destination rows [d0, d1), into `dst` from its first row: rows first, then across (14-bit weights).
template <int TX>
[[gnu::always_inline]] inline void areaScaleBody(const std::uint8_t* src, std::size_t stride, int sw,
                                                 const AreaTaps& x, const AreaTaps& y, int dw, int d0, int d1,
                                                 std::uint8_t* dst, std::uint16_t* __restrict col) {
  const int n = sw * 4;
  const int tx = TX > 0 ? TX : x.taps;
  for (int d = d0; d < d1; ++d) {
    areaRows(src, stride, n, y, d, col);
    std::uint8_t* out = dst + static_cast<std::size_t>(d - d0) * dw * 4;
    // The four bytes of a pixel as one vector of 32-bit lanes.
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    for (int e = 0; e < dw; ++e) {
      const std::uint16_t* p = col + 4 * x.first[e];
      const std::uint32_t* wx = &x.weight[static_cast<std::size_t>(e) * tx];
      constexpr std::uint32_t half = 1u << (kAreaShift - 1);
      Lanes c = {half, half, half, half};
      for (int j = 0; j < tx; ++j) {
        const Lanes v = {p[4 * j], p[4 * j + 1], p[4 * j + 2], p[4 * j + 3]};
        c += wx[j] * v;
      }
      c >>= kAreaShift;
      using Bytes = std::uint8_t __attribute__((vector_size(16)));
      const Bytes bytes = reinterpret_cast<Bytes>(c);
      using Four = std::uint8_t __attribute__((vector_size(4)));
      const Four packed = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12);
      std::memcpy(out + 4 * e, &packed, 4);
    }
  }
}

#if VT_HAVE_X86_VECTORS
// Across, two taps per multiply-add: a pixel's four 16-bit sums beside the next pixel's, interleaved
// channel by channel, times the pair of weights; two destination pixels at a time, one per 128-bit
// half. Reads up to kAreaColumnPadding columns past the row.
template <int PAIRS>
[[gnu::target("avx2"), VT_OPTIMIZE_O3]] void areaScaleAvx2(const std::uint8_t* src, std::size_t stride,
                                                           int sw, const AreaTaps& x, const AreaTaps& y,
                                                           int dw, int d0, int d1, std::uint8_t* dst,
                                                           std::uint16_t* col) {
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                              9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i half = _mm256_set1_epi32(1 << (kAreaShift - 1));
  const int* first = x.first.data();
  const std::uint32_t* pairs = x.pairs.data();
  auto taps = [&](int e, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + 4 * first[e] + 8 * k));
  };
  auto weights = [&](int e, int k) {
    return _mm_set1_epi32(static_cast<int>(pairs[static_cast<std::size_t>(e) * PAIRS + k]));
  };
  for (int d = d0; d < d1; ++d) {
    areaRows(src, stride, sw * 4, y, d, col);
    std::uint8_t* out = dst + static_cast<std::size_t>(d - d0) * dw * 4;
    int e = 0;
    for (; e + 1 < dw; e += 2) {
      __m256i c = half;
      for (int k = 0; k < PAIRS; ++k) {
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(taps(e, k)), taps(e + 1, k), 1);
        __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(weights(e, k)), weights(e + 1, k), 1);
        c = _mm256_add_epi32(c, _mm256_madd_epi16(_mm256_shuffle_epi8(v, interleave), w));
      }
      c = _mm256_srli_epi32(c, kAreaShift);
      c = _mm256_packus_epi16(_mm256_packus_epi32(c, c), c);
      const int a = _mm256_cvtsi256_si32(c), b = _mm256_extract_epi32(c, 4);
      std::memcpy(out + 4 * e, &a, 4);
      std::memcpy(out + 4 * e + 4, &b, 4);
    }
    for (; e < dw; ++e) {
      __m128i c = _mm256_castsi256_si128(half);
      for (int k = 0; k < PAIRS; ++k)
        c = _mm_add_epi32(c, _mm_madd_epi16(_mm_shuffle_epi8(taps(e, k), _mm256_castsi256_si128(interleave)),
                                            weights(e, k)));
      c = _mm_srli_epi32(c, kAreaShift);
      c = _mm_packus_epi16(_mm_packus_epi32(c, c), c);
      const int a = _mm_cvtsi128_si32(c);
      std::memcpy(out + 4 * e, &a, 4);
    }
  }
}
#endif

template <int TX>
[[VT_OPTIMIZE_O3]] void areaScaleBaseline(const std::uint8_t* src, std::size_t stride, int sw,
                                          const AreaTaps& x, const AreaTaps& y, int dw, int d0, int d1,
                                          std::uint8_t* dst, std::uint16_t* col) {
  areaScaleBody<TX>(src, stride, sw, x, y, dw, d0, d1, dst, col);
}

using AreaScaleFunction = void (*)(const std::uint8_t*, std::size_t, int, const AreaTaps&, const AreaTaps&,
                                   int, int, int, std::uint8_t*, std::uint16_t*);

// The body for the horizontal tap count (2 to 4 unrolled: the usual phone-to-video steps), for this CPU.
AreaScaleFunction areaScaleFor(int taps) {
#if VT_HAVE_X86_VECTORS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && taps >= 1 && taps <= 8) {
    switch ((taps + 1) / 2) {
      case 1:
        return areaScaleAvx2<1>;
      case 2:
        return areaScaleAvx2<2>;
      case 3:
        return areaScaleAvx2<3>;
      default:
        return areaScaleAvx2<4>;
    }
  }
#endif
  switch (taps) {
    case 2:
      return areaScaleBaseline<2>;
    case 3:
      return areaScaleBaseline<3>;
    case 4:
      return areaScaleBaseline<4>;
    default:
      return areaScaleBaseline<0>;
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

bool FrameConverter::convertByArea(const CVPixelBuffer& buffer, const Placement& at, AVFrame* frame) {
  const OSType format = buffer.pixelFormatType();
  if (format != kCVPixelFormatType_32BGRA && format != kCVPixelFormatType_32ARGB &&
      format != kCVPixelFormatType_32RGBA && format != kCVPixelFormatType_32ABGR)
    return false;
  const int sw = static_cast<int>(buffer.width()), sh = static_cast<int>(buffer.height());
  // Downscales only, by at most 8 in each direction; larger steps and upscales take the general scaler.
  if (at.width > sw || at.height > sh || sw > 8 * at.width || sh > 8 * at.height || at.width < 2 ||
      at.height < 2)
    return false;
  if (areaKey_[0] != sw || areaKey_[1] != sh || areaKey_[2] != at.width || areaKey_[3] != at.height) {
    areaX_ = std::make_unique<AreaTaps>(areaTaps(sw, at.width, kAreaColumnOne));
    areaY_ = std::make_unique<AreaTaps>(areaTaps(sh, at.height, kAreaRowOne));
    areaKey_[0] = sw;
    areaKey_[1] = sh;
    areaKey_[2] = at.width;
    areaKey_[3] = at.height;
  }
  const std::size_t n = static_cast<std::size_t>(at.width) * 4;
  // A band of rows at a time, scaled and converted while it is in the cache (the sizes are even).
  constexpr int kBand = 16;
  scaled_.resize(n * kBand);
  // Reads past the row meet zero weights.
  areaColumns_.resize(static_cast<std::size_t>(sw) * 4 + kAreaColumnPadding, 0);
  const AreaScaleFunction scale = areaScaleFor(areaX_->taps);
  using Convert = void (*)(const std::uint8_t*, std::size_t, int, int, AVFrame*);
  Convert convert = rgb32ToI420<3, 2, 1>;
  if (format == kCVPixelFormatType_32BGRA) convert = rgb32ToI420<2, 1, 0>;
  if (format == kCVPixelFormatType_32ARGB) convert = rgb32ToI420<1, 2, 3>;
  if (format == kCVPixelFormatType_32RGBA) convert = rgb32ToI420<0, 1, 2>;
  bool covers = at.x == 0 && at.y == 0 && at.width == width_ && at.height == height_;
  if (!covers) fillBlack(frame);
  for (int d0 = 0; d0 < at.height; d0 += kBand) {
    const int d1 = std::min(at.height, d0 + kBand);
    scale(buffer.pixelsForReading(), buffer.bytesPerRow(), sw, *areaX_, *areaY_, at.width, d0, d1,
          scaled_.data(), areaColumns_.data());
    // The scaled rows go through the same-size route into their place in the frame.
    AVFrame part = *frame;
    part.width = at.width;
    part.height = d1 - d0;
    const int y = at.y + d0;
    part.data[0] = frame->data[0] + y * frame->linesize[0] + at.x;
    part.data[1] = frame->data[1] + (y / 2) * frame->linesize[1] + at.x / 2;
    part.data[2] = frame->data[2] + (y / 2) * frame->linesize[2] + at.x / 2;
    convert(scaled_.data(), n, at.width, d1 - d0, &part);
  }
  return true;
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
  if (convertByArea(buffer, at, frame)) return true;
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
