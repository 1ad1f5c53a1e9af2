#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/graphics/UIColor.h"

namespace vistrel {

// One coloured rectangle of a screen described by the host itself.
class VTWireframeDataItem : public phone::Object {
 public:
  std::string className() const override { return "VTWireframeDataItem"; }
  double top = 0, left = 0, width = 0, height = 0;
  phone::UIColorRef color;
};

// A host-described screen: its size and its rectangles, in drawing order.
class VTWireframeData : public phone::Object {
 public:
  std::string className() const override { return "VTWireframeData"; }
  double width = 0, height = 0;
  std::vector<std::shared_ptr<VTWireframeDataItem>> items;
};

}  // namespace vistrel
