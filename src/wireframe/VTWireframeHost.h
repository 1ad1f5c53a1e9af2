#pragma once

#include <functional>
#include <memory>

#include "platform/graphics/UIColor.h"

namespace phone {
class UIView;
}

namespace vistrel {

class VTBridgeInterface;

// What wireframe building needs from the rooms above it, wired once by whoever composes the SDK: the
// host bridge that can describe its own screen, the change detector that wants to hear when a
// wireframe would now look different (an image's average colour arrived), and privacy masking, which
// says which views must not show what they hold.
class VTWireframeHost {
 public:
  using BridgeProvider = std::function<std::shared_ptr<VTBridgeInterface>()>;

  static void setBridgeInterfaceProvider(BridgeProvider provider);
  // The registered host bridge, or null (also when nothing is wired).
  static std::shared_ptr<VTBridgeInterface> bridgeInterface();

  using MaskProvider = std::function<phone::UIColorRef(const phone::UIView&)>;
  static void setMaskProvider(MaskProvider provider);
  // The colour a sensitive view is masked with; null for views that may be shown (and when nothing is
  // wired). Main thread.
  static phone::UIColorRef maskColorForView(const phone::UIView& view);

  static void setScreenChangedHandler(std::function<void()> handler);
  // Any thread.
  static void screenChanged();
};

}  // namespace vistrel
