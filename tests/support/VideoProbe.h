/*
 * Each helper builds a shell command, collects its standard output through runCommand and turns
 * that text into a value, or into nullopt when it has the wrong shape. Exit statuses are not
 * looked at: probeVideo depends on JSON with at least one stream, decodeFrame on the exact byte
 * count of the expected size. A path goes into the command between single quotes, so it must not
 * contain one.
 */
#pragma once

// Reads recorded videos back with the ffmpeg command-line tools: stream facts from ffprobe and single
// decoded frames as raw RGB.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Value.h"

namespace vistrel::testing {

// Appends by byte count and not up to a terminator, so zero bytes in raw frames survive. A failed
// popen gives an empty string.
inline std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

struct VideoFacts {
  std::string codec;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t frames = 0;
  double duration = 0;
};

// Paths are the tests' own temporary files.
inline std::optional<VideoFacts> probeVideo(const std::string& path) {
  std::string json = runCommand(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,nb_read_frames:format=duration -of json '" +
      path + "' 2>/dev/null");
  auto parsed = phone::Json::parse(phone::Data(json.begin(), json.end()));
  if (!parsed) return std::nullopt;
  const phone::Dictionary* root = parsed->dictionaryIf();
  if (!root) return std::nullopt;
  const phone::Array* streams = root->get("streams").arrayIf();
  if (!streams || streams->empty()) return std::nullopt;
  const phone::Dictionary* s = (*streams)[0].dictionaryIf();
  if (!s) return std::nullopt;
  VideoFacts f;
  f.codec = s->get("codec_name").string();
  f.width = s->get("width").integerValue();
  f.height = s->get("height").integerValue();
  // ffprobe writes this count, like the duration below, as a quoted string, so both reads rely on
  // the value converting text to a number.
  f.frames = s->get("nb_read_frames").integerValue();
  if (const phone::Dictionary* format = root->get("format").dictionaryIf())
    f.duration = format->get("duration").doubleValue();
  return f;
}

// One decoded frame (0-based index) as rows of RGB bytes.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    // Rows follow each other without padding: at width 390, pixel (2, 1) starts at byte (390 + 2)
    // * 3 = 1176. The coordinates must lie inside the frame.
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Mean colour of a pixel rectangle.
  std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        auto c = at(x, y);
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
        ++n;
      }
    // The right and bottom edges are exclusive. An empty rectangle divides by 1 and gives zeros.
    for (auto& v : sum) v /= n > 0 ? n : 1;
    return sum;
  }
};

inline std::optional<DecodedFrame> decodeFrame(const std::string& path, int index, int width, int height) {
  std::string raw =
      runCommand("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(index) +
                 ")' -vframes 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  // Raw output has no header, so its length is the only check: a 4 by 2 frame must be 24 bytes.
  // The frame is not scaled to the given size.
  if (raw.size() != static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  DecodedFrame f{width, height, std::vector<std::uint8_t>(raw.begin(), raw.end())};
  return f;
}

}  // namespace vistrel::testing
