#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace vistrel {

// Which views and classes are masked in recordings, set by the host.
void initializeSensitiveViews();
// The colour painted over sensitive views (a UIColor).
void setBlacklistedItemsColor_implementation(const phone::ObjectRef& color);
phone::ObjectRef blacklistedItemsColor();
// Objects or classes always masked / never masked.
void registerBlacklistedObject_implementation(const phone::Value& object);
void unregisterBlacklistedObject_implementation(const phone::Value& object);
void registerWhitelistedObject_implementation(const phone::Value& object);
void unregisterWhitelistedObject_implementation(const phone::Value& object);
phone::Array blacklistedObjects();
phone::Array whitelistedObjects();
// Per-view marks.
void setViewSensitive(const phone::ObjectRef& view, bool sensitive);
bool isViewSensitive(const phone::ObjectRef& view);
void setViewOverlayColor(const phone::ObjectRef& view, const phone::ObjectRef& color);
// Host rectangles masked in every frame (a list of mask elements), or null.
void setCustomRecordingMask(const phone::Value& mask);
phone::Value customRecordingMask();

}  // namespace vistrel
