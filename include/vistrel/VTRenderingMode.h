#pragma once

#include <cstdint>

namespace vistrel {

// How the screen is captured, as the host or the server chooses it.
extern const char* const VTRenderingModeNative;       // "rendering-method-native"
extern const char* const VTRenderingModeWireframe;    // "rendering-method-wireframe"
extern const char* const VTRenderingModeNoRendering;  // "no-rendering"

// Options of the wireframe mode.
extern const char* const VTRenderingModeOptionNone;
extern const char* const VTRenderingModeOptionColorWireframe;
extern const char* const VTRenderingModeOptionBlueprintWireframe;
extern const char* const VTRenderingModeOptionIconBlueprintWireframe;

// Keys of the persisted rendering settings in the "vistrel-settings" store.
extern const char* const VTRenderingModeKey;           // "renderingMode"
extern const char* const VTRenderingModeOptionKey;     // "renderingModeOption"
extern const char* const VTCanSwitchRenderingModeKey;  // "canSwitchRenderingMode": "YES" / "NO"
extern const char* const VTCustomRenderingModeKey;     // "customRenderingMode": "YES" / "NO"

// The capture path chosen on every tick.
enum VTSnapshotRenderingMethod : std::uint64_t {
  VTSnapshotRenderingMethodNone = 0,
  VTSnapshotRenderingMethodNative = 1,
  VTSnapshotRenderingMethodBlueprintWireframe = 2,
  VTSnapshotRenderingMethodColorWireframe = 3,
  VTSnapshotRenderingMethodAnnotatedBlueprintWireframe = 4,
  VTSnapshotRenderingMethodMetal = 5,
  VTSnapshotRenderingMethodNoRendering = 6,
};

}  // namespace vistrel
