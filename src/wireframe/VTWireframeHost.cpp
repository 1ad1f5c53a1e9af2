/*
 * Holds three callbacks that connect wireframe building to the rest of the SDK. The setters
 * replace a slot under one mutex; the callers copy the slot under that mutex and run the copy
 * after it is released. A callback may therefore call back into this class, or replace itself,
 * without deadlock.
 */
#include "src/wireframe/VTWireframeHost.h"

#include <mutex>

namespace vistrel {

namespace {

// Made on first use: the composition root may wire before this file's globals would be constructed.
struct Slots {
  std::mutex mutex;
  VTWireframeHost::BridgeProvider bridgeProvider;
  VTWireframeHost::MaskProvider maskProvider;
  std::function<void()> screenChanged;
};

Slots& slots() {
  // Never deleted, so the slots stay usable while other statics are being destroyed at exit.
  static Slots* s = new Slots;
  return *s;
}

template <class F>
F read(F Slots::*field) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The returned copy is made before the guard unlocks.
  return s.*field;
}

template <class F>
void write(F Slots::*field, F value) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.*field = std::move(value);
}

}  // namespace

void VTWireframeHost::setBridgeInterfaceProvider(BridgeProvider provider) {
  write(&Slots::bridgeProvider, std::move(provider));
}

std::shared_ptr<VTBridgeInterface> VTWireframeHost::bridgeInterface() {
  BridgeProvider provider = read(&Slots::bridgeProvider);
  return provider ? provider() : nullptr;
}

void VTWireframeHost::setMaskProvider(MaskProvider provider) {
  write(&Slots::maskProvider, std::move(provider));
}

phone::UIColorRef VTWireframeHost::maskColorForView(const phone::UIView& view) {
  MaskProvider provider = read(&Slots::maskProvider);
  return provider ? provider(view) : nullptr;
}

void VTWireframeHost::setScreenChangedHandler(std::function<void()> handler) {
  write(&Slots::screenChanged, std::move(handler));
}

void VTWireframeHost::screenChanged() {
  std::function<void()> handler = read(&Slots::screenChanged);
  if (handler) handler();
}

}  // namespace vistrel
