// A check that refuses recording: no path that starts a segment records or sends a video.

#include "RecordingTestSupport.h"

namespace vistrel {
namespace {

class RefusedRecordingTest : public testing::RecordingTest {
 protected:
  std::string serverConfig() const override {
    return R"({"check": {"options": {"mobileFramerate": 4, "canSwitchRenderingMode": true},
               "recording": {"ok": false}}})";
  }

  // Video files the SDK left in its container.
  std::size_t videosOnDevice() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".mp4") ++n;
    return n;
  }
};

TEST_F(RefusedRecordingTest, NothingStartsASegment) {
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  use(2);
  ASSERT_TRUE(VistrelController::sharedInstance()->activeSession()) << server->log();
  // A screen transition, a rotation, a rendering-mode switch and a resized window on return.
  auto next = std::make_shared<phone::UIViewController>();
  screen->presentViewController(next, true, nullptr);
  use(2);
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeLeft);
  use(2);
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe),
                              std::string(VTRenderingModeOptionBlueprintWireframe));
  use(2);
  auto& app = phone::UIApplication::sharedApplication();
  app.resignActive();
  window->setFrame(phone::Rect(0, 0, 320, 600));
  app.becomeActive();
  use(2);
  Vistrel::stopRecording();
  settle();

  EXPECT_EQ(storedSegmentCount(), 0u);
  EXPECT_EQ(server->log().find("/rec/init/mobile"), std::string::npos) << server->log();
  EXPECT_EQ(server->log().find("/write"), std::string::npos) << server->log();
  EXPECT_EQ(videosOnDevice(), 0u);
}

}  // namespace
}  // namespace vistrel
