// Who may use the dashboard and its API: logins by token or user and password, their sessions and
// cookies, CSRF refusal, logout and the limit on failed attempts. The access rules run against the real
// server binary; the limits and expiry against the access class on a virtual clock.
#include "server/DashboardAccess.h"
#include "server/RecordingServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vistrel::server::test {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

// Serves both halves of the tests: credentials() passes it to the class, SetUp() writes it to the
// server's token file. The log check searches for this exact text, so it must not occur in
// anything the server logs anyway.
const std::string kToken = "dashboard-token-0123456789abcdef";

// ---------- the access class, on a virtual clock ----------

struct VirtualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The lambda keeps a pointer to this object, so the VirtualClock must outlive the
  // DashboardAccess built on it; the tests declare it first. A change to now is seen at the next
  // call, without sleeping.
  DashboardAccess::Clock clock() {
    return [this] { return now; };
  }
};

DashboardAccess::Credentials credentials() {
  DashboardAccess::Credentials c;
  c.token = kToken;
  c.user = "alice";
  c.password = "correct horse";
  // SessionsEndAtTheirExpiryOrLogout steps to 599 and then 600 seconds after login, so a change
  // here has to be made there too.
  c.sessionLifetime = seconds(600);
  return c;
}

TEST(DashboardAccessRules, TokenOrUserAndPasswordOpenASession) {
  VirtualClock time;
  DashboardAccess access(credentials(), time.clock());
  EXPECT_TRUE(access.generatedToken().empty());
  // The vector comparison also fixes the order, password before token.
  EXPECT_EQ(access.methods(), (std::vector<std::string>{"password", "token"}));
  struct Case {
    json body;
    bool ok;
    std::string user;
  };
  // The refused rows are mostly near misses: the token with one character more, its first 10
  // characters, the password with a trailing space, the right password for another user. The last
  // three lack a field or give a number for the token, and must be refused rather than throw. A
  // token login has an empty user name.
  std::vector<Case> cases = {
      {{{"token", kToken}}, true, ""},
      {{{"user", "alice"}, {"password", "correct horse"}}, true, "alice"},
      {{{"token", kToken + "x"}}, false, ""},
      {{{"token", kToken.substr(0, 10)}}, false, ""},
      {{{"user", "alice"}, {"password", "correct horse "}}, false, ""},
      {{{"user", "bob"}, {"password", "correct horse"}}, false, ""},
      {{{"user", "alice"}}, false, ""},
      {{{"token", 12345}}, false, ""},
      {json::object(), false, ""},
  };
  for (const auto& c : cases) {
    // Another peer each time: the failures here must not reach the limit.
    auto login = access.login("10.0.0." + std::to_string(&c - cases.data()), c.body);
    EXPECT_EQ(login.outcome == DashboardAccess::Outcome::Ok, c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(login.sessionId.size(), 64u);
    EXPECT_EQ(login.csrfToken.size(), 64u);
    // The CSRF token is written into pages while the session id travels in an HttpOnly cookie; if
    // they were equal, a page's script could read the session id.
    EXPECT_NE(login.sessionId, login.csrfToken);
    auto session = access.session(login.sessionId);
    ASSERT_TRUE(session) << c.body;
    EXPECT_EQ(session->user, c.user);
    EXPECT_EQ(session->csrfToken, login.csrfToken);
    EXPECT_FALSE(session->bearer);
  }
  // The token also works as a bearer credential without a login. The password does not, though it
  // opens a session together with its user name.
  EXPECT_TRUE(access.bearer("10.1.0.1", kToken));
  EXPECT_FALSE(access.bearer("10.1.0.1", "correct horse"));
  // An id of the right length that was not issued is refused like an empty one.
  EXPECT_FALSE(access.session(std::string(64, '0')));
  EXPECT_FALSE(access.session(""));
}

TEST(DashboardAccessRules, SessionsEndAtTheirExpiryOrLogout) {
  VirtualClock time;
  DashboardAccess access(credentials(), time.clock());
  auto first = access.login("127.0.0.1", {{"token", kToken}});
  auto second = access.login("127.0.0.1", {{"token", kToken}});
  ASSERT_EQ(first.outcome, DashboardAccess::Outcome::Ok);
  EXPECT_NE(first.sessionId, second.sessionId);
  // One second before the 600 second lifetime ends, the session is still valid and reports the one
  // second left.
  time.now += seconds(599);
  ASSERT_TRUE(access.session(first.sessionId));
  EXPECT_EQ(access.session(first.sessionId)->expiresIn, seconds(1));
  // Logout reports whether it ended a session: true the first time, false for an id already gone.
  // The first session must survive it, as the last step checks its expiry.
  EXPECT_TRUE(access.logout(second.sessionId));
  EXPECT_FALSE(access.session(second.sessionId));
  EXPECT_FALSE(access.logout(second.sessionId));
  // At exactly 600 seconds the session is over, so the end is exclusive. The lookups at 599
  // seconds did not extend it: the lifetime counts from the login, not from the last use.
  time.now += seconds(1);
  EXPECT_FALSE(access.session(first.sessionId));
}

TEST(DashboardAccessRules, FailedAttemptsWaitLongerUpToABound) {
  VirtualClock time;
  DashboardAccess access(credentials(), time.clock());
  const std::string peer = "192.0.2.7";
  auto attempt = [&](const json& body) { return access.login(peer, body); };
  // Stops one failure short of the limit, so no wait has begun. The first failure of the next loop
  // is number kFreeFailures and starts a wait of one second.
  for (int i = 0; i < DashboardAccess::kFreeFailures - 1; ++i)
    EXPECT_EQ(attempt({{"token", "guess"}}).outcome, DashboardAccess::Outcome::Refused);
  EXPECT_EQ(access.lockedFor(peer), 0);
  // Each failure past the free ones doubles the wait, up to the bound; while waiting even the right
  // token is turned away, so guesses learn nothing.
  int expected = 1;
  // The waits run 1, 2, 4, 8 and so on until the bound. Each round makes one failure that counts,
  // then tries the right token during the wait.
  for (int round = 0; round < 12; ++round) {
    EXPECT_EQ(attempt({{"token", "guess"}}).outcome, DashboardAccess::Outcome::Refused);
    EXPECT_EQ(access.lockedFor(peer), expected) << round;
    auto limited = attempt({{"token", kToken}});
    EXPECT_EQ(limited.outcome, DashboardAccess::Outcome::Limited);
    EXPECT_EQ(limited.retryAfterSeconds, expected);
    // Bearer checks share the peer's wait with logins. Neither of these two turned-away attempts
    // counts as a failure, or the next round's wait would be longer than twice this one.
    EXPECT_FALSE(access.bearer(peer, kToken));
    // Moves to the very second the wait ends. The next guess is then Refused, not Limited, which
    // shows that the peer may try again at that moment.
    time.now += seconds(expected);
    expected = std::min(expected * 2, DashboardAccess::kMaxWaitSeconds);
  }
  // Proves that the rounds were enough to reach the bound. Twelve doublings from 1 give 4096, so a
  // larger kMaxWaitSeconds would need more rounds.
  EXPECT_EQ(expected, DashboardAccess::kMaxWaitSeconds);
  // Other peers are not held up; a success forgets the failures.
  EXPECT_EQ(access.login("192.0.2.8", {{"token", kToken}}).outcome, DashboardAccess::Outcome::Ok);
  // The last round moved the clock past its wait, so this login is judged on its credentials. The
  // single failure after it causes no wait, which it would if the earlier failures were still
  // counted.
  EXPECT_EQ(attempt({{"user", "alice"}, {"password", "correct horse"}}).outcome,
            DashboardAccess::Outcome::Ok);
  EXPECT_EQ(attempt({{"token", "guess"}}).outcome, DashboardAccess::Outcome::Refused);
  EXPECT_EQ(access.lockedFor(peer), 0);
  // Wrong bearer tokens count as failures too.
  for (int i = 0; i < DashboardAccess::kFreeFailures; ++i) access.bearer("192.0.2.9", "guess");
  EXPECT_GT(access.lockedFor("192.0.2.9"), 0);
}

TEST(DashboardAccessRules, WithoutACredentialATokenIsMade) {
  DashboardAccess one(DashboardAccess::Credentials{}), two(DashboardAccess::Credentials{});
  EXPECT_EQ(one.generatedToken().size(), 64u);
  EXPECT_NE(one.generatedToken(), two.generatedToken());
  EXPECT_EQ(one.methods(), std::vector<std::string>{"token"});
  EXPECT_EQ(one.login("127.0.0.1", {{"token", one.generatedToken()}}).outcome, DashboardAccess::Outcome::Ok);
  // Each instance accepts its own token and refuses the other's, so the tokens are not shared
  // within the process.
  EXPECT_EQ(one.login("127.0.0.1", {{"token", two.generatedToken()}}).outcome,
            DashboardAccess::Outcome::Refused);
}

// ---------- the real server ----------

class DashboardLoginTest : public RecordingServerTest {
 protected:
  // A server with a token and a user login from files; one recorded session.
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    files_ = fs::temp_directory_path() / ("vt-dashboard-login-" + std::to_string(::getpid()));
    fs::create_directories(files_);
    // The files end in a newline, yet the tests log in with the bare text, so the server has to
    // drop the line end when it reads them.
    std::ofstream(files_ / "token") << kToken << "\n";
    std::ofstream(files_ / "password") << "correct horse\n";
    // The token file comes from the JSON config and the user login from the command line, so both
    // ways of setup are in use at once. The 30 minutes return as Max-Age=1800 in the cookie test.
    startServer(json{{"dashboard", {{"tokenFile", (files_ / "token").string()}}}}.dump(),
                {"--dashboard-user", "alice", "--dashboard-password-file", (files_ / "password").string(),
                 "--dashboard-session-minutes", "30"});
    // A failed ASSERT inside startServer() returns from that function alone. Without this check
    // the lines below would go on and use a client_ that may be null.
    if (HasFatalFailure()) return;
    client_->setBearer(kToken);
    // The order is fixed: check() gives the visitor id, init() needs it and gives the session and
    // recording ids, and the upload needs all three.
    vid_ = check()["vid"];
    json granted = init(vid_);
    sid_ = granted["sid"];
    rid_ = granted["rid"];
    ASSERT_EQ(upload(sid_, rid_, vid_)->status, 200);
    // Has no bearer token of its own, so each request carries just the credentials a test adds to
    // it.
    anonymous_ = std::make_unique<TestClient>(server_->host(), server_->port(), server_->caPath());
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(files_, ec);
  }

  std::string origin() const { return "https://" + server_->hostPort(); }
  // Browsers do not separate cookies by port, so the port in the name keeps servers on one host
  // apart. The __Host- prefix makes them demand Secure, Path=/ and no Domain, which the cookie
  // test checks.
  std::string cookieName() const { return "__Host-vt_session_" + std::to_string(server_->port()); }

  struct Login {
    std::string cookie;     // "name=value", for a Cookie header
    std::string setCookie;  // the whole Set-Cookie line
    std::string csrf;
  };
  // On failure this records a test failure and returns an empty Login; the calling test runs on
  // with empty strings. ASSERT macros cannot be used here because the function returns a value.
  Login logIn(const json& body) {
    auto answer =
        anonymous_->raw().Post("/api/login", {{"Origin", origin()}}, body.dump(), "application/json");
    Login login;
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << (answer ? answer->body : "transport error");
      return login;
    }
    login.setCookie = answer->get_header_value("Set-Cookie");
    // Cuts at the first semicolon: "name=value; Path=/; ..." becomes "name=value", the form a
    // Cookie header takes.
    login.cookie = login.setCookie.substr(0, login.setCookie.find(';'));
    login.csrf = bodyOf(answer)["csrfToken"];
    return login;
  }

  fs::path files_;
  std::string vid_, sid_, rid_;
  std::unique_ptr<TestClient> anonymous_;
};

TEST_F(DashboardLoginTest, EveryBrowsePathNeedsALoginAndTheContractStaysOpen) {
  Login login = logIn({{"token", kToken}});
  std::string video = "/api/sessions/" + sid_ + "/recordings/" + rid_ + "/video";
  struct Case {
    std::string method, path;
    // The status expected without credentials, with the bearer token and with the session cookie.
    // An unknown session id gives 401 or 303 without a login, not 404, so a stranger cannot find
    // out which ids exist.
    int none, bearer, cookie;
  };
  // "none" for a page is the redirect to the login page.
  std::vector<Case> cases = {
      {"GET", "/api/sessions", 401, 200, 200},
      {"GET", "/api/sessions?vid=" + vid_, 401, 200, 200},
      {"GET", "/api/sessions/" + sid_, 401, 200, 200},
      {"GET", "/api/sessions/0123456789abcdef0123456789abcdef", 401, 404, 404},
      {"GET", video, 401, 200, 200},
      {"GET", "/api/visitors/" + vid_, 401, 200, 200},
      {"GET", "/api/session", 401, 200, 200},
      {"GET", "/dashboard", 303, 200, 200},
      {"GET", "/dashboard/sessions/" + sid_, 303, 200, 200},
      {"GET", "/dashboard/sessions/0123456789abcdef0123456789abcdef", 303, 404, 404},
      {"GET", "/dashboard/visitors/" + vid_, 303, 200, 200},
      {"GET", "/admin/faults", 401, 200, 200},
      {"DELETE", "/admin/faults", 401, 200, 403},  // the cookie without its CSRF token
      // Open: the login page and what it loads, and the SDK's requests.
      {"GET", "/dashboard/login", 200, 200, 200},
      {"GET", "/dashboard/assets/login.js", 200, 200, 200},
      {"GET", "/dashboard/assets/dashboard.css", 200, 200, 200},
      {"POST", "/rec/check/mobile", 200, 200, 200},
  };
  for (const auto& c : cases) {
    for (int who = 0; who < 3; ++who) {
      httplib::Headers headers;
      // The bearer token needs no CSRF token, since a browser does not attach this header by
      // itself as it does a cookie. Hence DELETE expects 200 here and 403 for the cookie.
      if (who == 1) headers.emplace("Authorization", "Bearer " + kToken);
      if (who == 2) headers.emplace("Cookie", login.cookie);
      auto& raw = anonymous_->raw();
      httplib::Result result =
          c.method == "GET"      ? raw.Get(c.path, headers)
          : c.method == "DELETE" ? raw.Delete(c.path, headers)
                                 : raw.Post(c.path, headers, json{{"key", kKey}}.dump(), "application/json");
      ASSERT_TRUE(result) << c.path;
      int expected = who == 0 ? c.none : who == 1 ? c.bearer : c.cookie;
      EXPECT_EQ(result->status, expected)
          << c.method << " " << c.path << " as " << who << ": " << result->body;
      if (result->status == 401) {
        EXPECT_EQ(bodyOf(result)["error"], "login required") << c.path;
        EXPECT_EQ(result->body.find(sid_), std::string::npos) << c.path;
      }
      if (who == 0 && c.path.rfind("/api/", 0) == 0) {
        EXPECT_EQ(result->body.find(vid_), std::string::npos);
      }
    }
  }
  // A wrong bearer token is no login, and the cookie of one server is not another's.
  EXPECT_EQ(anonymous_->raw().Get("/api/sessions", {{"Authorization", "Bearer " + kToken + "0"}})->status,
            401);
  // The value belongs to a live session, so the refusal that follows is due to the cookie's name
  // alone.
  std::string value = login.cookie.substr(login.cookie.find('=') + 1);
  EXPECT_EQ(anonymous_->raw().Get("/api/sessions", {{"Cookie", "__Host-vt_session_1=" + value}})->status,
            401);
}

TEST_F(DashboardLoginTest, LoginSetsAStrictHttpOnlySecureCookieAndPagesCarryTheCsrfToken) {
  Login login = logIn({{"user", "alice"}, {"password", "correct horse"}});
  EXPECT_EQ(login.setCookie.rfind(cookieName() + "=", 0), 0u) << login.setCookie;
  for (const char* attribute : {"; Path=/", "; Max-Age=1800", "; Secure", "; HttpOnly", "; SameSite=Strict"})
    EXPECT_NE(login.setCookie.find(attribute), std::string::npos) << attribute << " in " << login.setCookie;
  EXPECT_EQ(login.setCookie.find("Domain"), std::string::npos);
  auto session = anonymous_->raw().Get("/api/session", {{"Cookie", login.cookie}});
  ASSERT_TRUE(session);
  EXPECT_EQ(bodyOf(session)["user"], "alice");
  EXPECT_EQ(bodyOf(session)["csrfToken"], login.csrf);
  EXPECT_EQ(session->get_header_value("Cache-Control"), "no-store");
  auto page = anonymous_->raw().Get("/dashboard", {{"Cookie", login.cookie}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<meta name=\"vt-csrf\" content=\"" + login.csrf + "\">"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  // The bearer client has no session and no CSRF token to be given.
  EXPECT_EQ(client_->get("/dashboard")->body.find("vt-csrf"), std::string::npos);
  // Neither the password nor the token nor the session reaches the log.
  ASSERT_TRUE(server_->waitForLog("/dashboard 200"));
  for (const std::string& secret : {std::string("correct horse"), kToken, login.cookie, login.csrf})
    EXPECT_EQ(server_->log().find(secret), std::string::npos) << secret;
  EXPECT_NE(server_->log().find("login as alice"), std::string::npos);
}

TEST_F(DashboardLoginTest, ChangingCallsNeedTheCsrfTokenFromThisOrigin) {
  Login login = logIn({{"token", kToken}});
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {"no token", {{"Origin", origin()}}, 403},
      {"wrong token", {{"Origin", origin()}, {"X-CSRF-Token", std::string(64, 'a')}}, 403},
      {"other origin", {{"Origin", "https://evil.example"}, {"X-CSRF-Token", login.csrf}}, 403},
      {"other referer", {{"Referer", "https://evil.example/dashboard"}, {"X-CSRF-Token", login.csrf}}, 403},
      {"no origin, no referer", {{"X-CSRF-Token", login.csrf}}, 403},
      {"referer of a page here", {{"Referer", origin() + "/dashboard"}, {"X-CSRF-Token", login.csrf}}, 200},
      {"origin here", {{"Origin", origin()}, {"X-CSRF-Token", login.csrf}}, 200},
  };
  // Each case gets the same valid cookie, so the outcome depends on the Origin, Referer and CSRF
  // token alone. The loop variable is a non-const reference because the cookie is added to the
  // case itself.
  for (auto& c : cases) {
    c.headers.emplace("Cookie", login.cookie);
    auto result = anonymous_->raw().Delete("/admin/faults", c.headers);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
  }
  // Another session's CSRF token does not do.
  Login other = logIn({{"token", kToken}});
  // Both sessions are live and the origin is right; the call fails because a CSRF token is tied to
  // its own session.
  EXPECT_EQ(anonymous_->raw()
                .Delete("/admin/faults",
                        {{"Cookie", login.cookie}, {"Origin", origin()}, {"X-CSRF-Token", other.csrf}})
                ->status,
            403);
  // The login itself only takes JSON from this origin.
  auto crossSite = anonymous_->raw().Post("/api/login", {{"Origin", "https://evil.example"}},
                                          json{{"token", kToken}}.dump(), "application/json");
  EXPECT_EQ(crossSite->status, 403);
  auto form = anonymous_->raw().Post("/api/login", {{"Origin", origin()}}, "token=" + kToken,
                                     "application/x-www-form-urlencoded");
  // An HTML form on another site can send this content type without a CORS preflight, but not
  // JSON, so the type is refused even with the right token and origin.
  EXPECT_EQ(form->status, 415);
}

TEST_F(DashboardLoginTest, LogoutEndsTheSessionOnTheServer) {
  Login login = logIn({{"token", kToken}});
  Login other = logIn({{"token", kToken}});
  // Shows that the cookie worked before the logout, without which the 401 afterwards would prove
  // nothing.
  ASSERT_EQ(anonymous_->raw().Get("/api/sessions", {{"Cookie", login.cookie}})->status, 200);
  auto out = anonymous_->raw().Post(
      "/api/logout", {{"Cookie", login.cookie}, {"Origin", origin()}, {"X-CSRF-Token", login.csrf}}, "",
      "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_NE(out->get_header_value("Set-Cookie").find(cookieName() + "=; Path=/; Max-Age=0"),
            std::string::npos);
  // The old cookie, sent again, is refused; other sessions go on.
  EXPECT_EQ(anonymous_->raw().Get("/api/sessions", {{"Cookie", login.cookie}})->status, 401);
  EXPECT_EQ(anonymous_->raw().Get("/api/sessions", {{"Cookie", other.cookie}})->status, 200);
  // A page asked for without a session sends to the login page, which comes back to it, query and all.
  auto page = anonymous_->raw().Get("/dashboard/sessions/" + sid_ + "?time=5000", {{"Cookie", login.cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  // (httplib's client hands the header over decoded: compare both the same way)
  auto decoded = [](std::string text) {
    // Each escape is three characters long, hence the 3 in replace: "%3Ftime%3D5000" becomes
    // "?time=5000". The loop ends because no replacement contains a percent sign.
    for (auto [from, to] : {std::pair{"%2F", "/"}, {"%3F", "?"}, {"%3D", "="}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 3, to);
    return text;
  };
  EXPECT_EQ(decoded(page->get_header_value("Location")),
            "/dashboard/login?next=/dashboard/sessions/" + sid_ + "?time=5000");
}

TEST_F(DashboardLoginTest, FailedLoginsAreAnsweredAndLimited) {
  auto attempt = [&](const json& body) {
    return anonymous_->raw().Post("/api/login", {{"Origin", origin()}}, body.dump(), "application/json");
  };
  auto wrong = attempt({{"user", "alice"}, {"password", "wrong"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->get_header_value("Set-Cookie"), "");
  EXPECT_EQ(attempt(json::array())->status, 400);
  // The exact waits are checked on a virtual clock above; here only that they come, and say how long.
  int status = 0;
  std::string retryAfter;
  // The wrong password above was failure 1, so guess i is failure i + 1. Guess kFreeFailures - 1
  // starts the one second wait and the next one gets 429. Had the malformed array counted too, the
  // 429 would come a guess earlier and fail the check below. The spare rounds help when a slow run
  // outlasts a short wait.
  for (int i = 1; i <= DashboardAccess::kFreeFailures + 3; ++i) {
    auto limited = attempt({{"token", "guess"}});
    ASSERT_TRUE(limited);
    status = limited->status;
    retryAfter = limited->get_header_value("Retry-After");
    if (status == 429) {
      EXPECT_EQ(bodyOf(limited)["ok"], false);
      EXPECT_GE(i, DashboardAccess::kFreeFailures) << "limited too early";
      break;
    }
    EXPECT_EQ(limited->status, 401);
  }
  EXPECT_EQ(status, 429) << "failed logins were never limited";
  // atoi gives 0 for a missing or non-numeric header, which the next check then rejects.
  int wait = std::atoi(retryAfter.c_str());
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, DashboardAccess::kMaxWaitSeconds);
}

TEST(DashboardLoginDefault, WithoutALoginTheServerPrintsALinkWithAFreshToken) {
  ReferenceServer server;
  ASSERT_TRUE(server.start()) << server.lastError();
  const std::string token = server.dashboardToken();
  ASSERT_EQ(token.size(), 64u);
  TestClient client(server.host(), server.port(), server.caPath());
  EXPECT_EQ(client.get("/api/sessions")->status, 401);
  EXPECT_EQ(client.get("/api/sessions", {{"Authorization", "Bearer " + token}})->status, 200);
  ASSERT_TRUE(server.waitForLog("/api/sessions 200"));
  EXPECT_EQ(server.log().find(token), std::string::npos) << "the token must not reach the log";
  // Printed to the console after the listening line, with the token in the link's fragment.
  std::ifstream out(server.dataDir().parent_path() / "server.stdout");
  std::string first, second;
  std::getline(out, first);
  std::getline(out, second);
  EXPECT_EQ(first, "listening on https://" + server.hostPort());
  // Browsers do not send the fragment to the server, so opening the link does not put the token
  // into a request line.
  EXPECT_EQ(second, "dashboard login: https://" + server.hostPort() + "/dashboard/login#token=" + token);
  // A fresh token at every start.
  ASSERT_TRUE(server.restart()) << server.lastError();
  EXPECT_NE(server.dashboardToken(), token);
  // The same client is used again, so the server must return at its old address; the old token is
  // refused there.
  EXPECT_EQ(client.get("/api/sessions", {{"Authorization", "Bearer " + token}})->status, 401);
}

}  // namespace
}  // namespace vistrel::server::test
