// Fuzz target for the session cache's archives: cached sessions and their settings are read back from
// disk at the next launch, where a crash or a full disk may have left them damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/app/VTInstall.h"
#include "src/session/VTArchive.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

// The SDK wired as a host's first call wires it (archived event classes, seams).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel::VTInstall();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  phone::Data input(bytes, bytes + size);
  if (auto root = vistrel::VTArchive::rootValueWithData(input)) {
    // A tree that reads must write again.
    if (!vistrel::VTArchive::dataWithRootValue(*root)) std::abort();
  }
  if (auto settings = vistrel::VTArchive::unarchiveSettings(input)) {
    auto again = vistrel::VTArchive::archivedSettings(*settings);
    if (!again || !vistrel::VTArchive::unarchiveSettings(*again)) std::abort();
  }
  if (auto session = vistrel::VTArchive::unarchiveSession(input)) {
    auto again = vistrel::VTArchive::archivedSession(*session);
    if (!again) std::abort();
  }
  return 0;
}
