#pragma once

// Drawing of view content for snapshots: what each kind of view shows beyond its layer's background,
// border and contents. The layer renderer calls it for every layer owned by a view, in the view's bounds
// space, before the subviews are drawn.

#include <functional>

#include "platform/graphics/CGContext.h"
#include "platform/quartz/CALayerDisplayList.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

class UIView;

namespace view_drawing {

// The view's own content: the plain drawing of its kind (text, controls), then its drawRect.
void drawViewContent(UIView& view, CGContext& ctx);

// A view's own content copied from it (under the tree lock), to be drawn later on any thread. The
// cache, when given, keeps work such as text layouts from one drawing to the next.
using ContentDrawing = std::function<void(CGContext&, CALayerDrawCache*)>;
// Each empty when the view is not of its kind.
ContentDrawing captureTextContent(UIView& view);
ContentDrawing captureControlContent(UIView& view);

// What a view's layer shows beyond its own properties, for display lists (CALayerDisplayList): the
// kind's content, the image placement of image views and the bitmap of a custom drawRect, which is
// drawn on the capturing thread once the tree lock is let go, and again only after setNeedsDisplay or
// a change of size or scale. Null for views with nothing of their own to draw.
CALayerContentRef captureViewContent(UIView& view, const CALayerCaptureContext& context);

// Called by UIView's own drawRect, which draws nothing: how a view is found to have no custom drawing.
void noteBaseDrawRect();
// Where an image of `size` goes in `bounds` for `mode`.
Rect imageRectForContentMode(const Rect& bounds, const Size& size, UIViewContentMode mode);

// The kinds, each in its own file; each returns false when the view is not of its kind.
bool drawTextContent(UIView& view, CGContext& ctx);     // labels, text fields, text views
bool drawControlContent(UIView& view, CGContext& ctx);  // switches, sliders, segments, bars, rows
// An image view's bitmap (its layer contents), placed by its content mode.
bool drawImageContents(UIView& view, CGContext& ctx, const CGImage& contents);

}  // namespace view_drawing
}  // namespace phone
