#pragma once

// Drawing of view content for snapshots: what each kind of view shows beyond its layer's background,
// border and contents. The layer renderer calls it for every layer owned by a view, in the view's bounds
// space, before the subviews are drawn.

#include "platform/graphics/CGContext.h"

namespace phone {

class UIView;

namespace view_drawing {

// The view's own content: the plain drawing of its kind (text, controls), then its drawRect.
void drawViewContent(UIView& view, CGContext& ctx);

// The kinds, each in its own file; each returns false when the view is not of its kind.
bool drawTextContent(UIView& view, CGContext& ctx);     // labels, text fields, text views
bool drawControlContent(UIView& view, CGContext& ctx);  // switches, sliders, segments, bars, rows
// An image view's bitmap (its layer contents), placed by its content mode.
bool drawImageContents(UIView& view, CGContext& ctx, const CGImage& contents);

}  // namespace view_drawing
}  // namespace phone
