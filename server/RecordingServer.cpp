#include "server/RecordingServer.h"

#include "server/CertificateAuthority.h"
#include "server/DurableFile.h"
#include "server/HttpSupport.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace vistrel::server {
using httplib::Request;
using httplib::Response;

namespace {

std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::cerr << line << std::endl;
}

bool isWildcard(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::";
}

}  // namespace

RecordingServer::RecordingServer(ServerOptions options) : options_(std::move(options)) {}

RecordingServer::~RecordingServer() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string RecordingServer::hostPort() const {
  std::string host = options_.effectiveHost();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6 literal
  return host + ":" + std::to_string(port_);
}

bool RecordingServer::start(std::string* error) {
  if (!durable::makeDirectories(options_.dataDir, 0700, error)) return false;
  // Two servers on one SQLite index would each believe they alone decide what is a duplicate; a
  // PostgreSQL index is shared, and its constraints decide.
  if (options_.database.empty()) {
    lockFd_ = ::open((options_.dataDir / "server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      if (error)
        *error = "data directory " + options_.dataDir.string() + " is in use by another vistrel-server";
      return false;
    }
  }
  std::vector<std::string> hosts = {options_.effectiveHost()};
  if (!isWildcard(options_.bind)) hosts.push_back(options_.bind);
  CertificateAuthority ca(options_.dataDir);
  if (!ca.ensure(hosts, error)) return false;
  if (!store_.open(options_.dataDir, options_.database, options_.databaseConnections, error)) return false;
  faults_ = std::make_unique<Faults>(options_.dataDir / "faults.json", options_.faults);
  access_ = DashboardAccess::fromOptions(options_, error);
  if (!access_) return false;

  http_ =
      std::make_unique<httplib::SSLServer>(ca.serverCertificatePath().c_str(), ca.serverKeyPath().c_str());
  if (!http_->is_valid()) {
    if (error) *error = "cannot set up TLS with " + ca.serverCertificatePath().string();
    return false;
  }
  // The endpoints enforce their own limits while reading (and drain a little past them); this only
  // bounds what httplib itself reads, e.g. for the admin endpoint.
  http_->set_payload_max_length(std::max(options_.maxUploadBytes, options_.maxJsonBytes) + kDrainBytes +
                                64 * 1024);
  http_->set_keep_alive_max_count(100);  // fewer TLS handshakes for a chatty client
  http_->set_tcp_nodelay(true);          // small answers on kept-alive connections must not wait for Nagle
  // Single reads and writes; the guard bounds each phase as a whole and idle connections.
  http_->set_read_timeout(30);
  http_->set_write_timeout(30);
  http_->set_keep_alive_timeout(static_cast<time_t>(std::max(1.0, options_.connections.idleSeconds)));
  guard_ = std::make_unique<ConnectionGuard>(options_.connections);
  guard_->attach(*http_);
  http_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (trimPending_.exchange(false)) malloc_trim(0);
    currentNote() = RequestNote{};
    currentNote().counted = true;
    ++inFlight_;
    guard_->headersRead(req);
    // httplib would apply a Range to any answer without checking it against the answer's size;
    // only the answers that do check it (videos) see it.
    currentNote().range = req.get_header_value("Range");
    const_cast<Request&>(req).ranges.clear();  // the request object is httplib's own, not const
    if (static_cast<int>(req.headers.size()) > options_.connections.maxHeaders) {
      sendError(res, 431, "more than " + std::to_string(options_.connections.maxHeaders) + " header fields");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Two lengths would let this server and a proxy in front of it disagree on where a request ends.
    auto lengths = req.headers.equal_range("Content-Length");
    for (auto it = lengths.first; it != lengths.second; ++it) {
      if (it->second != lengths.first->second) {
        sendError(res, 400, "conflicting Content-Length headers");
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_->set_post_routing_handler([this](const Request& req, Response& res) { guard_->answering(req, res); });
  http_->set_error_handler([](const Request&, Response& res) {
    // Every error carries a JSON body, including those httplib answers itself (404, 413, 416).
    if (res.body.empty() && !res.content_provider_) {
      std::string reason = "HTTP " + std::to_string(res.status);
      res.set_content(nlohmann::json{{"ok", false}, {"error", reason}}.dump(), "application/json");
    }
  });
  http_->set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    currentNote().detail = "exception: " + what;
    sendError(res, 500, "internal error");
  });
  http_->set_logger([this](const Request& req, const Response& res) {
    bool counted = currentNote().counted;
    logLine(requestLogLine(req, res));
    guard_->answered(req);
    constexpr std::size_t kLargeRequest = 1 << 20;
    const std::string length = req.get_header_value("Content-Length");
    if (req.body.size() >= kLargeRequest ||
        (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) >= kLargeRequest))
      trimPending_ = true;
    if (counted) --inFlight_;
  });

  // hostPort() needs the port, so bind before the endpoints are made.
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.bind);
    if (port_ <= 0) {
      if (error) *error = "cannot bind " + options_.bind;
      return false;
    }
  } else {
    if (!http_->bind_to_port(options_.bind, options_.port)) {
      if (error) *error = "cannot bind " + options_.bind + ":" + std::to_string(options_.port);
      return false;
    }
    port_ = options_.port;
  }
  contract_ = std::make_unique<ContractEndpoints>(options_, store_, *faults_, hostPort(), guard_.get());
  contract_->install(*http_);
  browse_ = std::make_unique<BrowseEndpoints>(store_, *faults_, *access_, port_);
  browse_->install(*http_);
  if (options_.retentionDays > 0) {
    retention_ = std::make_unique<Retention>(store_, options_.retentionDays);
    retention_->start();
  }
  return true;
}

std::string RecordingServer::loginLine() const {
  if (!access_ || access_->generatedToken().empty()) return {};
  // The token rides in the fragment, which the browser never sends: it reaches no request log.
  return "dashboard login: https://" + hostPort() + "/dashboard/login#token=" + access_->generatedToken();
}

void RecordingServer::run() {
  if (http_) http_->listen_after_bind();
}

void RecordingServer::stop() {
  if (retention_) retention_->stop();
  if (contract_) contract_->beginStopping();
  if (http_) http_->stop();
}

bool RecordingServer::waitUntilIdle(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (inFlight_.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vistrel::server
