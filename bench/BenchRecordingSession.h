#pragma once

// A recording session in the benchmark's own process, against the reference server started as a child
// (<build>/server/vistrel-server, or VT_SERVER_BINARY), on the virtual clock: what the SDK's hooks and
// trackers see in a recorded host app.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "src/app/VistrelController.h"
#include "support/ReferenceServer.cpp"  // the tests' server runner; bench targets have no test support library
#include "vistrel/Vistrel.h"

namespace vistrel::bench {

inline std::string benchServerBinary() {
  if (const char* env = std::getenv("VT_SERVER_BINARY"); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "server" / "vistrel-server").string();
}

inline vistrel::testing::ReferenceServer* benchServer() {
  static vistrel::testing::ReferenceServer* instance = [] {
    ::setenv("VT_SERVER_BINARY", benchServerBinary().c_str(), 1);
    auto* server = new vistrel::testing::ReferenceServer();
    if (!server->start()) {
      std::fprintf(stderr, "bench: the server did not start: %s\n", server->lastError().c_str());
      return static_cast<vistrel::testing::ReferenceServer*>(nullptr);
    }
    ::setenv("VISTREL_MANAGER_HOST_PRODUCTION", server->hostPort().c_str(), 1);
    ::setenv("VISTREL_CA_BUNDLE", server->caPath().c_str(), 1);
    return server;
  }();
  return instance;
}

// Starts recording once per process (the host's window must be shown before); true when a session is
// active. The server stays up until the process ends.
inline bool recordingSession(const char* key = "bench-key") {
  static bool ready = [key] {
    if (!benchServer()) return false;
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    phone::FileManager::defaultManager().setContainerRoot(pattern);
    if (const char* ca = std::getenv("VISTREL_CA_BUNDLE"))
      phone::NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(ca);
    phone::SCNetworkReachability::setFlagsOverride(phone::kSCNetworkReachabilityFlagsReachable);
    phone::Clock::useVirtual(phone::Clock::shared().now());
    phone::Bundle::main().setInfoDictionary(
        phone::Dictionary{{"CFBundleIdentifier", "org.example.bench-host"},
                          {"CFBundleName", "Bench Host"},
                          {"CFBundleShortVersionString", "1.0"},
                          {"CFBundleVersion", "1"}});
    phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
    phone::UIApplication::sharedApplication().finishLaunching();
    phone::UIApplication::sharedApplication().becomeActive();
    vistrel::Vistrel::setupAndStartRecordingWithKey(std::string(key));
    auto controller = vistrel::VistrelController::sharedInstance();
    phone::RunLoop::main().runUntil([&] { return controller->activeSession() != nullptr; }, 30);
    phone::RunLoop::main().runFor(1);
    return controller->activeSession() != nullptr;
  }();
  return ready;
}

}  // namespace vistrel::bench
