#include "server/ConnectionGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vistrel::server {

namespace {
using Clock = std::chrono::steady_clock;

enum class Phase { Head, Body, Busy, Answer, Idle };

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Head:
      return "headers";
    case Phase::Body:
      return "body";
    case Phase::Busy:
      return "handler";
    case Phase::Answer:
      return "answer";
    case Phase::Idle:
      return "idle";
  }
  return "?";
}

std::string peerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

// One connection, from its TLS handshake until its SSL object is freed (before httplib closes the
// socket, so the descriptor is ours while the entry exists).
struct Connection {
  std::shared_ptr<ConnectionGuard::State> state;
  int fd = -1;
  std::string peer;
  Phase phase = Phase::Head;
  Clock::time_point since = Clock::now();
  size_t bytes = 0;     // read (head, body) or written (answer) in this phase
  size_t expected = 0;  // the body's or the answer's length
  // When the peer's turn to send began: its connection was accepted, the server wrote its part of
  // the handshake, or an idle connection started a request. A head is only taken for silent or slow
  // once the peer has had a moment since then.
  Clock::time_point peersTurn = since;
  bool cut = false;
};

struct ConnectionGuard::State {
  explicit State(ConnectionLimits l) : limits(l) {}

  ConnectionLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::list<Connection*> connections;
  bool stopping = false;
  // The pool's view, for shedding under pressure.
  int busyWorkers = 0;
  size_t queued = 0;

  // Shuts the socket down: the worker's poll or read returns at once and httplib closes it.
  void cutLocked(Connection& c, const char* why) {
    if (c.cut) return;
    c.cut = true;
    char line[256];
    std::snprintf(line, sizeof line, "connection from %s closed: %s (%s for %.1f s)\n", c.peer.c_str(), why,
                  phaseName(c.phase), seconds(Clock::now() - c.since));
    std::cerr << line << std::flush;  // one write, before the peer can see the close
    ::shutdown(c.fd, SHUT_RDWR);
  }

  static bool hasUnreadInput(const Connection& c) {
    int pending = 0;
    return ::ioctl(c.fd, FIONREAD, &pending) == 0 && pending > 0;
  }

  // Idle connections and heads whose peer has let a moment pass without sending may be closed to
  // make room, oldest first. One whose next bytes have already arrived is left alone. A connection
  // that has just been accepted is not silent yet: its client may not have been scheduled to send
  // its hello, and cutting it would fail a fresh request instead of closing an idle one.
  bool sheddableLocked(const Connection& c, Clock::time_point now) const {
    if (c.cut || hasUnreadInput(c)) return false;
    // A client that has just had its answer is likely sending the next request this moment.
    if (c.phase == Phase::Idle) return now - c.since > std::chrono::milliseconds(100);
    return c.phase == Phase::Head && now - c.peersTurn > std::chrono::milliseconds(250);
  }

  void enforceClientCapLocked(const std::string& peer) {
    Clock::time_point now = Clock::now();
    std::vector<Connection*> waiting;
    int count = 0;
    for (Connection* c : connections) {
      if (c->peer != peer || c->cut || (c->phase != Phase::Idle && c->phase != Phase::Head)) continue;
      ++count;
      if (sheddableLocked(*c, now)) waiting.push_back(c);
    }
    if (count <= limits.perClient) return;
    std::sort(waiting.begin(), waiting.end(),
              [](Connection* a, Connection* b) { return a->since < b->since; });
    size_t excess = std::min(waiting.size(), static_cast<size_t>(count - limits.perClient));
    for (size_t i = 0; i < excess; ++i)
      cutLocked(*waiting[i], "too many waiting connections from this client");
  }

  void shedLocked(Clock::time_point now) {
    if (queued == 0 || busyWorkers < limits.workers) return;
    std::vector<Connection*> candidates;
    for (Connection* c : connections) {
      if (sheddableLocked(*c, now)) candidates.push_back(c);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](Connection* a, Connection* b) { return a->since < b->since; });
    size_t n = std::min(queued, candidates.size());
    for (size_t i = 0; i < n; ++i) cutLocked(*candidates[i], "room for queued connections");
  }

  void checkDeadlinesLocked(Clock::time_point now) {
    const ConnectionLimits& l = limits;
    for (Connection* c : connections) {
      if (c->cut) continue;
      double elapsed = seconds(now - c->since);
      switch (c->phase) {
        case Phase::Head:
          if (elapsed > l.headerSeconds) cutLocked(*c, "headers too slow");
          break;
        case Phase::Idle:
          if (elapsed > l.idleSeconds) cutLocked(*c, "idle");
          break;
        case Phase::Body:
        case Phase::Answer: {
          // After the grace, the average rate must stay above the least rate.
          double late = elapsed - l.bodySeconds;
          bool total = c->expected > 0 && elapsed > l.bodySeconds + c->expected / l.minBytesPerSecond;
          if (total || (late > 0 && c->bytes < late * l.minBytesPerSecond))
            cutLocked(*c, c->phase == Phase::Body ? "body too slow" : "answer read too slowly");
          break;
        }
        case Phase::Busy:
          break;
      }
    }
    // A client over its cap whose connections were all too fresh to close when the last one came.
    std::map<std::string, int> waiting;
    for (Connection* c : connections) {
      if (!c->cut && (c->phase == Phase::Idle || c->phase == Phase::Head)) ++waiting[c->peer];
    }
    for (const auto& [peer, count] : waiting) {
      if (count > limits.perClient) enforceClientCapLocked(peer);
    }
    shedLocked(now);
  }

  void setPhaseLocked(Connection& c, Phase phase, size_t expected = 0) {
    c.phase = phase;
    c.since = Clock::now();
    c.peersTurn = c.since;
    c.bytes = 0;
    c.expected = expected;
  }
};

namespace {

void freeState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<ConnectionGuard::State>*>(ptr);
}

int contextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeState);
  return index;
}

// Runs inside SSL_free, which httplib calls before it closes the socket.
void freeConnection(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  auto* c = static_cast<Connection*>(ptr);
  if (!c) return;
  auto state = c->state;
  {
    std::lock_guard lock(state->mutex);
    state->connections.remove(c);
  }
  delete c;
}

int liveIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeConnection);
  return index;
}

// When the connection a worker serves was accepted (queued), for the handshake that starts on it.
thread_local std::optional<Clock::time_point> tAccepted;

void onInfo(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START) || SSL_get_ex_data(ssl, liveIndex())) return;
  auto* holder = static_cast<std::shared_ptr<ConnectionGuard::State>*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
  if (!holder) return;
  auto* c = new Connection;
  c->state = *holder;
  c->fd = SSL_get_fd(ssl);
  c->peer = peerOf(c->fd);
  if (tAccepted) c->peersTurn = *tAccepted;
  SSL* mutableSsl = const_cast<SSL*>(ssl);  // the callback gets the connection's own object
  std::lock_guard lock(c->state->mutex);
  if (SSL_set_ex_data(mutableSsl, liveIndex(), c) != 1) {
    delete c;
    return;
  }
  c->state->connections.push_back(c);
  c->state->enforceClientCapLocked(c->peer);
}

void onRecord(int writing, int, int contentType, const void* buf, size_t len, SSL* ssl, void*) {
  if (contentType != SSL3_RT_HEADER || len < SSL3_RT_HEADER_LENGTH) return;
  Connection* c = static_cast<Connection*>(SSL_get_ex_data(ssl, liveIndex()));
  if (!c) return;
  const auto* header = static_cast<const unsigned char*>(buf);
  size_t length = (static_cast<size_t>(header[3]) << 8) | header[4];
  ConnectionGuard::State& state = *c->state;
  std::lock_guard lock(state.mutex);
  if (writing) {
    if (c->phase == Phase::Answer) c->bytes += length;
    if (c->phase == Phase::Head) c->peersTurn = Clock::now();  // the handshake waits for the peer again
    return;
  }
  if (c->phase == Phase::Idle) state.setPhaseLocked(*c, Phase::Head);
  c->bytes += length;
  if (c->phase == Phase::Head && c->bytes > state.limits.maxHeaderBytes)
    state.cutLocked(*c, "headers too large");
}

// The pool: a fixed number of workers taking connections in order. The accept loop waits while
// too many connections queue, so the kernel's backlog holds the rest.
class GuardedPool : public httplib::TaskQueue {
 public:
  explicit GuardedPool(std::shared_ptr<ConnectionGuard::State> state) : state_(std::move(state)) {
    for (int i = 0; i < state_->limits.workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~GuardedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(state_->mutex);
    size_t maxQueued = static_cast<size_t>(state_->limits.workers) * 4;
    while (jobs_.size() >= maxQueued && !done_) {
      state_->shedLocked(Clock::now());
      state_->wake.wait_for(lock, std::chrono::milliseconds(50));
    }
    jobs_.push_back({std::move(fn), Clock::now()});
    state_->queued = jobs_.size();
    state_->shedLocked(Clock::now());
    state_->wake.notify_all();
  }

  void shutdown() override {
    {
      std::lock_guard lock(state_->mutex);
      if (done_ && threads_.empty()) return;
      done_ = true;
      state_->wake.notify_all();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock lock(state_->mutex);
    while (true) {
      state_->wake.wait(lock, [this] { return done_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // done and drained
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      state_->queued = jobs_.size();
      ++state_->busyWorkers;
      lock.unlock();
      tAccepted = job.queued;
      job.run();
      job.run = nullptr;
      tAccepted.reset();
      lock.lock();
      --state_->busyWorkers;
      state_->wake.notify_all();
    }
  }

  std::shared_ptr<ConnectionGuard::State> state_;
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  bool done_ = false;
};

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits)
    : limits_(limits), state_(std::make_shared<State>(limits)) {
  state_->limits.workers = std::max(1, state_->limits.workers);
  state_->limits.perClient = std::max(1, state_->limits.perClient);
  state_->limits.minBytesPerSecond = std::max(1.0, state_->limits.minBytesPerSecond);
  limits_ = state_->limits;
  std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      state->checkDeadlinesLocked(Clock::now());
      state->wake.wait_for(lock, std::chrono::milliseconds(50));
    }
  }).detach();  // holds the state itself, so it may outlive the guard by one round
}

ConnectionGuard::~ConnectionGuard() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void ConnectionGuard::attach(httplib::SSLServer& server) {
  SSL_CTX* ctx = server.ssl_context();
  SSL_CTX_set_ex_data(ctx, contextIndex(), new std::shared_ptr<State>(state_));
  SSL_CTX_set_info_callback(ctx, onInfo);
  SSL_CTX_set_msg_callback(ctx, onRecord);
  auto state = state_;
  server.new_task_queue = [state] { return new GuardedPool(state); };
}

namespace {
Connection* live(const httplib::Request& req) {
  return req.ssl ? static_cast<Connection*>(SSL_get_ex_data(req.ssl, liveIndex())) : nullptr;
}
}  // namespace

void ConnectionGuard::headersRead(const httplib::Request& req) {
  Connection* c = live(req);
  if (!c) return;
  size_t length = req.has_header("Content-Length") ? req.get_header_value<uint64_t>("Content-Length") : 0;
  std::lock_guard lock(state_->mutex);
  state_->setPhaseLocked(*c, length > 0 ? Phase::Body : Phase::Busy, length);
}

void ConnectionGuard::busy(const httplib::Request& req) {
  Connection* c = live(req);
  if (!c) return;
  std::lock_guard lock(state_->mutex);
  state_->setPhaseLocked(*c, Phase::Busy);
}

void ConnectionGuard::answering(const httplib::Request& req, const httplib::Response& res) {
  Connection* c = live(req);
  if (!c) return;
  size_t length = res.content_provider_ ? res.content_length_ : res.body.size();
  std::lock_guard lock(state_->mutex);
  state_->setPhaseLocked(*c, Phase::Answer, length);
}

void ConnectionGuard::answered(const httplib::Request& req) {
  Connection* c = live(req);
  if (!c) return;
  std::lock_guard lock(state_->mutex);
  state_->setPhaseLocked(*c, Phase::Idle);
}

}  // namespace vistrel::server
