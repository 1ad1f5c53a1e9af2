#pragma once

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

namespace phone {

// Every test on a fresh virtual clock, with the queues left idle afterwards.
class VirtualClockTest : public ::testing::Test {
 protected:
  static constexpr double kStartDate = 1'700'000'000.0;
  void SetUp() override { Clock::useVirtual(Date{kStartDate}); }
  void TearDown() override {
    DispatchQueue::drainAll();
    RunLoop::main().runFor(0);
  }
  double media() const { return Clock::shared().mediaTime(); }
};

}  // namespace phone
