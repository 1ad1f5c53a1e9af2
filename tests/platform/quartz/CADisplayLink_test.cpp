/*
 * Drives a display link through the main run loop on a virtual clock, so a second of ticks passes
 * without real waiting. The link calls the ticker by selector name, and the test compares tick
 * counts while it runs, is paused and is invalidated.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/quartz/CADisplayLink.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

class Ticker : public Object {
  VT_RUNTIME_CLASS(Ticker, Object)
 public:
  static void registerMethods(Class& cls) { cls.addMethod<&Ticker::tick>("displayLinkTick:"); }
  void tick(CADisplayLink* link) {
    ++ticks;
    lastTimestamp = link->timestamp();
  }
  int ticks = 0;
  double lastTimestamp = 0;
};

}  // namespace

TEST(CADisplayLink, CallsItsTargetAtThePreferredRateOnTheVirtualClock) {
  Clock::useVirtual(Date{1700000000});
  double start = CACurrentMediaTime();
  auto ticker = std::make_shared<Ticker>();
  auto link = CADisplayLink::displayLinkWithTarget(ticker, sel_registerName("displayLinkTick:"));
  link->setPreferredFramesPerSecond(20);
  link->addToRunLoop(RunLoop::main());
  RunLoop::main().runFor(1.0);
  // 20 frames per second for one second gives 20 ticks, with one of slack for a tick on either
  // edge.
  EXPECT_NEAR(ticker->ticks, 20, 1);
  EXPECT_GT(ticker->lastTimestamp, start);
  EXPECT_NEAR(CACurrentMediaTime() - start, 1.0, 1e-9);
  link->setPaused(true);
  int before = ticker->ticks;
  RunLoop::main().runFor(0.5);
  EXPECT_EQ(ticker->ticks, before);
  // Unpaused first, so only the invalidation can explain the silence that follows.
  link->setPaused(false);
  link->invalidate();
  RunLoop::main().runFor(0.5);
  EXPECT_EQ(ticker->ticks, before);
  EXPECT_FALSE(link->isValid());
  Clock::useReal();
}
