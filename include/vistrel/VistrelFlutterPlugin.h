#pragma once

#include <memory>

#include "vistrel/VTExport.h"

namespace phone {
class FlutterPluginRegistrar;
}

namespace vistrel {

/// Registers the SDK's Flutter plug-in with an engine: the method channel "vistrel", which drives the
/// public interface, and the event channel "vistrelEvent", which streams dashboard links. Call once.
VT_EXPORT void registerVistrelFlutterPlugin(const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar);

}  // namespace vistrel
