#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Date.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Value.h"

namespace vistrel {

class VTRecordingSegment;
class VTSnapshot;

// The video side of a recording segment: turns the segment's snapshots into its MP4 file. The segment owns
// one, made at creation by the factory the video writer registers
// (VTRecordingSegment::setVideoWriterFactory); the writer computes the segment's geometry and keeps its video
// fields up to date through its setters.
class VTSegmentVideoWriter {
 public:
  virtual ~VTSegmentVideoWriter() = default;

  // Counts the snapshot and appends it as a frame at the given session time.
  virtual void addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime) = 0;
  // Closes the file; the segment has already set its end date. Completes on the main queue.
  virtual void finishWritingVideoWithEndTimestamp(phone::Date endTimestamp,
                                                  std::function<void(bool)> completion) = 0;
  // The "video_stats" object, or null.
  virtual phone::Value videoStatsDictionary() = 0;
};

}  // namespace vistrel
