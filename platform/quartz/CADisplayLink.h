#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/runtime/Selector.h"

namespace phone {

class CADisplayLink;
using CADisplayLinkRef = std::shared_ptr<CADisplayLink>;

// Calls its target once per display refresh (at the preferred rate) on the run loop it was added to.
// The target is retained until `invalidate`, as on the phone platform; the selector is sent with the
// signature void(CADisplayLink*).
class CADisplayLink : public Object {
  VT_RUNTIME_CLASS(CADisplayLink, Object)
 public:
  using TickSig = void(CADisplayLink*);

  static CADisplayLinkRef displayLinkWithTarget(ObjectRef target, SEL selector);
  static CADisplayLinkRef displayLinkWithBlock(std::function<void(CADisplayLink&)> block);

  // Only the main run loop serves frames; the mode is accepted for the platform's call shape.
  void addToRunLoop(RunLoop& runLoop, const char* mode = "kCFRunLoopCommonModes");
  void invalidate();
  bool isValid() const;

  void setPreferredFramesPerSecond(int fps);
  int preferredFramesPerSecond() const;
  void setPaused(bool paused);
  bool isPaused() const;

  // Of the current (last) frame, media-clock seconds.
  double timestamp() const;
  double targetTimestamp() const;
  double duration() const;

 private:
  void tick(const FrameTick& tick);

  mutable std::mutex m_;
  ObjectRef target_;
  SEL selector_ = nullptr;
  std::function<void(CADisplayLink&)> block_;
  std::shared_ptr<FrameSource> source_;
  int fps_ = 0;
  bool paused_ = false;
  bool invalidated_ = false;
  FrameTick last_;
};

}  // namespace phone
