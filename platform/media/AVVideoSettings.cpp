/*
 * Converts output settings between their dictionary and typed forms. Reading starts from the
 * struct's defaults, overwrites them key by key and stops at the first bad value, leaving its
 * reason in the caller's string. Writing goes the other way and leaves out optional values that
 * equal their defaults, so reading the result restores them.
 */
#include "platform/media/AVVideoSettings.h"

#include <cmath>

namespace phone {

namespace {

// Returns false so that a check can record its reason and fail in one statement. The reason is
// dropped when the caller passed no string.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// A positive integer setting; numbers only (a string is not a size).
bool readDimension(const Dictionary& d, const char* key, int* out, std::string* why) {
  const Value& v = d.get(key);
  // A boolean is refused explicitly, so true cannot pass as a size of 1.
  if (!v.isNumber() || v.isBoolean()) return fail(why, std::string(key) + " must be a number");
  double x = v.doubleValue();
  // The range is checked before the cast to int, which drops any fraction: 224.9 becomes 224,
  // while 0.5 is refused.
  if (!std::isfinite(x) || x < 1 || x > 16384) return fail(why, std::string(key) + " is out of range");
  *out = static_cast<int>(x);
  return true;
}

}  // namespace

std::optional<AVVideoSettings> AVVideoSettings::fromDictionary(const Dictionary& settings, std::string* why) {
  AVVideoSettings s;
  const Value& codec = settings.get(AVVideoCodecKey);
  if (!codec.isString()) {
    fail(why, "AVVideoCodecKey is missing");
    return std::nullopt;
  }
  if (codec.string() != AVVideoCodecTypeH264) {
    fail(why, "unsupported codec " + codec.string());
    return std::nullopt;
  }
  if (!readDimension(settings, AVVideoWidthKey, &s.width, why) ||
      !readDimension(settings, AVVideoHeightKey, &s.height, why)) {
    return std::nullopt;
  }
  // Without this key the default, ResizeAspect, stays. A value that is present but unknown is an
  // error, not a fallback.
  if (const Value* mode = settings.find(AVVideoScalingModeKey)) {
    if (mode->isString() && mode->string() == AVVideoScalingModeResize) {
      s.scalingMode = ScalingMode::Resize;
    } else if (mode->isString() && mode->string() == AVVideoScalingModeResizeAspect) {
      s.scalingMode = ScalingMode::ResizeAspect;
    } else {
      fail(why, "unsupported scaling mode");
      return std::nullopt;
    }
  }
  if (const Value* props = settings.find(AVVideoCompressionPropertiesKey)) {
    if (!props->isDictionary()) {
      fail(why, "AVVideoCompressionPropertiesKey must be a dictionary");
      return std::nullopt;
    }
    const Dictionary& p = props->dictionary();
    // Reads one optional number within inclusive bounds. A missing key counts as success and
    // leaves the target, and so its default, untouched.
    auto number = [&](const char* key, double lo, double hi, double* out) {
      const Value* v = p.find(key);
      if (!v) return true;
      double x = v->doubleValue();
      if (!v->isNumber() || v->isBoolean() || !std::isfinite(x) || x < lo || x > hi) {
        return fail(why, std::string(key) + " is out of range");
      }
      *out = x;
      return true;
    };
    // The helper writes doubles, so the integer interval passes through this variable. Its upper
    // bound of 1e6 keeps the later cast within int, and 12.7 becomes 12.
    double keyInterval = s.maxKeyFrameInterval;
    if (!number(AVVideoAverageBitRateKey, 0, 1e9, &s.averageBitRate) ||
        !number(AVVideoMaxKeyFrameIntervalKey, 0, 1e6, &keyInterval) ||
        !number(AVVideoMaxKeyFrameIntervalDurationKey, 0, 1e6, &s.maxKeyFrameIntervalDuration) ||
        !number(AVVideoExpectedSourceFrameRateKey, 0.01, 1000, &s.expectedSourceFrameRate) ||
        !number(AVVideoQualityKey, 0, 1, &s.quality)) {
      return std::nullopt;
    }
    s.maxKeyFrameInterval = static_cast<int>(keyInterval);
  }
  return s;
}

// Codec, width and height are written unconditionally. For example, 224 by 480 at 80000 bits per
// second with other defaults gives those three entries plus compression properties holding just
// the bit rate. Preset, tune and threads are not carried over.
Dictionary AVVideoSettings::dictionary() const {
  Dictionary d{{AVVideoCodecKey, codec}, {AVVideoWidthKey, width}, {AVVideoHeightKey, height}};
  if (scalingMode == ScalingMode::Resize) d.set(AVVideoScalingModeKey, AVVideoScalingModeResize);
  // A fresh instance supplies the defaults, so changing one in the struct needs no change here.
  AVVideoSettings defaults;
  Dictionary props;
  if (averageBitRate > 0) props.set(AVVideoAverageBitRateKey, averageBitRate);
  if (maxKeyFrameInterval != defaults.maxKeyFrameInterval) {
    props.set(AVVideoMaxKeyFrameIntervalKey, maxKeyFrameInterval);
  }
  if (maxKeyFrameIntervalDuration != defaults.maxKeyFrameIntervalDuration) {
    props.set(AVVideoMaxKeyFrameIntervalDurationKey, maxKeyFrameIntervalDuration);
  }
  if (expectedSourceFrameRate != defaults.expectedSourceFrameRate) {
    props.set(AVVideoExpectedSourceFrameRateKey, expectedSourceFrameRate);
  }
  if (quality != defaults.quality) props.set(AVVideoQualityKey, quality);
  if (!props.empty()) d.set(AVVideoCompressionPropertiesKey, props);
  return d;
}

}  // namespace phone
