#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/media/CMTime.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// A movie file read back: whether it holds a readable H.264 video track and how long that track plays.
// The file is read once, when the asset is made; a file cut short (its writer was killed) is read up to
// its last complete frame. Only local regular files are read; a symbolic link is not followed.
class AVURLAsset : public Object {
  VT_RUNTIME_CLASS(AVURLAsset, Object)
 public:
  // A file URL or an absolute path.
  static std::shared_ptr<AVURLAsset> URLAssetWithURL(const std::string& url);

  // True when the file is a movie with a video track of at least one complete frame.
  bool isReadable() const { return readable_; }
  // From the first frame to the end of the last complete one (timescale 1000); zero when unreadable.
  CMTime duration() const { return duration_; }
  std::int64_t frameCount() const { return frames_; }

  AVURLAsset() = default;

 private:
  bool readable_ = false;
  CMTime duration_ = CMTimeMake(0, 1000);
  std::int64_t frames_ = 0;
};

}  // namespace phone
