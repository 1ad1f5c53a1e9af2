/*
 * Checks dashboard credentials and turns a good one into a login session or an identity for a
 * single request. login() and bearer() both ask first whether the peer is locked out, then compare
 * digests, then count a failure. A good login also clears the peer's failures and opens a session,
 * which later requests reach through session() until it expires or logout() removes it. One mutex
 * guards the session and failure maps. The credential digests are written only in the constructor,
 * so they are compared without needing it.
 */
#include "server/DashboardAccess.h"

#include "server/DurableFile.h"
#include "server/ServerOptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace vistrel::server {
using nlohmann::json;
using std::chrono::steady_clock;

namespace {

// Enough to make a guess cost something, little enough that a login stays quick.
constexpr int kPbkdf2Iterations = 100000;

// The digest has a fixed length, so secrets of different lengths can be compared over the same 32
// bytes.
std::array<unsigned char, 32> sha256(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

std::string hex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xa7 becomes "a7".
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0f]);
  }
  return out;
}

// Sessions are filed under the digest of the cookie value, so the map itself holds no value that
// could be sent back as a cookie.
std::string sessionKey(const std::string& sessionId) {
  auto digest = sha256(sessionId);
  return hex(digest.data(), digest.size());
}

// OPENSSL_cleanse is not optimized away as a plain memset before a release could be. It must run
// before clear(), which sets the size to zero.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// A missing member and one that is not a string both come back empty, which the callers treat as
// not supplied.
std::string stringMember(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Throws when the generator fails, so no caller goes on with predictable bytes. 32 bytes give 64
// characters.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1)
    throw std::runtime_error("random generator failed");
  return hex(data.data(), data.size());
}

DashboardAccess::DashboardAccess(Credentials credentials, Clock clock)
    : clock_(std::move(clock)), lifetime_(credentials.sessionLifetime) {
  // A token is made up only when neither a token nor a user is configured; a user alone leaves
  // token login off.
  if (credentials.token.empty() && credentials.user.empty()) {
    generatedToken_ = randomHex(32);
    credentials.token = generatedToken_;
  }
  if (!credentials.token.empty()) token_ = sha256(credentials.token);
  if (!credentials.user.empty()) {
    user_ = sha256(credentials.user);
    // The salt is fresh for each object, so the password hash is of use only as long as this
    // object lives.
    salt_.resize(16);
    if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1)
      throw std::runtime_error("random generator failed");
    PKCS5_PBKDF2_HMAC(credentials.password.data(), static_cast<int>(credentials.password.size()),
                      salt_.data(), static_cast<int>(salt_.size()), kPbkdf2Iterations, EVP_sha256(),
                      static_cast<int>(passwordHash_.size()), passwordHash_.data());
    // Guards every use of user_, salt_ and passwordHash_, which mean nothing until it is set.
    hasPassword_ = true;
  }
  wipe(credentials.token);
  wipe(credentials.password);
}

std::unique_ptr<DashboardAccess> DashboardAccess::fromOptions(const ServerOptions& options,
                                                              std::string* error) {
  Credentials credentials;
  credentials.sessionLifetime = std::chrono::minutes(options.dashboardSessionMinutes);
  // The secret is the file's first line (a final line break is not part of it).
  auto readSecret = [&](const std::filesystem::path& file, std::string& out, size_t minimum) {
    auto text = durable::readFile(file);
    if (!text) {
      if (error) *error = "cannot read " + file.string();
      return false;
    }
    // Without a line break find_first_of gives npos and the whole text is kept; "abc\r\n" gives
    // "abc". An empty first line fails the minimum check below.
    out = text->substr(0, text->find_first_of("\r\n"));
    wipe(*text);
    if (out.size() < minimum) {
      if (error)
        *error =
            file.string() + " must hold " +
            (minimum > 1 ? "a token of at least " + std::to_string(minimum) + " characters" : "a password");
      wipe(out);
      return false;
    }
    return true;
  };
  if (!options.dashboardTokenFile.empty() && !readSecret(options.dashboardTokenFile, credentials.token, 16))
    return nullptr;
  if (!options.dashboardUser.empty()) {
    credentials.user = options.dashboardUser;
    if (!readSecret(options.dashboardPasswordFile, credentials.password, 1)) {
      // The token may already have been read by now, so it is wiped before giving up.
      wipe(credentials.token);
      return nullptr;
    }
  }
  return std::make_unique<DashboardAccess>(std::move(credentials));
}

DashboardAccess::~DashboardAccess() {
  wipe(generatedToken_);
}

std::vector<std::string> DashboardAccess::methods() const {
  std::vector<std::string> out;
  if (hasPassword_) out.push_back("password");
  if (token_) out.push_back("token");
  return out;
}

bool DashboardAccess::tokenMatches(const std::string& token) const {
  if (!token_ || token.empty()) return false;
  auto digest = sha256(token);
  return CRYPTO_memcmp(digest.data(), token_->data(), digest.size()) == 0;
}

bool DashboardAccess::passwordMatches(const std::string& user, const std::string& password) const {
  if (!hasPassword_) return false;
  // The hash is worked out whatever the user name, so the time does not tell a wrong name.
  Digest candidate{};
  // Salt, iterations, hash function and output length must equal those in the constructor, or no
  // password would match.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt_.data(),
                    static_cast<int>(salt_.size()), kPbkdf2Iterations, EVP_sha256(),
                    static_cast<int>(candidate.size()), candidate.data());
  // Both comparisons are finished before they are combined, so a wrong name does not skip the
  // password check.
  auto name = sha256(user);
  bool nameOk = CRYPTO_memcmp(name.data(), user_->data(), name.size()) == 0;
  bool passwordOk = CRYPTO_memcmp(candidate.data(), passwordHash_.data(), candidate.size()) == 0;
  return nameOk && passwordOk;
}

// The caller must hold mutex_. Returns 0 when the peer is free to try.
int DashboardAccess::lockedForLocked(const std::string& peer, steady_clock::time_point now) {
  auto it = failures_.find(peer);
  if (it == failures_.end() || it->second.lockedUntil <= now) return 0;
  // Rounded up, so a peer that waits the number told is not early: 1.2 seconds left is reported as
  // 2.
  auto left = std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
  return static_cast<int>(std::max<int64_t>(1, left.count()));
}

int DashboardAccess::lockedFor(const std::string& peer) {
  std::lock_guard lock(mutex_);
  return lockedForLocked(peer, clock_());
}

// Counts one failure and sets the next wait; the caller must hold mutex_.
void DashboardAccess::failed(const std::string& peer, steady_clock::time_point now) {
  // A peer's failures are forgotten a while after its wait would have ended.
  const auto forget = std::chrono::seconds(2 * kMaxWaitSeconds);
  // Only a new peer can grow the map, so room is made just for that case: stale entries go first,
  // and if none were stale, the one whose last failure is oldest.
  if (failures_.size() >= kMaxPeers && !failures_.count(peer)) {
    for (auto it = failures_.begin(); it != failures_.end();)
      it = now - it->second.last > forget ? failures_.erase(it) : std::next(it);
    if (failures_.size() >= kMaxPeers) {
      auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      });
      failures_.erase(oldest);
    }
  }
  Failures& f = failures_[peer];
  // An entry that outlived the sweep starts from zero again after 600 quiet seconds.
  if (f.count > 0 && now - f.last > forget) f = Failures{};
  ++f.count;
  f.last = now;
  if (f.count >= kFreeFailures) {
    // The fifth failure waits 1 second, the sixth 2, the thirteenth 256, and from the fourteenth
    // on 300. Capping the shift at 16 keeps 1 << shift within an int however high the count goes.
    int shift = std::min(f.count - kFreeFailures, 16);
    int wait = std::min(1 << shift, kMaxWaitSeconds);
    f.lockedUntil = now + std::chrono::seconds(wait);
  }
}

// Makes a session and returns its secrets; the caller must hold mutex_. Expired sessions are
// dropped first, and at the limit the one closest to its expiry makes way.
DashboardAccess::Login DashboardAccess::open(const std::string& user, steady_clock::time_point now) {
  Login result;
  result.outcome = Outcome::Ok;
  result.sessionId = randomHex(32);
  result.csrfToken = randomHex(32);
  result.user = user;
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.expires <= now ? sessions_.erase(it) : std::next(it);
  if (sessions_.size() >= kMaxSessions) {
    auto soonest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.expires < b.second.expires;
    });
    sessions_.erase(soonest);
  }
  sessions_[sessionKey(result.sessionId)] = Session{result.csrfToken, user, now + lifetime_};
  return result;
}

// Checks the lockout under the lock, verifies without it, then takes it again to record the
// result. A body that is not an object leaves all three fields empty and ends as a failed attempt.
// When a token is present, user and password are ignored.
DashboardAccess::Login DashboardAccess::login(const std::string& peer, const json& body) {
  auto now = clock_();
  {
    std::lock_guard lock(mutex_);
    if (int wait = lockedForLocked(peer, now)) {
      Login limited;
      limited.outcome = Outcome::Limited;
      limited.retryAfterSeconds = wait;
      return limited;
    }
  }
  std::string token = body.is_object() ? stringMember(body, "token") : std::string();
  std::string user = body.is_object() ? stringMember(body, "user") : std::string();
  std::string password = body.is_object() ? stringMember(body, "password") : std::string();
  // The slow hash runs outside the lock, so one login does not hold up every request.
  bool byToken = !token.empty();
  bool ok = byToken ? tokenMatches(token) : passwordMatches(user, password);
  wipe(token);
  wipe(password);
  std::lock_guard lock(mutex_);
  if (!ok) {
    failed(peer, now);
    return Login{};
  }
  // A success wipes the peer's record, so its next failure counts as the first.
  failures_.erase(peer);
  return open(byToken ? std::string() : user, now);
}

// Keeps the lock throughout, since checking a token costs one SHA-256 and no slow hash. A success
// creates no session and leaves earlier failures counted. A locked-out peer is turned away before
// the comparison, without adding a failure.
std::optional<DashboardAccess::Identity> DashboardAccess::bearer(const std::string& peer,
                                                                 const std::string& token, Outcome* outcome) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  auto set = [&](Outcome o) {
    if (outcome) *outcome = o;
  };
  if (lockedForLocked(peer, now)) {
    set(Outcome::Limited);
    return std::nullopt;
  }
  if (!tokenMatches(token)) {
    failed(peer, now);
    set(Outcome::Refused);
    return std::nullopt;
  }
  set(Outcome::Ok);
  Identity identity;
  identity.bearer = true;
  return identity;
}

// Looking a session up does not extend it: the expiry set at login stands. An expired one is
// erased here.
std::optional<DashboardAccess::Identity> DashboardAccess::session(const std::string& sessionId) {
  if (sessionId.empty()) return std::nullopt;
  auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionKey(sessionId));
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.expires <= now) {
    sessions_.erase(it);
    return std::nullopt;
  }
  Identity identity;
  identity.csrfToken = it->second.csrfToken;
  identity.user = it->second.user;
  identity.expiresIn = std::chrono::duration_cast<std::chrono::seconds>(it->second.expires - now);
  return identity;
}

bool DashboardAccess::logout(const std::string& sessionId) {
  if (sessionId.empty()) return false;
  std::lock_guard lock(mutex_);
  return sessions_.erase(sessionKey(sessionId)) > 0;
}

}  // namespace vistrel::server
