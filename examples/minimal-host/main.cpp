// The smallest host: one window with a label, recorded for a few seconds of virtual time.
// Without a reachable recording server the SDK waits quietly; the host runs the same either way.
//
//   minimal-host [CONTAINER_DIR]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIColor.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "vistrel/Vistrel.h"

// Puts the process-wide platform state in place first (container, clock, bundle, screen), then
// shows a window, and only then starts the SDK, so recording begins with the interface already up.
// The main run loop is driven by hand, once while recording and once after the stop. The exit
// status is 0 only if the SDK reported recording before the stop and no longer after it.
int main(int argc, char** argv) {
  std::filesystem::path container = argc > 1
                                        ? std::filesystem::path(argv[1])
                                        : std::filesystem::temp_directory_path() / "vistrel-minimal-host";
  // An existing directory is fine here; any other failure throws, and nothing catches it, so the
  // program ends before the SDK starts.
  std::filesystem::create_directories(container);
  phone::FileManager::defaultManager().setContainerRoot(container.string());
  phone::Clock::useVirtual(phone::Clock::shared().now());

  phone::Bundle::main().setInfoDictionary(
      phone::Dictionary{{"CFBundleIdentifier", "org.example.minimal-host"},
                        {"CFBundleName", "Minimal Host"},
                        {"CFBundleShortVersionString", "1.0"},
                        {"CFBundleVersion", "1"}});
  phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
  auto& app = phone::UIApplication::sharedApplication();
  app.finishLaunching();

  auto controller = std::make_shared<phone::UIViewController>();
  auto label = std::make_shared<phone::UILabel>();
  // On the 375-point-wide screen this leaves equal margins: 20 on the left, and 375 - (20 + 335) =
  // 20 on the right.
  label->setFrame(phone::Rect(20, 100, 335, 40));
  label->setText("Hello from a minimal host");
  controller->view()->addSubview(label);
  auto window = std::make_shared<phone::UIWindow>();
  window->setBackgroundColor(phone::UIColor::whiteColor());
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  app.becomeActive();

  vistrel::Vistrel::setupAndStartRecordingWithKey(std::string("minimal-host-key"));
  vistrel::Vistrel::trackCustomEventWithName(phone::Value("host_started"), phone::Value());
  phone::RunLoop::main().runFor(3.0);
  // Read before the stop, because the exit status compares the state on both sides of it.
  const bool wanted = vistrel::Vistrel::isRecording();
  vistrel::Vistrel::stopRecording();
  phone::RunLoop::main().runFor(0.5);

  std::printf("minimal-host: SDK %s, recording requested: %s, after stop: %s\n",
              vistrel::Vistrel::sdkVersion().c_str(), wanted ? "yes" : "no",
              vistrel::Vistrel::isRecording() ? "yes" : "no");
  // _Exit does not flush stdio buffers, so without this the line above could be lost when output
  // goes to a pipe or file.
  std::fflush(stdout);
  phone::Clock::useReal();
  // Platform singletons keep worker threads; leaving without their destructors avoids join-order trouble.
  std::_Exit(wanted && !vistrel::Vistrel::isRecording() ? 0 : 1);
}
