// SDK test binaries wire the SDK before any test runs, as the controller does in a host on first use.
#include "src/app/VTInstall.h"

namespace {
const bool kInstalled = [] {
  vistrel::VTInstall();
  return true;
}();
}  // namespace
