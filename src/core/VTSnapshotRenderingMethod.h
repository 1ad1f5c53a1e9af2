#pragma once

#include <optional>
#include <string>

#include "vistrel/VTRenderingMode.h"

namespace vistrel {

// Wire name of a rendering method ("native", "color_wireframe", ...; "undefinded" for unknown values).
std::string stringFromSnapshotRenderingMethod(std::uint64_t method);

// The rendering mode and option the server's "mobileRenderingMode" name stands for.
std::string renderingModeFromServerSettings(const std::string& serverName);
std::string renderingModeOptionFromServerSettings(const std::string& serverName);

// The capture method for the given state; first matching rule wins.
VTSnapshotRenderingMethod snapshotRenderingMethodFor(bool analyticsOnly, bool fullscreenSensitive,
                                                     const std::optional<std::string>& mode,
                                                     const std::optional<std::string>& option);

}  // namespace vistrel
