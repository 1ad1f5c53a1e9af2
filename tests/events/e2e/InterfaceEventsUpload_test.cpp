// A scripted user in a test host; what the reference server stores in the segment's "event_data".
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/ScriptedUser.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VistrelController.h"
#include "src/core/VTEventTrackingMask.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/session/VTSession.h"
#include "support/ReferenceServer.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::ReferenceServer;
using testing::SessionTest;

// Counts its action calls, so a test can see that the app's own handler still runs while clicks
// are being tracked.
class ShopScreen : public phone::UIViewController {
  VT_RUNTIME_CLASS(ShopScreen, phone::UIViewController)
 public:
  // Registered under its selector name because the button and the direct sends reach it through
  // the runtime, not through a C++ call.
  static void registerMethods(phone::Class& cls) { cls.addMethod<&ShopScreen::buy>("buy:"); }
  void buy(const phone::ObjectRef&) { ++buys; }
  int buys = 0;
};

// Events go to the session under test, filtered by its mask as the controller would.
class SessionSink : public VTModelEventSink {
 public:
  // Null means no active session: events are then dropped and the session time is 0.
  // startSession() sets it, and the mode test clears it between cases.
  std::shared_ptr<VTSession> session;
  bool hasActiveSession() override { return session != nullptr; }
  std::int64_t currentSessionTimeMiliseconds() override {
    return session ? session->currentSessionTimeMiliseconds() : 0;
  }
  // The process-wide filter, as the controller publishes it from the tracking modes.
  bool shouldTrackEventType(VTEventType type) override {
    return VTEventTrackingMask::shouldTrackEventType(type);
  }
  void trackEvent(const VTModelEventRef& e) override {
    // The hooks can fire before a session exists, for instance while a test puts up its window, so
    // the null check is needed.
    if (session) session->trackEvent(e);
  }
  void trackAnalyticsEvent(const VTModelEventRef& e) override {
    if (session) session->trackAnalyticsEvent(e);
  }
  phone::Value globalEventProperties() override { return phone::Dictionary(); }
};

// A real two-second H.264 MP4 for the segment's upload, made once with the ffmpeg command line.
const std::string& fixtureVideo() {
  // A function-local static runs this once per process, however many tests ask for the bytes. A
  // failure is kept as well: the empty string is returned from then on and ffmpeg is not tried
  // again.
  static const std::string bytes = [] {
    // The process id keeps test processes running side by side from writing the same file.
    std::string path = ::testing::TempDir() + "/vt-events-fixture-" + std::to_string(::getpid()) + ".mp4";
    // Two seconds at r=4 make 8 frames, the same rate as the mobileFramerate of 4 that SetUp gives
    // the server.
    std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=224x480:d=2:r=4 -c:v libx264 -pix_fmt yuv420p "
        "'" +
        path + "'";
    // Empty bytes stand for failure; SetUp turns them into a failed assertion with a readable
    // message.
    if (std::system(command.c_str()) != 0) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return data;
  }();
  return bytes;
}

class InterfaceEventsUploadTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server = std::make_unique<ReferenceServer>(
        ReferenceServer::Options{.configJson = R"({"check": {"options": {"mobileFramerate": 4}}})"});
    // The server has to be running before its address is exported, and the variables have to be
    // set before reload() so the settings pick them up. The new API manager comes after that, so
    // no manager from an earlier test is reused. A fatal failure here makes GoogleTest skip the
    // test body but still call TearDown.
    ASSERT_TRUE(server->start()) << server->lastError();
    setenv("VISTREL_MANAGER_HOST_PRODUCTION", server->hostPort().c_str(), 1);
    setenv("VISTREL_CA_BUNDLE", server->caPath().c_str(), 1);
    VTApiDeploymentSettings::reload();
    VTApiManager::setSharedInstance(std::make_shared<VTApiManager>());
    forward = std::make_shared<SessionSink>();
    // Installed after the base SetUp, so this forwarding sink is the shared one while the test
    // runs.
    VTModelEventSink::setShared(forward);
    env->key = "integration-key-1234";
    ASSERT_FALSE(fixtureVideo().empty()) << "ffmpeg could not make the fixture video";
    // No frames are encoded in these tests. The fake writer is given the fixture's bytes, so the
    // upload has a real MP4 to carry.
    writer = std::make_shared<testing::FakeVideoWriter::Shared>();
    writer->bytes = fixtureVideo();
    VTRecordingSegment::setVideoWriterFactory(testing::FakeVideoWriter::factory(writer));
    VistrelController::sharedInstance();  // the hooks
  }

  void TearDown() override {
    // The tracking mask is process-wide. Without this reset, the last mode of
    // TrackingModesFilterEndToEnd would go on filtering events in later tests.
    VistrelController::sharedInstance()->setEventTrackingModes(phone::Array{VTEventTrackingModeFullTracking});
    // The provider's lambda owns the session, so clearing it lets go of that reference.
    VTTrackingSession::setProvider(nullptr);
    SessionTest::TearDown();
    unsetenv("VISTREL_MANAGER_HOST_PRODUCTION");
    unsetenv("VISTREL_CA_BUNDLE");
    // Reloading after the variables are gone keeps later tests from being pointed at this server,
    // which is stopped on the next line.
    VTApiDeploymentSettings::reload();
    server.reset();
  }

  // Makes the real check request, builds the session from the server's answer and starts it.
  // Returns null when the check fails, so callers assert the result before using it.
  std::shared_ptr<VTSession> startSession() {
    std::shared_ptr<VTModelSessionSettings> settings;
    VTApiManager::sharedInstance()->sessionCheckWithWithKey(
        env->key, std::nullopt, std::nullopt, std::string("user-7"), phone::Dictionary(),
        env->internalPropertiesDictionary(), [&](bool ok, const phone::Value& response, const phone::Value&) {
          if (ok) settings = VTModelSessionSettings::initWithCheckDictionary(response);
        });
    settle();
    if (!settings) return nullptr;
    auto session = VTSession::initWithSessionSettings(settings, env->key);
    // Sink and provider both know the session before markSessionStart(), so an event raised during
    // the start already finds it.
    forward->session = session;
    VTTrackingSession::setProvider([session] { return session; });
    session->markSessionStart();
    settle();
    return session;
  }

  // The stored event_data of the session's only segment.
  phone::Value finishAndRead(const std::shared_ptr<VTSession>& session) {
    session->markSessionFinished();
    session->sendSessionWithCompletionBlock(nullptr);
    settle();
    auto sid = session->sessionSettings()->sid();
    if (!sid) return phone::Value();
    // Returns within the first pass, so only the first recording listed is read. These tests
    // expect a session to have just one.
    for (const auto& rid : server->recordingIds(*sid))
      return phone::Json::parse(
                 server->readFile(std::filesystem::path("sessions") / *sid / rid / "event_data.json"))
          .value_or(phone::Value());
    return phone::Value();
  }

  std::unique_ptr<ReferenceServer> server;
  // The same object as the shared sink, kept under its own type so that tests can change its
  // session.
  std::shared_ptr<SessionSink> forward;
  std::shared_ptr<testing::FakeVideoWriter::Shared> writer;
};

TEST_F(InterfaceEventsUploadTest, TapsReachTheServerAsTouchesAndClicksInVideoPixels) {
  auto window = std::make_shared<phone::UIWindow>();
  auto screen = std::make_shared<ShopScreen>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto button = std::make_shared<phone::UIButton>(phone::Rect(20, 100, 120, 44));
  screen->view()->addSubview(button);
  button->addTarget(screen, phone::sel_registerName("buy:"), phone::UIControlEventTouchUpInside);
  phone::ScriptedUser user;
  user.wait(0.5);

  auto session = startSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->activeRecordingSegment());
  // No snapshot runs here to size the video: the segment records at twice the point size.
  session->activeRecordingSegment()->setVideoScaleRatio(2.0);
  const double scale = session->videoScaleRatio();
  ASSERT_GT(scale, 0);
  // One second of session time before the tap is what lets the click's time be checked against
  // 1000 ms below.
  user.wait(1.0);
  user.tapView(button);
  user.wait(1.0);
  EXPECT_EQ(screen->buys, 1);
  // Typing with the keyboard shown leaves a focus click and keyboard events, but no key touches.
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 200, 200, 40));
  screen->view()->addSubview(field);
  // Tapping the field leaves two entries in the click list: one named "UITextField" and one of
  // type "focus".
  user.tapView(field);
  user.wait(0.5);
  user.type("hello");
  // Giving up first responder hides the keyboard, which supplies the closing "hide" event.
  field->resignFirstResponder();
  user.wait(1.0);
  // Four quick taps on an empty spot, lift to lift 0.2 s.
  for (int i = 0; i < 4; ++i) {
    user.tap({200, 500});
    // The tap takes up time of its own, so 0.05 s and one 60 Hz frame are taken off, leaving a
    // wait of about 0.133 s.
    user.wait(0.2 - 0.05 - 1.0 / 60);
  }
  user.wait(1.0);

  phone::Value data = finishAndRead(session);
  ASSERT_TRUE(data.isDictionary()) << server->log();
  const phone::Value& clicks = data["selector_events"];
  // The button, the field and its focus make three. The four taps on the empty spot add touches
  // but no clicks.
  ASSERT_EQ(clicks.count(), 3u) << phone::Json::write(data).value_or("");
  EXPECT_EQ(clicks.at(1)["selector_name"].string(), "UITextField");
  EXPECT_EQ(clicks.at(2)["type"].string(), "focus");
  const phone::Value& keyboard = data["keyboard_events"];
  // Only the first and last events are pinned, so further keyboard events between them are
  // allowed.
  ASSERT_GE(keyboard.count(), 2u);
  EXPECT_EQ(keyboard.at(0)["type"].string(), "show");
  EXPECT_EQ(keyboard.at(keyboard.count() - 1)["type"].string(), "hide");
  EXPECT_EQ(clicks.at(0)["selector_name"].string(), "buy:");
  EXPECT_EQ(clicks.at(0)["instance_class_name"].string(), "UIButton");
  EXPECT_EQ(clicks.at(0)["vc_class_name"].string(), "ShopScreen");
  EXPECT_GE(clicks.at(0)["time"].integerValue(), 1000);
  // The button, the field and the four quick taps; the five key taps are not there.
  const phone::Value& touches = data["multi_touches"];
  ASSERT_EQ(touches.count(), 6u);
  const phone::Value& rage = data["rage_click_events"];
  // Four quick taps give one rage click, not one for each tap after the first.
  ASSERT_EQ(rage.count(), 1u) << phone::Json::write(rage).value_or("");
  // Touches 0 and 1 are the button and the field, and 2 to 5 the quick taps. The rage click must
  // therefore come later than the third quick tap.
  EXPECT_GT(rage.at(0)["time"].integerValue(), touches.at(4)["time"].integerValue());
  // The tap lands in the middle of the button: 20 + 120 / 2 = 80 and 100 + 44 / 2 = 122 points. At
  // the scale of 2 set above that is 160 and 244 video pixels.
  EXPECT_EQ(touches.at(0)["touches"].at(0)["x"].integerValue(), static_cast<std::int64_t>(80 * scale));
  EXPECT_EQ(touches.at(0)["touches"].at(0)["y"].integerValue(), static_cast<std::int64_t>(122 * scale));
  window->setHidden(true);
}

// A bar button's action is replaced on its target's class for every caller: a class of its own keeps
// the other tests' controls apart.
class BasketScreen : public phone::UIViewController {
  VT_RUNTIME_CLASS(BasketScreen, phone::UIViewController)
 public:
  static void registerMethods(phone::Class& cls) { cls.addMethod<&BasketScreen::buy>("buy:"); }
  void buy(const phone::ObjectRef&) { ++buys; }
  int buys = 0;
};

TEST_F(InterfaceEventsUploadTest, BarButtonAndAlertActionsArriveAsClicks) {
  auto window = std::make_shared<phone::UIWindow>();
  auto screen = std::make_shared<BasketScreen>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  phone::ScriptedUser user;
  user.wait(0.5);
  auto session = startSession();
  ASSERT_TRUE(session);
  session->activeRecordingSegment()->setVideoScaleRatio(2.0);
  user.wait(0.5);

  // The application sends a bar button's action to its target with the item as sender.
  auto item = phone::UIBarButtonItem::itemWithTitle("Buy", phone::UIBarButtonItemStyle::Plain, screen,
                                                    phone::sel_registerName("buy:"));
  // Sent straight to the target, with no tap on a bar. The item passed as sender is what makes the
  // click's instance class "UIBarButtonItem".
  phone::send<void(const phone::ObjectRef&)>(screen.get(), phone::sel_registerName("buy:"), item);
  auto alert =
      phone::UIAlertController::alertControllerWithTitle("Sure?", "", phone::UIAlertControllerStyle::Alert);
  bool handled = false;
  alert->addAction(phone::UIAlertAction::actionWithTitle("No", phone::UIAlertActionStyle::Cancel, nullptr));
  alert->addAction(phone::UIAlertAction::actionWithTitle(
      "Yes", phone::UIAlertActionStyle::Default, [&](const phone::UIAlertActionRef&) { handled = true; }));
  screen->presentViewController(alert, false, nullptr);
  user.wait(0.5);
  // The handler is taken back from the alert, not called as the lambda above, so whatever tracking
  // put around it runs too. Index 1 is "Yes", the second action added.
  alert->actions()[1]->handler()(alert->actions()[1]);
  user.wait(0.5);
  // Both checks show that the app's own code still ran: the alert's block, and the screen's action
  // exactly once.
  EXPECT_TRUE(handled);
  EXPECT_EQ(screen->buys, 1);

  phone::Value data = finishAndRead(session);
  ASSERT_TRUE(data.isDictionary()) << server->log();
  const phone::Value& clicks = data["selector_events"];
  ASSERT_EQ(clicks.count(), 2u) << phone::Json::write(clicks).value_or("");
  EXPECT_EQ(clicks.at(0)["selector_name"].string(), "buy:");
  EXPECT_EQ(clicks.at(0)["instance_class_name"].string(), "UIBarButtonItem");
  // An alert action is named by its position, not its title: "No" is 0 and "Yes" is 1.
  EXPECT_EQ(clicks.at(1)["selector_name"].string(), "[1]");
  EXPECT_EQ(clicks.at(1)["vc_class_name"].string(), "UIAlertController");
  // The click's class is the alert itself, while the hierarchy begins with the screen that
  // presented it.
  EXPECT_EQ(clicks.at(1)["vc_hierarchy"].at(0).string(), "BasketScreen");
  window->setHidden(true);
}

// A class of its own, so the pushed screen can be found by name in the stored events.
class DetailScreen : public phone::UIViewController {
  VT_RUNTIME_CLASS(DetailScreen, phone::UIViewController)
};

TEST_F(InterfaceEventsUploadTest, NavigationBetweenScreensArrivesWithDurations) {
  auto window = std::make_shared<phone::UIWindow>();
  auto nav = std::make_shared<phone::UINavigationController>();
  auto shop = std::make_shared<ShopScreen>();
  nav->pushViewController(shop, false);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  phone::ScriptedUser user;
  user.wait(0.5);
  auto session = startSession();
  ASSERT_TRUE(session);
  session->activeRecordingSegment()->setVideoScaleRatio(2.0);
  user.wait(0.5);
  nav->pushViewController(std::make_shared<DetailScreen>(), false);
  // The time between push and pop is the detail screen's duration, hence the accepted range from
  // 1500 up to 1600 ms.
  user.wait(1.5);
  nav->popViewControllerAnimated(false);
  user.wait(0.5);

  phone::Value data = finishAndRead(session);
  ASSERT_TRUE(data.isDictionary()) << server->log();
  const phone::Value& screens = data["vc_appear_events"];
  // Stays at -1 if no exit of the detail screen turns up, which then fails the range check below.
  std::int64_t detailDuration = -1;
  for (std::size_t i = 0; i < screens.count(); ++i) {
    const phone::Value& e = screens.at(i);
    const std::string text = phone::Json::write(e).value_or("");
    // The navigation controller only holds the screens and must not be reported as one.
    EXPECT_EQ(text.find("UINavigationController"), std::string::npos) << text;
    // Entering a screen records no duration, so asking for a number picks out the exit.
    if (text.find("DetailScreen") != std::string::npos && e["duration"].isNumber())
      detailDuration = e["duration"].integerValue();
  }
  ASSERT_GE(screens.count(), 2u) << phone::Json::write(screens).value_or("");
  EXPECT_GE(detailDuration, 1500) << phone::Json::write(screens).value_or("");
  EXPECT_LT(detailDuration, 1600);
  window->setHidden(true);
}

// Each tracking mode keeps what its mask says, from the hook to the stored segment and analytics.
TEST_F(InterfaceEventsUploadTest, TrackingModesFilterEndToEnd) {
  struct Case {
    const char* mode;
    bool clicks, touches, screens;
  } cases[] = {
      {VTEventTrackingModeFullTracking, true, true, true},
      // Screens count as user interaction; only host-reported navigation stays.
      {VTEventTrackingModeIgnoreUserInteractionEvents, false, false, false},
      {VTEventTrackingModeIgnoreNavigationInteractionEvents, true, true, false},
      {VTEventTrackingModeNoTracking, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Set before the window and the session are made, so the whole case runs under one mask.
    VistrelController::sharedInstance()->setEventTrackingModes(phone::Array{c.mode});
    auto window = std::make_shared<phone::UIWindow>();
    auto screen = std::make_shared<ShopScreen>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    auto button = std::make_shared<phone::UIButton>(phone::Rect(20, 100, 120, 44));
    screen->view()->addSubview(button);
    button->addTarget(screen, phone::sel_registerName("buy:"), phone::UIControlEventTouchUpInside);
    phone::ScriptedUser user;
    user.wait(0.5);

    auto session = startSession();
    ASSERT_TRUE(session);
    session->activeRecordingSegment()->setVideoScaleRatio(2.0);
    // This screen is never put in a window; its appearance is sent by hand. The visible screen
    // appeared before the session started, so this is the one appearance the session can record.
    auto detail = std::make_shared<ShopScreen>();
    phone::send<void(bool)>(detail.get(), phone::sel_registerName("viewDidAppear:"), false);
    user.wait(0.5);
    user.tapView(button);
    user.wait(0.5);
    // Sends the analytics while the session is still open, so the batch can be read from "1.json"
    // before finishAndRead() ends the session.
    session->flushAnalyticsEventsWithCompletionBlock(nullptr);
    settle();
    // The id is dereferenced in the path below, so a missing one has to stop the test here.
    ASSERT_TRUE(session->sessionSettings()->sid());
    const std::string analytics = server->readFile(
        std::filesystem::path("sessions") / *session->sessionSettings()->sid() / "analytics" / "1.json");

    phone::Value data = finishAndRead(session);
    ASSERT_TRUE(data.isDictionary()) << server->log();
    EXPECT_EQ(data["selector_events"].count() == 1, c.clicks);
    EXPECT_EQ(data["multi_touches"].count() == 1, c.touches);
    EXPECT_EQ(data["vc_appear_events"].count() == 1, c.screens) << phone::Json::write(data).value_or("");
    // The analytics batch carries the click's analytics dictionary.
    EXPECT_EQ(analytics.find("\"buy:\"") != std::string::npos, c.clicks) << analytics;
    window->setHidden(true);
    // Leaves the sink without a session, so the next case's window and button are set up with
    // nothing being recorded.
    forward->session = nullptr;
  }
}

}  // namespace
}  // namespace vistrel
