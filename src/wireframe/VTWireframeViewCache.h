#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Object.h"
#include "platform/graphics/UIImage.h"
#include "platform/quartz/CAShapeLayer.h"

namespace vistrel {

// What a view remembers between wireframe snapshots, attached to the host's own view object so that it
// dies with the view. One attachment holds all the values: the walk reads them for every view of every
// snapshot. Main thread only.
class VTWireframeViewCache : public phone::Object {
 public:
  std::string className() const override { return "VTWireframeViewCache"; }

  // 0 not yet classified, 1 text, 2 image, 3 component.
  std::int64_t vtWireframeType = 0;
  // The last layer built for the view.
  phone::CAShapeLayerRef vtCachedShapeLayer;
  // The truncated frame size the cached layer was built for.
  std::int64_t vtCachedWidth = 0;
  std::int64_t vtCachedHeight = 0;
  // The rendering method the cached values belong to.
  std::uint64_t vtCachedLayerRenderingMethod = 0;
  // Hash of the text the text bars were built from.
  std::uint64_t vtHash = 0;
  // The image the cached patch was built from.
  phone::UIImageRef vtImage;
  // The cached layer is a privacy mask rather than the view's content.
  bool vtMasked = false;

  // The view's values, attached on first use.
  static std::shared_ptr<VTWireframeViewCache> of(const phone::Object& view);
  // The view's values if it has any.
  static std::shared_ptr<VTWireframeViewCache> existing(const phone::Object& view);
};

}  // namespace vistrel
