#pragma once

// The shared test main puts the process back into the state of a fresh start before every test (clock,
// queues, run loop, container, defaults and every seam of the SDK with its controller), gives each test an
// empty container of its own, and fails a test that left a failure swallowed at an edge it did not
// declare. Tests that want to provoke such failures say so with allowSwallowedFailures.

#include <string>

namespace vistrel::testing {

// The current test expects failures swallowed at an edge whose place ("Class.method", "queue <label>",
// "main run loop") contains `where`; empty allows any. Lasts until the test ends.
void allowSwallowedFailures(std::string where = {});

// The container the current test starts with (empty, removed after the test).
std::string testContainerRoot();

// Test binaries that link the SDK define this; it resets the SDK's seams and its controller.
void resetSdkWorld() __attribute__((weak));

}  // namespace vistrel::testing
