#include "src/wireframe/VTWireframeHost.h"

#include <mutex>

namespace vistrel {

namespace {
std::mutex gMutex;
VTWireframeHost::BridgeProvider gBridgeProvider;
std::function<void()> gScreenChanged;
VTWireframeHost::MaskProvider gMaskProvider;
}  // namespace

void VTWireframeHost::setMaskProvider(MaskProvider provider) {
  std::lock_guard<std::mutex> lock(gMutex);
  gMaskProvider = std::move(provider);
}

phone::UIColorRef VTWireframeHost::maskColorForView(const phone::UIView& view) {
  MaskProvider provider;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    provider = gMaskProvider;
  }
  return provider ? provider(view) : nullptr;
}

void VTWireframeHost::setBridgeInterfaceProvider(BridgeProvider provider) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBridgeProvider = std::move(provider);
}

std::shared_ptr<VTBridgeInterface> VTWireframeHost::bridgeInterface() {
  BridgeProvider provider;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    provider = gBridgeProvider;
  }
  return provider ? provider() : nullptr;
}

void VTWireframeHost::setScreenChangedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(gMutex);
  gScreenChanged = std::move(handler);
}

void VTWireframeHost::screenChanged() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    handler = gScreenChanged;
  }
  if (handler) handler();
}

}  // namespace vistrel
