// vistrel-server: the reference recording server. See server/README.md.
#include "server/RecordingServer.h"
#include "server/ReplayExport.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  std::string error;
  auto options = vistrel::server::ServerOptions::fromCommandLine(argc, argv, &error);
  if (!options) {
    std::cerr << "vistrel-server: " << error << "\n" << vistrel::server::kUsage;
    return 2;
  }

  if (!options->exportReplayDir.empty()) {
    vistrel::server::SessionStore store;
    vistrel::server::ReplayExport replay(store);
    if (!store.openForReading(options->dataDir, options->database, &error) ||
        !replay.write(options->exportReplayDir, &error)) {
      std::cerr << "vistrel-server: " << error << std::endl;
      return 1;
    }
    std::printf("replay written to %s\n", (options->exportReplayDir / "index.html").c_str());
    return 0;
  }

  // Termination signals are taken by one thread with sigwait, so no handler runs inside a server thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the server

  vistrel::server::RecordingServer server(std::move(*options));
  if (!server.start(&error)) {
    std::cerr << "vistrel-server: " << error << std::endl;
    return 1;
  }
  std::thread serving([&] { server.run(); });
  serving.detach();  // the process ends with _Exit below, never by joining the pool
  std::printf("%s\n", server.listeningLine().c_str());
  if (std::string login = server.loginLine(); !login.empty()) std::printf("%s\n", login.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  std::cerr << "vistrel-server: stopping on signal " << received << std::endl;
  server.stop();
  // Every acknowledged upload is already on disk, so only requests being handled are waited for, not
  // idle keep-alive connections (which would hold the exit for seconds).
  bool idle = server.waitUntilIdle(10);
  std::cerr << "vistrel-server: stopped" << (idle ? "" : " with requests still running") << std::endl;
  std::fflush(nullptr);
  std::_Exit(idle ? 0 : 1);
}
