#pragma once

/// @file

#include "vistrel/VTExport.h"

#include <cstdint>

namespace vistrel {

/// How the screen is captured, as the host or the server chooses it.
VT_EXPORT extern const char* const VTRenderingModeNative;       ///< "rendering-method-native"
VT_EXPORT extern const char* const VTRenderingModeWireframe;    ///< "rendering-method-wireframe"
VT_EXPORT extern const char* const VTRenderingModeNoRendering;  ///< "no-rendering"

/// Options of the wireframe mode.
VT_EXPORT extern const char* const VTRenderingModeOptionNone;  ///< "rendering-method-option-none"
VT_EXPORT extern const char* const
    VTRenderingModeOptionColorWireframe;  ///< "rendering-method-option-color-wireframe"
VT_EXPORT extern const char* const
    VTRenderingModeOptionBlueprintWireframe;  ///< "rendering-method-option-blueprint-wireframe"
VT_EXPORT extern const char* const
    VTRenderingModeOptionIconBlueprintWireframe;  ///< "rendering-method-option-icon-blueprint-wireframe"

/// Keys of the persisted rendering settings in the "vistrel-settings" store.
VT_EXPORT extern const char* const VTRenderingModeKey;           ///< "renderingMode"
VT_EXPORT extern const char* const VTRenderingModeOptionKey;     ///< "renderingModeOption"
VT_EXPORT extern const char* const VTCanSwitchRenderingModeKey;  ///< "canSwitchRenderingMode": "YES" / "NO"
VT_EXPORT extern const char* const VTCustomRenderingModeKey;     ///< "customRenderingMode": "YES" / "NO"

/// The capture path chosen on every tick.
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
