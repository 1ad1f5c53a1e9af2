#pragma once

// Internal to the media library: FFmpeg types appear here and nowhere public.

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/media/AVVideoSettings.h"
#include "platform/media/CVPixelBuffer.h"

namespace phone {

struct AreaTaps;

// Turns pixel buffers of any supported format and size into 4:2:0 frames of the video's size (BT.709,
// limited range), scaling to fit or to fill. Keeps its scaler between frames of the same geometry.
class FrameConverter {
 public:
  FrameConverter(int width, int height, AVVideoSettings::ScalingMode mode);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Fills `frame` (already allocated at the video's size, YUV420P). False with `why` when the buffer's
  // format is not supported or the scaler cannot be made.
  bool convert(const CVPixelBuffer& buffer, AVFrame* frame, std::string* why);

 private:
  struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Placement place(int srcWidth, int srcHeight) const;
  const std::uint8_t* floatRowsAsRGBA(const CVPixelBuffer& buffer, int* stride);
  // The route for 32-bit frames larger than their place: an area-average downscale, then the same-size
  // conversion. False when it does not apply.
  bool convertByArea(const CVPixelBuffer& buffer, const Placement& at, AVFrame* frame);

  int width_;
  int height_;
  AVVideoSettings::ScalingMode mode_;
  SwsContext* sws_ = nullptr;
  int swsKey_[4] = {0, 0, 0, -1};  // source width, height, format, destination width
  int swsDestHeight_ = 0;
  std::vector<std::uint8_t> scratch_;
  int areaKey_[4] = {0, 0, 0, 0};  // source width, height, placed width, height
  std::unique_ptr<AreaTaps> areaX_, areaY_;
  std::vector<std::uint8_t> scaled_;
  std::vector<std::uint16_t> areaColumns_;
};

}  // namespace phone
