// Fuzz target for the recording server's answers as the SDK reads them: the check reply becomes the
// session settings, the recording init reply updates them, and both may come from a faulty or hostile
// server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.h"
#include "src/app/VTInstall.h"
#include "src/session/VTArchive.h"
#include "src/session/VTModelSessionSettings.h"

// The SDK wired as a host's first call wires it (archived event classes, seams).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel::VTInstall();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // The first byte splits the input into the check reply and the init reply.
  if (size == 0) return 0;
  const std::size_t split = 1 + (size - 1) * bytes[0] / 256;
  phone::Data check(bytes + 1, bytes + split), init(bytes + split, bytes + size);
  phone::Value checkReply, initReply;
  if (auto v = phone::Json::parse(check); v && v->isDictionary()) checkReply = *v;
  if (auto v = phone::Json::parse(init); v && v->isDictionary()) initReply = *v;

  auto settings = vistrel::VTModelSessionSettings::initWithCheckDictionary(checkReply);
  if (!settings) std::abort();
  settings->setOverrideVideoSettingsDict(initReply);
  settings->updateWithRecordingInitDict(initReply);
  // Whatever the server said, the settings archive and read back for the session cache.
  auto archived = vistrel::VTArchive::archivedSettings(*settings);
  if (!archived || !vistrel::VTArchive::unarchiveSettings(*archived)) std::abort();
  (void)settings->initialSettingsCopy();
  return 0;
}
