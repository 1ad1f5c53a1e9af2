#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/quartz/CATransform3D.h"

namespace vistrel {

class VTNativeOverlay;
using VTNativeOverlayRef = std::shared_ptr<VTNativeOverlay>;
// Overlays of sensitive views and web views by the view's address, and of web elements by their own.
using VTNativeOverlayMap = std::unordered_map<const void*, VTNativeOverlayRef>;

// A light copy of one layer of the captured tree: its geometry and what masking does with it. Built on
// the main thread; once a snapshot job hands a tree to its snapshot queue, only that queue touches it.
class VTNativeOverlay {
 public:
  // Paint the bounds with the sensitive overlay and do not descend.
  bool isSensitive = false;
  bool isFirstResponder = false;
  // Fully opaque: clears whatever masks were painted beneath it.
  bool isSolid = false;
  bool overlayHidden = false;
  // Children are clipped to the bounds only when the layer clips them on screen too.
  bool masksToBounds = false;
  std::vector<VTNativeOverlayRef> subOverlays;
  phone::UIColorRef overlayColor;
  phone::Point position;
  phone::Point anchorPoint{0.5, 0.5};
  // Sensitive views only: the frame in window coordinates.
  phone::Rect globalFrame;
  phone::Rect bounds;
  phone::CATransform3D transform;

  // Maps the overlay's bounds space into its parent's, as the layer does on screen.
  phone::AffineTransform transformToParent() const;
};

// Paints an overlay tree: sensitive overlays, clearing under solid layers, the focus outline when
// `outlineFirstResponder`.
void drawOverlay(const VTNativeOverlay& overlay, phone::CGContext& ctx, bool outlineFirstResponder);

// Where drawOverlay paints masks, as boxes in the space `ctm` maps the tree's root into, clipped to
// `clip` there, appended to `areas`: each mask's box, without what a solid layer above it clears.
void collectMaskedAreas(const VTNativeOverlay& overlay, const phone::AffineTransform& ctm,
                        const phone::Rect& clip, std::vector<phone::Rect>& areas);

// `rect` with `cut` taken out, as up to four rectangles that do not overlap.
void subtractRect(const phone::Rect& rect, const phone::Rect& cut, std::vector<phone::Rect>& out);

}  // namespace vistrel
