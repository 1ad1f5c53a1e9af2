/*
 * Delivers frame ticks to a block, a target or both. addToRunLoop registers a frame source whose
 * callback enters tick, which records the frame and then calls out. One mutex guards the state,
 * and a rate or pause set before the link is added takes effect then. Link and source hold each
 * other until invalidate breaks the cycle.
 */
#include "platform/quartz/CADisplayLink.h"

#include "platform/runtime/Message.h"

namespace phone {

CADisplayLinkRef CADisplayLink::displayLinkWithTarget(ObjectRef target, SEL selector) {
  auto link = std::make_shared<CADisplayLink>();
  link->target_ = std::move(target);
  link->selector_ = selector;
  return link;
}

CADisplayLinkRef CADisplayLink::displayLinkWithBlock(std::function<void(CADisplayLink&)> block) {
  auto link = std::make_shared<CADisplayLink>();
  link->block_ = std::move(block);
  return link;
}

void CADisplayLink::addToRunLoop(RunLoop& runLoop, const char*) {
  std::lock_guard lock(m_);
  // Adding twice, or after invalidation, does nothing, so a link has at most one source in its
  // life.
  if (invalidated_ || source_) return;
  // The frame source holds the link through the callback, as the run loop retains a display link.
  auto self = std::static_pointer_cast<CADisplayLink>(shared_from_this());
  source_ = runLoop.addFrameSource(fps_, [self](const FrameTick& t) { self->tick(t); });
  source_->setPaused(paused_);
}

void CADisplayLink::tick(const FrameTick& t) {
  ObjectRef target;
  SEL sel;
  std::function<void(CADisplayLink&)> block;
  {
    // Copies are taken under the lock but called after its release, because a callback may read
    // timestamp or call invalidate, which lock the same non-recursive mutex.
    std::lock_guard lock(m_);
    if (invalidated_) return;
    last_ = t;
    target = target_;
    sel = selector_;
    block = block_;
  }
  if (block) block(*this);
  if (target && sel) send<TickSig>(target.get(), sel, this);
}

void CADisplayLink::invalidate() {
  std::shared_ptr<FrameSource> source;
  ObjectRef target;
  {
    std::lock_guard lock(m_);
    invalidated_ = true;
    // Moved into locals so that the source is invalidated and the target released after the mutex
    // is free.
    source = std::move(source_);
    target = std::move(target_);
    block_ = nullptr;
  }
  if (source) source->invalidate();
}

bool CADisplayLink::isValid() const {
  std::lock_guard lock(m_);
  return !invalidated_;
}

void CADisplayLink::setPreferredFramesPerSecond(int fps) {
  std::lock_guard lock(m_);
  fps_ = fps < 0 ? 0 : fps;
  if (source_) source_->setPreferredFramesPerSecond(fps_);
}

int CADisplayLink::preferredFramesPerSecond() const {
  std::lock_guard lock(m_);
  return fps_;
}

void CADisplayLink::setPaused(bool paused) {
  std::lock_guard lock(m_);
  paused_ = paused;
  if (source_) source_->setPaused(paused);
}

bool CADisplayLink::isPaused() const {
  std::lock_guard lock(m_);
  return paused_;
}

double CADisplayLink::timestamp() const {
  std::lock_guard lock(m_);
  return last_.timestamp;
}

double CADisplayLink::targetTimestamp() const {
  std::lock_guard lock(m_);
  return last_.targetTimestamp;
}

double CADisplayLink::duration() const {
  std::lock_guard lock(m_);
  return last_.duration;
}

}  // namespace phone
