#pragma once

#include <functional>
#include <memory>

namespace vistrel {

class VTBridgeInterface;

// What wireframe building needs from the rooms above it, wired once by whoever composes the SDK: the
// host bridge that can describe its own screen, and the change detector that wants to hear when a
// wireframe would now look different (an image's average colour arrived).
class VTWireframeHost {
 public:
  using BridgeProvider = std::function<std::shared_ptr<VTBridgeInterface>()>;

  static void setBridgeInterfaceProvider(BridgeProvider provider);
  // The registered host bridge, or null (also when nothing is wired).
  static std::shared_ptr<VTBridgeInterface> bridgeInterface();

  static void setScreenChangedHandler(std::function<void()> handler);
  // Any thread.
  static void screenChanged();
};

}  // namespace vistrel
