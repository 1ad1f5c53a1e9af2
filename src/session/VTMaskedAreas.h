#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

namespace vistrel {

// Where a segment's frames were masked, for the dashboard's preview: runs of frames with the same masked
// rectangles, in whole video pixels, on the video's own clock (ms). Written by the segment's writer
// queue as frames go into the file; read when the documents are built. Bounded: past `kMaxRanges` runs
// the last run takes in every later change, and past `kMaxRects` rectangles in one frame the rest are
// merged into their bounding box, so a busy screen costs a few kilobytes and never fails the segment.
class VTMaskedAreas {
 public:
  static constexpr std::size_t kMaxRanges = 400;
  static constexpr std::size_t kMaxRects = 24;

  struct Range {
    std::int64_t start = 0;
    // The time of the first frame after the run; -1 while the run is the open last one.
    std::int64_t end = -1;
    std::vector<phone::Rect> rects;
    bool operator==(const Range&) const = default;
  };

  // A frame shown from `timeMs` on, masked over `rects` (video pixels; empty when nothing is masked).
  void addFrame(std::int64_t timeMs, const std::vector<phone::Rect>& rects);
  bool empty() const;
  std::vector<Range> ranges() const;
  bool truncated() const;

  // The "masked_areas" document value: {"ranges": [{"start", "end", "rects": [[x, y, w, h], ...]}],
  // "truncated"?}; an open last run ends at `endMs` (the video's length). Null when nothing was masked.
  phone::Value dictionaryValue(std::int64_t endMs) const;
  // Reads what dictionaryValue wrote (archived segments); anything else gives an empty store.
  void restore(const phone::Value& value);
  void copyFrom(const VTMaskedAreas& other);

  // Whole pixels covering `rects`, clipped to the video, without empty or repeated ones, capped.
  static std::vector<phone::Rect> normalized(const std::vector<phone::Rect>& rects, const phone::Size& video);

 private:
  mutable std::mutex mutex_;
  std::vector<Range> ranges_;
  bool truncated_ = false;
};

}  // namespace vistrel
