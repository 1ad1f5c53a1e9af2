// vistrel-server: the reference recording server. See server/README.md.
#include "server/RecordingServer.h"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  std::string error;
  auto options = vistrel::server::ServerOptions::fromCommandLine(argc, argv, &error);
  if (!options) {
    std::cerr << "vistrel-server: " << error << "\n" << vistrel::server::kUsage;
    return 2;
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
  std::printf("%s\n", server.listeningLine().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  std::cerr << "vistrel-server: stopping on signal " << received << std::endl;
  server.stop();
  serving.join();
  return 0;
}
