#pragma once

#include "server/ConnectionGuard.h"
#include "server/Faults.h"
#include "server/ServerOptions.h"
#include "server/SessionStore.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>

namespace vistrel::server {

// The requests the SDK sends: under the manager base "rec/check/mobile", "rec/init/mobile" and
// "rec/identify"; under the writer host "/rec/events/ios" and "/write". The manager base and the
// writer host are both this server's origin ("https://HOST:PORT/" and "HOST:PORT").
class ContractEndpoints {
 public:
  // `hostPort` is what the answers name as writer host and dashboard origin ("127.0.0.1:8443").
  // `guard` (may be null) is told when a handler stops waiting for its peer.
  ContractEndpoints(const ServerOptions& options, SessionStore& store, Faults& faults, std::string hostPort,
                    ConnectionGuard* guard = nullptr);

  void install(httplib::Server& server);
  // From now on injected delays end at once and their requests are dropped unanswered.
  void beginStopping() { stopping_ = true; }

  nlohmann::json checkAnswer(const std::string& vid) const;
  std::string visitorUrl(const std::string& vid) const;
  std::string sessionUrl(const std::string& sid) const;

 private:
  void check(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void init(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void identify(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void events(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void write(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

  // Applies delays and injected failures; true when the request was answered by a fault.
  bool applyFaults(const std::string& endpoint, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader, FaultSettings& settings);
  // Reads and parses a JSON body of the expected type (its text in `raw` when asked); answers the
  // error itself and returns false.
  bool readJson(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                bool wantArray, nlohmann::json& out, std::string* raw = nullptr);
  // Checks the API key: present, non-empty and accepted. Answers the error itself and returns false.
  bool acceptKey(const nlohmann::json& key, httplib::Response& res);

  const ServerOptions& options_;
  SessionStore& store_;
  Faults& faults_;
  std::string hostPort_;
  ConnectionGuard* guard_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vistrel::server
