/*
 * Checks screens built from rectangles that the host describes instead of from native views. The
 * fixture registers a HostBridge that holds on to the completion, so a test decides when, or
 * whether, the answer comes. buildAnswered starts a build, confirms that it waits, answers and
 * hands back the screen, whose wireframe list and drawn pixels the tests then examine. Bad, absent
 * and late answers follow, and the last test repeats the exchange over a Flutter method channel.
 */
#include "src/wireframe/VTBridgeWireframe.h"

#include <gtest/gtest.h>

#include "WireframeTestSupport.h"
#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/flutter/InProcessBinaryMessenger.h"
#include "src/bridge/VistrelBridgeInterface.h"
#include "src/wireframe/VTBridgeInterface.h"
#include "vistrel/Vistrel.h"

namespace vistrel::testing {
namespace {

using phone::Rect;

// The host's side: answers when the test says so.
class HostBridge : public VTBridgeInterface {
 public:
  int asked = 0;
  std::function<void(phone::ObjectRef)> pending;
  void obtainWireframeDataWithCompletion(std::function<void(phone::ObjectRef)> completion) override {
    ++asked;
    pending = std::move(completion);
  }
  void answer(const std::string& json) {
    // The text goes through the bridge's own reply parser, so malformed input takes the same path
    // as a reply from the channel.
    auto data = VistrelBridgeInterface::wireframeDataFromReply(phone::Value(json));
    auto done = std::move(pending);
    // Cleared before the call, so a completion that asks again can store a new one without losing
    // it. A second answer with no new request does nothing.
    pending = nullptr;
    if (done) done(data);
  }
};

class BridgeWireframeTest : public WireframeTest {
 protected:
  void SetUp() override {
    WireframeTest::SetUp();
    host = std::make_shared<HostBridge>();
    Vistrel::registerBridgeInterface(host);
    // A native view the host-described screens must not show.
    auto native = std::make_shared<phone::UIView>(Rect(0, 0, 390, 844));
    // Yellow matches none of the colours the tests expect, so a native view that got drawn would
    // show as a wrong pixel.
    native->setBackgroundColor(phone::UIColor::yellowColor());
    root->view()->addSubview(native);
  }
  void TearDown() override {
    // Drops whichever bridge is registered by now, including one a test put in place of host.
    Vistrel::registerBridgeInterface(nullptr);
    WireframeTest::TearDown();
  }

  // Asks for the method's screen wireframe, lets the host answer, returns what the callback got.
  VTScreenWireframeRef buildAnswered(std::uint64_t method, const std::string& json) {
    VTScreenWireframeRef got;
    VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
        method, [&](VTScreenWireframeRef s) { got = s; });
    // The run loop needs a turn before the answer, because answer does nothing while no completion
    // is stored.
    run(0.01);
    EXPECT_FALSE(got) << "the callback waits for the host";
    EXPECT_TRUE(VTScreenWireframe::isCapturingInProgress());
    host->answer(json);
    // The callback writes to the local variable by reference, so it has to fire during this run,
    // before the method returns.
    run(0.01);
    EXPECT_FALSE(VTScreenWireframe::isCapturingInProgress());
    return got;
  }

  std::shared_ptr<HostBridge> host;
};

// Colours are written alpha first: #80FF0000 is red at 128/255. The first two rectangles overlap
// from x 60 to 110 and y 40 to 70, which makes the drawing order visible. The 1000 by 1 size fits
// no screen, so scaling by it would move the frames.
const char* kItems = R"({"width":1000,"height":1,"items":[
  {"left":10,"top":20,"width":100,"height":50,"color":"#FFFF0000"},
  {"left":60,"top":40,"width":100,"height":50,"color":"#FF00FF00"},
  {"left":200,"top":300,"width":50,"height":50,"color":"#80FF0000"}]})";

TEST_F(BridgeWireframeTest, ColourMethodDrawsTheHostsRectanglesInOrder) {
  auto screen = buildAnswered(3, kItems);
  ASSERT_TRUE(screen);
  auto bridge = std::dynamic_pointer_cast<VTBridgeWireframe>(screen);
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->renderingModeOption, "rendering-method-option-color-wireframe");
  ASSERT_EQ(screen->wireframes.size(), 3u);
  EXPECT_EQ(screen->wireframes[1]->index, 1);
  EXPECT_EQ(screen->wireframes[1]->frame, Rect(60, 40, 100, 50)) << "window points, whatever the host's size";
  auto frame = draw(*screen);
  keep(frame, "host-colour");
  EXPECT_EQ(rgb(frame, 20, 30), (Rgb{255, 0, 0}));
  // The point (100, 60) lies in both of the first two rectangles, while (20, 30) above lies only
  // in the first.
  EXPECT_EQ(rgb(frame, 100, 60), (Rgb{0, 255, 0})) << "later items over earlier ones";
  // Red at 128/255 over black gives 255 * 128 / 255 = 128.
  EXPECT_TRUE(near(rgb(frame, 225, 325), (Rgb{128, 0, 0}))) << "the item's alpha over the cleared canvas";
  EXPECT_EQ(rgb(frame, 300, 600), (Rgb{0, 0, 0})) << "native views are not drawn";
  EXPECT_EQ(host->asked, 1);
}

TEST_F(BridgeWireframeTest, BlueprintMethodsDrawTilesWithTheItemsAlphaAndNoIcons) {
  // Both methods give the same rendering mode, so they share every expectation.
  for (std::uint64_t method : {2, 4}) {
    auto screen = buildAnswered(method, kItems);
    ASSERT_TRUE(screen);
    EXPECT_EQ(std::dynamic_pointer_cast<VTBridgeWireframe>(screen)->renderingModeOption,
              "rendering-method-option-blueprint-wireframe");
    ASSERT_EQ(screen->wireframes.size(), 3u);
    EXPECT_DOUBLE_EQ(screen->wireframes[2]->alpha, 128.0 / 255);
    auto frame = draw(*screen);
    if (method == 4) keep(frame, "host-blueprint");
    // The third item's centre: the tile colour at about half alpha over black comes to roughly
    // (16, 46, 70), and a difference of 1 is allowed for rounding.
    EXPECT_TRUE(near(rgb(frame, 225, 325), over({32, 92, 140}, 128.0 / 255, {0, 0, 0}), 1));
    EXPECT_EQ(rgb(frame, 200, 325), (Rgb{255, 255, 255})) << "white border";
    // The rectangle stays 5 points inside each edge of the item, which keeps the white border out
    // of the count.
    EXPECT_EQ(pixelsOtherThan(frame, Rect(205, 305, 40, 40), rgb(frame, 225, 325)), 0) << "no icon";
    for (const auto& w : screen->wireframes) EXPECT_TRUE(w->shapeLayer->sublayers().empty());
  }
}

TEST_F(BridgeWireframeTest, AFailedOrMissingAnswerGivesAnEmptyCanvasAndRecordingGoesOn) {
  auto screen = buildAnswered(3, "not json");
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->wireframes.empty());
  EXPECT_EQ(rgb(draw(*screen), 100, 100), (Rgb{0, 0, 0}));

  // A host that never answers holds the snapshot only for a bounded time.
  VTScreenWireframeRef got;
  VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(3,
                                                                   [&](VTScreenWireframeRef s) { got = s; });
  // Half a second is still within the timeout. The run of a full timeout further down then surely
  // passes the deadline.
  run(0.5);
  EXPECT_FALSE(got);
  EXPECT_TRUE(VTScreenWireframe::isCapturingInProgress());
  run(VTBridgeWireframeDataObtainOperation::kHostAnswerTimeout);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->wireframes.empty());
  EXPECT_FALSE(VTScreenWireframe::isCapturingInProgress());
  // The completion is still stored in the host, so this really calls it after the build has given
  // up.
  host->answer(kItems);  // too late: ignored
  EXPECT_TRUE(got->wireframes.empty());

  // A full build after the timeout shows that neither the abandoned request nor its late answer
  // blocks the next one.
  auto next = buildAnswered(3, kItems);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->wireframes.size(), 3u);
}

// The bridge through the real method channel: the Dart side answers "obtainWireframeData".
TEST_F(BridgeWireframeTest, TheFlutterSideAnswersOverTheMethodChannel) {
  auto messenger = std::make_shared<phone::InProcessBinaryMessenger>();
  auto channel = phone::FlutterMethodChannel::methodChannelWithName("vistrel", messenger);
  // Takes the place of the HostBridge from SetUp, so host is not asked in this test.
  Vistrel::registerBridgeInterface(VistrelBridgeInterface::initWithMethodChannel(channel));
  messenger->dartSetMethodCallHandler("vistrel", [](const phone::FlutterMethodCall& call) -> phone::Value {
    if (call.method != "obtainWireframeData") return phone::FlutterMethodNotImplemented();
    return phone::Value(std::string(kItems));
  });
  // No separate answer step is needed, because the handler replies by itself when it is called.
  auto screen = build(3);
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->wireframes.size(), 3u);
  EXPECT_EQ(rgb(draw(*screen), 20, 30), (Rgb{255, 0, 0}));

  messenger->dartSetMethodCallHandler("vistrel", nullptr);
  screen = build(3);
  run(VTBridgeWireframeDataObtainOperation::kHostAnswerTimeout);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->wireframes.empty()) << "no handler on the Dart side";
}

}  // namespace
}  // namespace vistrel::testing
