#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// Keys and values of a video input's output settings dictionary.
inline constexpr const char* AVVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* AVVideoCodecTypeH264 = "avc1";
inline constexpr const char* AVVideoCodecH264 = "avc1";  // the older name of the same codec
inline constexpr const char* AVVideoWidthKey = "AVVideoWidthKey";
inline constexpr const char* AVVideoHeightKey = "AVVideoHeightKey";
inline constexpr const char* AVVideoScalingModeKey = "AVVideoScalingModeKey";
inline constexpr const char* AVVideoScalingModeResizeAspect = "AVVideoScalingModeResizeAspect";
inline constexpr const char* AVVideoScalingModeResize = "AVVideoScalingModeResize";
inline constexpr const char* AVVideoCompressionPropertiesKey = "AVVideoCompressionPropertiesKey";
// Inside the compression properties:
inline constexpr const char* AVVideoAverageBitRateKey = "AVVideoAverageBitRateKey";
inline constexpr const char* AVVideoMaxKeyFrameIntervalKey = "AVVideoMaxKeyFrameIntervalKey";
inline constexpr const char* AVVideoMaxKeyFrameIntervalDurationKey = "AVVideoMaxKeyFrameIntervalDurationKey";
inline constexpr const char* AVVideoExpectedSourceFrameRateKey = "AVVideoExpectedSourceFrameRateKey";
inline constexpr const char* AVVideoQualityKey = "AVVideoQualityKey";

// The typed form of the output settings, with the encoder choices made for recording a phone screen from
// inside a host application: little CPU per frame, flat screen content, short segments.
struct AVVideoSettings {
  enum class ScalingMode {
    ResizeAspect,  // frames of another size are scaled to fit, centred, with black bars
    Resize,        // frames of another size are stretched to fill
  };

  std::string codec = AVVideoCodecTypeH264;
  // Pixels; 4:2:0 chroma needs both even.
  int width = 0;
  int height = 0;
  ScalingMode scalingMode = ScalingMode::ResizeAspect;
  // Bits per second; 0 means none given: quality-based rate control (constant rate factor 23).
  double averageBitRate = 0;
  // Longest distance between key frames in frames; 0 means no frame limit.
  int maxKeyFrameInterval = 0;
  // Longest distance between key frames in seconds of presentation time, so that any point of a segment
  // is reached quickly. Counted once at least kMinFramesBetweenTimedKeyFrames frames have passed since the
  // last key frame: a static screen repeated every few seconds stays a chain of nearly free predicted
  // frames (a key frame per repeat made such a segment about four times larger), and seeking over a few
  // frames costs nothing anyway.
  double maxKeyFrameIntervalDuration = 4.0;
  static constexpr int kMinFramesBetweenTimedKeyFrames = 20;
  // A hint for rate control before real frame times are known; frames keep their own times.
  double expectedSourceFrameRate = 10.0;
  // 0 (least) to 1 (best): how fine the encoder may go when the bit rate leaves room. Flat drawn content
  // such as wireframes looks the same at a coarser floor and costs far fewer bytes.
  double quality = 1.0;

  // Encoder tuning, not part of the dictionary form.
  std::string preset = "superfast";
  std::string tune = "zerolatency";
  // Encoder threads (slices). One: a second thread buys little wall time at these sizes and costs CPU, and
  // the host's own threads keep the other cores.
  int threads = 1;

  // Reads the dictionary form. Unknown keys are ignored; a missing or malformed required key gives none
  // with the reason in `why`.
  static std::optional<AVVideoSettings> fromDictionary(const Dictionary& settings,
                                                       std::string* why = nullptr);
  // The dictionary form (compression properties only when a bit rate is set or an interval differs).
  Dictionary dictionary() const;
};

}  // namespace phone
