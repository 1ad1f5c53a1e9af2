/*
 * Builds the wireframe model of the main window with two operations on the main operation queue:
 * one walks the view tree and sorts what each view yields into three lists, the next hands the
 * model to the caller. A request makes the model or reuses the one in gCurrent, notes the method
 * on it and queues the build ahead of the callback. What a view draws is left to the virtual
 * getWireframesForView, so the walk is the same for all kinds.
 */
#include "src/wireframe/VTScreenWireframe.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/OperationQueue.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"
#include "src/wireframe/VTBridgeWireframe.h"
#include "src/wireframe/VTScreenWireframeKinds.h"
#include "src/wireframe/VTWireframeHost.h"
#include "vistrel/VTRenderingMode.h"

namespace vistrel {

namespace {

std::mutex gFactoryMutex;
VTScreenWireframe::Factory gFactory;
// Main thread only: the last screen wireframe made.
VTScreenWireframeRef gCurrent;

VTScreenWireframeRef makeForWireframeMethod(std::uint64_t method) {
  VTScreenWireframe::Factory factory;
  {
    // The factory is copied under the lock and called after it is released, so a factory that
    // itself sets a new one does not deadlock.
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    factory = gFactory;
  }
  bool hasBridge = VTWireframeHost::bridgeInterface() != nullptr;
  if (factory) {
    VTScreenWireframeRef made = factory(method, hasBridge);
    return made ? made : std::make_shared<VTScreenWireframe>();
  }
  // Only methods 2, 3 and 4 get here, so whatever is not 3 is a blueprint.
  if (method == 3)
    return hasBridge ? VTScreenWireframeRef(VTBridgeWireframe::initWith(VTRenderingModeOptionColorWireframe))
                     : std::make_shared<VTColouredScreenWireframe>();
  return hasBridge
             ? VTScreenWireframeRef(VTBridgeWireframe::initWith(VTRenderingModeOptionBlueprintWireframe))
             : std::make_shared<VTBlueprintScreenWireframe>();
}

// Null if no class of that name exists; callers test for it before comparing.
const phone::Class* popoverClass() {
  static const phone::Class* const cls = phone::NSClassFromString("_UIPopoverView");
  return cls;
}

}  // namespace

bool VTViewWireframe::isFirstResponderView(const phone::UIView& view) {
  return view.isFirstResponder();
}

VTScreenWireframeOperation::VTScreenWireframeOperation(VTScreenWireframeRef wireframe)
    : VTOperation([](phone::Operation& op) {
        auto& self = static_cast<VTScreenWireframeOperation&>(op);
        VTHelper::guardedVoid("VTScreenWireframeOperation", "main", [&] {
          if (auto window = std::dynamic_pointer_cast<phone::UIView>(VTHelper::mainWindow()))
            self.screenWireframe->addWireframesForView(window);
        });
        // Stands after the guarded block, not in it, so a walk that fails inside still ends the
        // operation. Left unfinished, it would stay in the queue and keep isCapturingInProgress
        // true.
        self.flagFinished();
      }),
      screenWireframe(std::move(wireframe)) {}

VTSceenWireframeCallbackOperation::VTSceenWireframeCallbackOperation(
    VTScreenWireframeRef wireframe, std::function<void(VTScreenWireframeRef)> cb)
    : VTOperation([](phone::Operation& op) {
        auto& self = static_cast<VTSceenWireframeCallbackOperation&>(op);
        VTScreenWireframeRef wireframe = self.screenWireframe;
        // The wireframe points back at this operation; dropping that link frees both once drawn.
        if (wireframe) wireframe->callbackOperation.reset();
        // Moved out of the operation, so whatever the callback captured is released when this
        // block ends, even if the operation lives on.
        auto callback = std::move(self.callback);
        VTHelper::guardedVoid("VTSceenWireframeCallbackOperation", "main", [&] {
          if (callback) callback(wireframe);
        });
        self.flagFinished();
      }),
      screenWireframe(std::move(wireframe)),
      callback(std::move(cb)) {}

std::optional<std::vector<VTViewWireframeRef>> VTScreenWireframe::getWireframesForView(phone::UIView&,
                                                                                       std::int64_t, bool&) {
  return std::nullopt;
}

phone::OperationQueue& VTScreenWireframe::queue() {
  return phone::OperationQueue::main();
}

bool VTScreenWireframe::isCapturingInProgress() {
  return queue().operationCount() > 0;
}

void VTScreenWireframe::setScreenWireframeFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactory = std::move(factory);
}

VTScreenWireframeRef VTScreenWireframe::currentScreenWireframe() {
  return gCurrent;
}

void VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
    std::uint64_t method, std::function<void(VTScreenWireframeRef)> callback) {
  // These two methods leave gCurrent alone and call back before the function returns; the others
  // call back later from the queue.
  if (method == 0 || method == 6) {
    if (callback) callback(std::make_shared<VTScreenWireframe>());
    return;
  }
  if (method == 1 || method == 5) {
    gCurrent = std::make_shared<VTNativeScreenWireframe>();
  } else if (method >= 2 && method <= 4) {
    gCurrent = makeForWireframeMethod(method);
  } else if (!gCurrent) {
    // Nothing made yet to reuse.
    gCurrent = std::make_shared<VTScreenWireframe>();
  } else {
    // The same kind walks again from the start: last time's wireframes would be drawn twice and pile up.
    gCurrent->wireframes.clear();
    gCurrent->barsWireframes.clear();
    gCurrent->popupWireframes.clear();
    // Without this, a second walk over a window of 40 views would number them from 40 and not from
    // 0.
    gCurrent->index = 0;
  }
  VTScreenWireframeRef wireframe = gCurrent;
  // Must be set before the walk: setupBaseWireframeAtIndex compares it with the method a view's
  // cached layer was made for.
  wireframe->currentSnapshotRenderingMethod = method;
  auto callbackOperation =
      std::make_shared<VTSceenWireframeCallbackOperation>(wireframe, std::move(callback));
  auto buildOperation = std::make_shared<VTScreenWireframeOperation>(wireframe);
  wireframe->callbackOperation = callbackOperation;
  queue().addOperation(buildOperation);
  queue().addOperation(callbackOperation);
}

// The walk may start anywhere in the tree, so the ancestors are searched once here; below that the
// flags are passed down.
void VTScreenWireframe::addWireframesForView(const std::shared_ptr<phone::UIView>& view) {
  if (!view) return;
  walk(*view, isSubviewOfBar(*view), isSubviewOfPopup(*view));
}

// Visits a view before its subviews and numbers each visited view, even one that yields nothing. A
// window with children A and B, where A has a child C, gives window 0, A 1, C 2, B 3. If A sets
// `stop`, C is not visited and B becomes 2.
void VTScreenWireframe::walk(phone::UIView& view, bool inBar, bool inPopup) {
  bool stop = false;
  auto produced = getWireframesForView(view, index, stop);
  if (produced) {
    // A view inside both a tab bar and a popover goes to the bars.
    auto& list = inBar ? barsWireframes : inPopup ? popupWireframes : wireframes;
    list.insert(list.end(), produced->begin(), produced->end());
  }
  ++index;
  if (stop) return;
  for (const auto& subview : view.subviews()) {
    if (!subview) continue;
    // The test is on the subview itself, so a tab bar or popover lands in the same list as its
    // contents.
    walk(*subview, inBar || dynamic_cast<const phone::UITabBar*>(subview.get()),
         inPopup || (popoverClass() && phone::isKindOfClass(subview.get(), popoverClass())));
  }
}

// Starts at the view itself, so a tab bar counts as inside a bar, just as in the walk.
bool VTScreenWireframe::isSubviewOfBar(const phone::UIView& view) const {
  for (const phone::UIView* v = &view; v; v = v->superview().get())
    if (dynamic_cast<const phone::UITabBar*>(v)) return true;
  return false;
}

bool VTScreenWireframe::isSubviewOfPopup(const phone::UIView& view) const {
  const phone::Class* popover = popoverClass();
  if (!popover) return false;
  for (const phone::UIView* v = &view; v; v = v->superview().get())
    if (phone::isKindOfClass(v, popover)) return true;
  return false;
}

// The result holds its own references, so clearing the lists for the next snapshot does not affect
// it.
std::vector<VTViewWireframeRef> VTScreenWireframe::enumerator() const {
  std::vector<VTViewWireframeRef> all;
  all.reserve(wireframes.size() + barsWireframes.size() + popupWireframes.size());
  all.insert(all.end(), wireframes.begin(), wireframes.end());
  all.insert(all.end(), barsWireframes.begin(), barsWireframes.end());
  all.insert(all.end(), popupWireframes.begin(), popupWireframes.end());
  return all;
}

}  // namespace vistrel
