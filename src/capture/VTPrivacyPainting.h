#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"

namespace vistrel {

// How masked areas and the keyboard-focus outline look. Plain functions over a context and colours,
// safe on any thread (the native renderer paints on its snapshot queue).

// Near-white fill and mid-grey stripes that an overlay colour is blended into.
phone::UIColorRef vtDefaultSensitiveOverlayColor();
phone::UIColorRef vtDefaultSensitivePatternColor();

// A grey colour as (g, g, g, alpha) in device RGB; an RGB colour unchanged.
phone::CGColor CreateRGBColorWithColor(const phone::CGColor& color);
// ratio * a + (1 - ratio) * b per red, green and blue; opaque.
phone::CGColor CreateBlendColorWithRatio(const phone::CGColor& a, const phone::CGColor& b, double ratio);

// The stripe cell (32 x 32 points): diagonal stripes 16 points wide with a 32-point period.
void DrawSensitivePattern(phone::CGContext& ctx);
// Fills `rect` with the stripes in `color`.
void PaintSensitivePatternRect(phone::CGContext& ctx, const phone::CGColor& color, const phone::Rect& rect);
// The mask of a sensitive area: a fill blended from `color` and the stripes over it.
void PaintSensitiveOverlay(phone::CGContext& ctx, const phone::Rect& rect, const phone::CGColor& color);
// A rounded orange outline (radius 3, 5 points wide) around the focused view.
void PaintFirstResponder(phone::CGContext& ctx, const phone::Rect& rect);
phone::UIColorRef vtFirstResponderOutlineColor();

}  // namespace vistrel
