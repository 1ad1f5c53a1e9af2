#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::server {

struct ServerOptions;

// Who may use the dashboard and its API: a token, or a user and password, and the login sessions
// made from them. Secrets are kept only as digests (the password as a salted PBKDF2 hash) and
// compared in constant time. Failed attempts are limited per peer address. Thread-safe.
class DashboardAccess {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Credentials {
    std::string token;  // empty: no token login
    std::string user;   // with password: user login
    std::string password;
    std::chrono::seconds sessionLifetime{12 * 3600};
  };

  // Takes the secrets over (the strings passed in are wiped). With no credential at all a random
  // token is made, which generatedToken() tells once to whoever started the server.
  explicit DashboardAccess(Credentials credentials, Clock clock = std::chrono::steady_clock::now);
  ~DashboardAccess();
  // From the server's options: reads the token and password files. nullptr, with the reason, when a
  // file cannot be read or holds no secret.
  static std::unique_ptr<DashboardAccess> fromOptions(const ServerOptions& options, std::string* error);
  DashboardAccess(const DashboardAccess&) = delete;
  DashboardAccess& operator=(const DashboardAccess&) = delete;

  // The token made at start when none was configured; empty otherwise.
  const std::string& generatedToken() const { return generatedToken_; }
  // "token" and/or "password": what the login page asks for.
  std::vector<std::string> methods() const;

  enum class Outcome { Ok, Refused, Limited };
  struct Login {
    Outcome outcome = Outcome::Refused;
    std::string sessionId;      // Ok: the cookie's value
    std::string csrfToken;      // Ok: what changing calls of this session must send
    std::string user;           // Ok: who logged in ("" for the token)
    int retryAfterSeconds = 0;  // Limited
  };
  // A login from `peer` with {"token": T} or {"user": U, "password": P}.
  Login login(const std::string& peer, const nlohmann::json& body);

  struct Identity {
    bool bearer = false;    // an API client with the token; no cookie, so no CSRF check needed
    std::string csrfToken;  // the session's, for cookie sessions
    std::string user;
    std::chrono::seconds expiresIn{0};
  };
  // The token from an "Authorization: Bearer" header. A wrong one counts as a failed attempt.
  std::optional<Identity> bearer(const std::string& peer, const std::string& token,
                                 Outcome* outcome = nullptr);
  // A live session by its cookie value.
  std::optional<Identity> session(const std::string& sessionId);
  // Ends the session at once; true when there was one.
  bool logout(const std::string& sessionId);

  // While `peer` may not try again: seconds to wait, else 0.
  int lockedFor(const std::string& peer);

  std::chrono::seconds sessionLifetime() const { return lifetime_; }

  // Bounds on what the server keeps in memory.
  static constexpr size_t kMaxSessions = 1000;
  static constexpr size_t kMaxPeers = 10000;
  static constexpr int kFreeFailures = 5;      // failures before the first wait
  static constexpr int kMaxWaitSeconds = 300;  // the wait doubles up to this

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Session {
    std::string csrfToken;
    std::string user;
    std::chrono::steady_clock::time_point expires;
  };
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point last, lockedUntil;
  };

  bool tokenMatches(const std::string& token) const;
  bool passwordMatches(const std::string& user, const std::string& password) const;
  void failed(const std::string& peer, std::chrono::steady_clock::time_point now);
  int lockedForLocked(const std::string& peer, std::chrono::steady_clock::time_point now);
  Login open(const std::string& user, std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::chrono::seconds lifetime_;
  std::string generatedToken_;
  std::optional<Digest> token_;
  std::optional<Digest> user_;
  std::vector<unsigned char> salt_;
  Digest passwordHash_{};
  bool hasPassword_ = false;

  std::mutex mutex_;
  std::map<std::string, Session> sessions_;   // by the SHA-256 of the cookie value, hex
  std::map<std::string, Failures> failures_;  // by peer address
};

// 2 * bytes lower-case hex digits from the system's CSPRNG (OpenSSL's RAND_bytes).
std::string randomHex(size_t bytes);

}  // namespace vistrel::server
