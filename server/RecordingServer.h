#pragma once

#include "server/BrowseEndpoints.h"
#include "server/ConnectionGuard.h"
#include "server/ContractEndpoints.h"
#include "server/DashboardAccess.h"
#include "server/Faults.h"
#include "server/Retention.h"
#include "server/ServerOptions.h"
#include "server/SessionStore.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>

namespace vistrel::server {

// The reference recording server: HTTPS with its own CA, the contract endpoints, storage and the
// browsing API. `start` prepares everything and binds; `run` serves until `stop`.
class RecordingServer {
 public:
  explicit RecordingServer(ServerOptions options);
  ~RecordingServer();

  bool start(std::string* error);
  void run();
  // Stops accepting connections. Requests already being handled go on.
  void stop();
  // Waits until no request is in flight (from its head until its answer is written or dropped, and
  // logged), at most `seconds`; true when idle. Idle keep-alive connections do not count, so a
  // stopping process need not wait for them.
  bool waitUntilIdle(double seconds);

  int port() const { return port_; }
  // "HOST:PORT" as clients address the server.
  std::string hostPort() const;
  // The line printed once the server listens.
  std::string listeningLine() const { return "listening on https://" + hostPort(); }
  // With no dashboard login configured: the line with the link that logs in with the token made at
  // start, printed once to the console (never to the log). Empty otherwise.
  std::string loginLine() const;

 private:
  ServerOptions options_;
  SessionStore store_;
  std::unique_ptr<Faults> faults_;
  std::unique_ptr<DashboardAccess> access_;
  std::unique_ptr<ConnectionGuard> guard_;  // before http_: its TLS context refers to the guard
  std::unique_ptr<httplib::SSLServer> http_;
  std::unique_ptr<ContractEndpoints> contract_;
  std::unique_ptr<BrowseEndpoints> browse_;
  std::unique_ptr<Retention> retention_;
  std::atomic<int> inFlight_{0};
  // Set once a large request is over: its parsed documents were freed on a worker thread, and the allocator
  // keeps such memory in that thread's arena (gigabytes over many uploads) unless asked to give it back.
  std::atomic<bool> trimPending_{false};
  int port_ = 0;
  int lockFd_ = -1;  // holds DIR/server.lock while the server runs
};

}  // namespace vistrel::server
