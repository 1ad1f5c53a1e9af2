// The demo shop, recorded by the SDK while a scripted shopper uses it, against the recording server named
// by the deployment settings (VISTREL_MANAGER_HOST_PRODUCTION, VISTREL_CA_BUNDLE).
//
//   vistrel-demo [--container DIR] [--data-dir SERVER_DATA_DIR] [--no-sdk] [--badge TEXT]
//
// --badge draws TEXT over every screen, so that the videos of different runs differ.
// --no-sdk runs the same script without setting the SDK up (the baseline of the benchmarks).
// The container holds the app's own files; the server's data directory, when given, lets the summary
// count the frames of the stored videos.

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "DemoApp.h"
#include "DemoScript.h"
#include "DemoSummary.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/SCNetworkReachability.h"

int main(int argc, char** argv) {
  std::string container, dataDir, badge;
  bool recorded = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--container" && i + 1 < argc) {
      container = argv[++i];
    } else if (a == "--data-dir" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (a == "--badge" && i + 1 < argc) {
      badge = argv[++i];
    } else if (a == "--no-sdk") {
      recorded = false;
    } else {
      std::fprintf(
          stderr,
          "usage: vistrel-demo [--container DIR] [--data-dir SERVER_DATA_DIR] [--no-sdk] [--badge TEXT]\n");
      return 2;
    }
  }
  const char* host = std::getenv("VISTREL_MANAGER_HOST_PRODUCTION");
  if (!host || !*host) {
    std::fprintf(stderr, "vistrel-demo: set VISTREL_MANAGER_HOST_PRODUCTION to the server's HOST:PORT\n");
    return 2;
  }
  if (container.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vistrel-demo-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("vistrel-demo: mkdtemp");
      return 1;
    }
    container = tmpl;
  }
  // The app's files live at absolute paths, whatever the working directory does later.
  std::error_code ec;
  container = std::filesystem::absolute(container, ec).lexically_normal().string();
  std::filesystem::create_directories(container, ec);
  if (ec || !std::filesystem::is_directory(container)) {
    std::fprintf(stderr, "vistrel-demo: cannot use %s as the app's container\n", container.c_str());
    return 1;
  }
  phone::FileManager::defaultManager().setContainerRoot(container);
  // The app's own requests trust the same authority as the SDK.
  if (const char* ca = std::getenv("VISTREL_CA_BUNDLE"))
    phone::NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(ca);
  // The server is on loopback: reachable even on a machine without a default route.
  if (!std::getenv("VT_NETWORK_REACHABILITY"))
    phone::SCNetworkReachability::setFlagsOverride(phone::kSCNetworkReachabilityFlagsReachable);
  phone::Clock::useVirtual(phone::Clock::shared().now());

  // The dashboard API's token (scripts/run-demo.sh takes it from the server's login line).
  const char* token = std::getenv("VISTREL_DASHBOARD_TOKEN");
  demo::DemoApp app{demo::DemoServerClient(host, token ? token : ""), recorded};
  long storedBefore = app.server().storedSegments();
  app.setBadge(badge);
  std::printf("Demo shop against https://%s/ (virtual clock%s)\n", host, recorded ? "" : ", no SDK");
  app.launch();
  demo::DemoScript(app).run();

  demo::DemoSummary summary(app, dataDir);
  summary.setBaseline(storedBefore, container);
  summary.finish();
  bool ok = summary.print();
  phone::Clock::useReal();
  std::fflush(stdout);
  // Platform singletons keep worker threads; leaving without their destructors avoids join-order trouble.
  std::_Exit(ok ? 0 : 1);
}
