#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Object.h"

namespace vistrel {

// What a wrapping framework offers the SDK: a description of its own screen for wireframes.
class VTBridgeInterface {
 public:
  virtual ~VTBridgeInterface() = default;
  // Calls the completion exactly once, with the wireframe data or null.
  virtual void obtainWireframeDataWithCompletion(
      std::function<void(phone::ObjectRef wireframeData)> completion) = 0;
};

}  // namespace vistrel
