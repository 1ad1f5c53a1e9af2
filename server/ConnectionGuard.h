#pragma once

#include <httplib.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vistrel::server {

// How long a connection may keep a worker waiting for its peer, and how many waiting connections
// one client may hold. Times are overall, from the start of each phase, not per read.
struct ConnectionLimits {
  int workers = 64;                  // threads serving connections
  int perClient = 8;                 // waiting (idle or in headers) connections per peer address
  double headerSeconds = 10;         // TLS handshake and request head, from the first byte
  double idleSeconds = 5;            // a kept-alive connection between requests
  double bodySeconds = 30;           // grace for a body before the least rate applies
  double minBytesPerSecond = 4096;   // least average rate of a body or an answer after the grace
  size_t maxHeaderBytes = 1u << 20;  // a request head beyond this is cut off unread
  int maxHeaders = 100;              // more header fields are answered 431
};

// Keeps slow, silent and idle connections from starving the others. httplib serves each connection
// on one worker thread and only bounds single reads; this adds what it lacks:
// - every connection is registered when its TLS handshake starts and tracked through its phases
//   (head, body, handling, answer, idle) with an overall deadline per phase; a watchdog shuts the
//   socket down when one passes, which ends the worker's blocking read at once;
// - a client holding more than `perClient` waiting connections loses its oldest one;
// - while connections queue for a worker and none is free, idle connections (and heads older than
//   a moment) are closed, oldest first, to make room.
// A pool with deadlines was chosen over an event loop: httplib, its TLS and every handler stay as
// they are, and the pool is sized for waiting on peers, not for the cores.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(ConnectionLimits limits);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Hooks the server's TLS context (info and message callbacks) and gives it this guard's pool.
  void attach(httplib::SSLServer& server);

  // Phases, from the server's hooks.
  void headersRead(const httplib::Request& req);  // head complete: the body clock starts
  void busy(const httplib::Request& req);         // the handler is not waiting for the peer
  void answering(const httplib::Request& req, const httplib::Response& res);
  void answered(const httplib::Request& req);  // answer written: idle until the next request

  const ConnectionLimits& limits() const { return limits_; }

  struct State;

 private:
  ConnectionLimits limits_;
  std::shared_ptr<State> state_;
};

}  // namespace vistrel::server
