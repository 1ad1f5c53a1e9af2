#pragma once

#include <memory>
#include <string>

#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeData.h"

namespace vistrel {

// The screen as the host describes it (a host that draws its whole interface in one view): instead of
// walking the window, the build asks the host bridge for its rectangles.
class VTBridgeWireframe : public VTScreenWireframe {
  VT_RUNTIME_CLASS(VTBridgeWireframe, VTScreenWireframe)
 public:
  // "rendering-method-option-blueprint-wireframe" or "rendering-method-option-color-wireframe".
  explicit VTBridgeWireframe(std::string option = {}) : renderingModeOption(std::move(option)) {}
  static std::shared_ptr<VTBridgeWireframe> initWith(std::string option) {
    return std::make_shared<VTBridgeWireframe>(std::move(option));
  }

  // The view is not walked: queues the fetch from the host and makes the callback wait for it.
  void addWireframesForView(const std::shared_ptr<phone::UIView>& view) override;

  // The host's rectangles as view wireframes, in the host's order; blueprint options draw blueprint
  // tiles with the item colour's alpha.
  static void addWireframesFromData(VTScreenWireframe& screen, const VTWireframeData& data,
                                    const std::string& option);

  std::string renderingModeOption;
};

// Fetches the host's description on the main operation queue; finished only once the host answered
// (or did not answer in time).
class VTBridgeWireframeDataObtainOperation : public VTOperation {
 public:
  VTBridgeWireframeDataObtainOperation(std::shared_ptr<VTScreenWireframe> screenWireframe,
                                       std::string option);
  std::string className() const override { return "VTBridgeWireframeDataObtainOperation"; }

  // How long a snapshot waits for the host, in seconds of clock time.
  static constexpr double kHostAnswerTimeout = 1.0;

  std::shared_ptr<VTScreenWireframe> screenWireframe;
  std::string renderingModeOption;
};

}  // namespace vistrel
