#pragma once

#include <memory>

#include "vistrel/VTExport.h"

namespace phone {
class FlutterPluginRegistrar;
}

namespace vistrel {

class VTBridgeInterface;

/// Registers the SDK's Flutter plug-in with an engine: the method channel "vistrel", which drives the
/// public interface, and the event channel "vistrelEvent", which streams dashboard links. Call once.
VT_EXPORT void registerVistrelFlutterPlugin(const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar);

/// The bridge through which wireframe recordings ask the engine's Dart side to describe its screen
/// ("obtainWireframeData" on the engine's "vistrel" channel). A setup from Dart registers it by itself; a
/// host that shows Flutter on some screens only registers it with Vistrel::registerBridgeInterface while
/// such a screen is shown, and registers none afterwards.
VT_EXPORT std::shared_ptr<VTBridgeInterface> vistrelFlutterBridgeInterface(
    const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar);

}  // namespace vistrel
