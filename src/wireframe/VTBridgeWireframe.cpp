/*
 * Builds the screen from rectangles supplied by the host instead of from the view tree. Adding a
 * view only queues a fetch operation, and the screen's callback operation is made to depend on it.
 * The fetch asks the bridge, turns the reply into wireframes on the screen and then marks itself
 * finished, which releases the callback. A time-out does the same without wireframes.
 */
#include "src/wireframe/VTBridgeWireframe.h"

#include <atomic>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "src/core/VTHelper.h"
#include "src/wireframe/VTBridgeInterface.h"
#include "src/wireframe/VTWireframeColors.h"
#include "src/wireframe/VTWireframeHost.h"
#include "vistrel/VTRenderingMode.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTBridgeWireframeDataObtainOperation";
}

void VTBridgeWireframe::addWireframesForView(const std::shared_ptr<phone::UIView>&) {
  auto self = std::static_pointer_cast<VTScreenWireframe>(shared_from_this());
  auto fetch = std::make_shared<VTBridgeWireframeDataObtainOperation>(self, renderingModeOption);
  // The dependency has to be set before the fetch is queued, otherwise the callback could run
  // before the rectangles are there.
  if (callbackOperation) callbackOperation->addDependency(fetch);
  queue().addOperation(fetch);
}

void VTBridgeWireframe::addWireframesFromData(VTScreenWireframe& screen, const VTWireframeData& data,
                                              const std::string& option) {
  bool blueprint = option == VTRenderingModeOptionBlueprintWireframe ||
                   option == VTRenderingModeOptionIconBlueprintWireframe;
  std::int64_t index = 0;
  for (const auto& item : data.items) {
    auto wireframe = std::make_shared<VTViewWireframe>();
    // Counts before the null test, so a skipped item leaves a gap: for A, null, B the indices are
    // 0 and 2.
    wireframe->index = index++;
    if (!item) continue;
    wireframe->frame = phone::Rect(item->left, item->top, item->width, item->height);
    wireframe->clipsToBounds = true;
    // An item without a colour gets alpha 0, which leaves only the border visible in the blueprint
    // style.
    phone::UIColorRef color = item->color ? item->color : phone::UIColor::clearColor();
    wireframe->alpha = color->alpha();
    auto layer = phone::CAShapeLayer::layer();
    if (blueprint) {
      layer->setBackgroundColor(
          VTWireframeColors::blueprintTileColor()->colorWithAlphaComponent(wireframe->alpha)->CGColor());
      layer->setBorderColor(phone::UIColor::whiteColor()->CGColor());
      layer->setBorderWidth(1.5);
      layer->setCornerRadius(3.0);
    } else {
      layer->setBackgroundColor(color->CGColor());
    }
    wireframe->shapeLayer = layer;
    screen.wireframes.push_back(std::move(wireframe));
  }
}

// Returning from the body does not finish the operation. Every path has to reach flagFinished, or
// the callback would wait forever.
VTBridgeWireframeDataObtainOperation::VTBridgeWireframeDataObtainOperation(
    std::shared_ptr<VTScreenWireframe> wireframe, std::string option)
    : VTOperation([](phone::Operation& op) {
        auto self = std::static_pointer_cast<VTBridgeWireframeDataObtainOperation>(op.shared_from_this());
        std::shared_ptr<VTBridgeInterface> bridge = VTWireframeHost::bridgeInterface();
        if (!bridge) {
          self->flagFinished();
          return;
        }
        // The host's answer and the time-out race; whichever comes first ends the fetch.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Armed before the bridge is asked, so a host that never replies still ends the fetch. The
        // exchange returns the previous value, so only the first of the two sees false and goes
        // on.
        phone::DispatchQueue::main().after(kHostAnswerTimeout, [self, done] {
          if (!done->exchange(true)) self->flagFinished();
        });
        VTHelper::guardedVoid(kClass, "main", [&] {
          bridge->obtainWireframeDataWithCompletion([self, done](phone::ObjectRef reply) {
            // A late reply is dropped, because the callback may already be reading the wireframes.
            if (done->exchange(true)) return;
            VTHelper::guardedVoid(kClass, "obtainWireframeDataWithCompletion:", [&] {
              auto data = std::dynamic_pointer_cast<VTWireframeData>(reply);
              // A null reply or one of another type adds nothing, but the fetch still finishes
              // below.
              if (data && self->screenWireframe)
                VTBridgeWireframe::addWireframesFromData(*self->screenWireframe, *data,
                                                         self->renderingModeOption);
            });
            self->flagFinished();
          });
        });
      }),
      screenWireframe(std::move(wireframe)),
      renderingModeOption(std::move(option)) {}

}  // namespace vistrel
