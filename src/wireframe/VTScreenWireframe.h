#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Operation.h"
#include "platform/runtime/RuntimeClass.h"
#include "src/wireframe/VTViewWireframe.h"

namespace phone {
class UIView;
class OperationQueue;
}  // namespace phone

namespace vistrel {

class VTScreenWireframe;
using VTScreenWireframeRef = std::shared_ptr<VTScreenWireframe>;

// An operation that is finished only when it says so (flagFinished) or is cancelled.
class VTOperation : public phone::Operation {
 public:
  explicit VTOperation(Block block) : phone::Operation(std::move(block), true) {}
  std::string className() const override { return "VTOperation"; }
  void flagFinished() { finish(); }
};

// Walks the main window and holds its view wireframes.
class VTScreenWireframeOperation : public VTOperation {
 public:
  explicit VTScreenWireframeOperation(VTScreenWireframeRef screenWireframe);
  std::string className() const override { return "VTScreenWireframeOperation"; }
  VTScreenWireframeRef screenWireframe;
};

// Hands the built screen wireframe to the caller; runs after the build and whatever the build queued.
class VTSceenWireframeCallbackOperation : public VTOperation {
 public:
  VTSceenWireframeCallbackOperation(VTScreenWireframeRef screenWireframe,
                                    std::function<void(VTScreenWireframeRef)> callback);
  std::string className() const override { return "VTSceenWireframeCallbackOperation"; }
  VTScreenWireframeRef screenWireframe;
  std::function<void(VTScreenWireframeRef)> callback;
};

// The wireframe model of the main window for one snapshot: ordinary content, then views inside tab bars,
// then views inside popovers, each in walk order. Built and walked on the main thread; a renderer reads it
// on its snapshot queue once the callback has delivered it.
//
// A kind of screen wireframe decides what each view draws (getWireframesForView); this base draws
// nothing.
class VTScreenWireframe : public phone::Object {
  VT_RUNTIME_CLASS(VTScreenWireframe, phone::Object)
 public:
  // Makes the screen wireframe of a wireframe method (2, 3 or 4); `hasBridge` says whether the host
  // describes its own screen. Null means: the plain kind. Tests put their own kinds in this way.
  using Factory = std::function<VTScreenWireframeRef(std::uint64_t method, bool hasBridge)>;

  std::vector<VTViewWireframeRef> wireframes;
  std::vector<VTViewWireframeRef> barsWireframes;
  std::vector<VTViewWireframeRef> popupWireframes;
  std::int64_t index = 0;
  std::shared_ptr<phone::Operation> callbackOperation;
  std::uint64_t currentSnapshotRenderingMethod = 0;

  // The wireframes of one view at walk position `index`, or nothing; `stop` keeps the walk out of the
  // view's subviews.
  virtual std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view,
                                                                              std::int64_t index, bool& stop);

  // Builds the screen wireframe for a method and calls back on the main operation queue (at once, with an
  // empty one, for 0 and 6). Main thread.
  static void getCurrentWireframeForSnapshotRenderingMethod(
      std::uint64_t method, std::function<void(VTScreenWireframeRef)> callback);
  // True while the main operation queue holds any operation.
  static bool isCapturingInProgress();
  static phone::OperationQueue& queue();
  // Null restores the styles: host-described when a host bridge is registered, else blueprint for 2
  // and 4, colour for 3.
  static void setScreenWireframeFactory(Factory factory);
  // The last screen wireframe made (reused for methods 7 and above).
  static VTScreenWireframeRef currentScreenWireframe();

  // Walks `view` and its subviews into the lists.
  virtual void addWireframesForView(const std::shared_ptr<phone::UIView>& view);
  bool isSubviewOfBar(const phone::UIView& view) const;
  bool isSubviewOfPopup(const phone::UIView& view) const;
  // Content, then bars, then popups: the drawing order.
  std::vector<VTViewWireframeRef> enumerator() const;

 private:
  // The walk knows from the way down whether it is inside a tab bar or a popover.
  void walk(phone::UIView& view, bool inBar, bool inPopup);
};

// For the native and metal methods: built like the others, read by nobody.
class VTNativeScreenWireframe : public VTScreenWireframe {
  VT_RUNTIME_CLASS(VTNativeScreenWireframe, VTScreenWireframe)
};

}  // namespace vistrel
