/*
 * Answers the dashboard's HTTP requests: its pages and assets, the JSON API over stored sessions
 * and visitors, recorded videos, login and logout, and the fault switches. install binds the
 * routes, and those bound through its get helper reach their handler only after mayBrowse has
 * accepted the request. mayBrowse leaves the accepted identity in a thread-local, which
 * sendDashboard and the /api/session handler read later in the same request. Ids taken from a path
 * go through pathId before the store sees them. login is the one way here to obtain a session
 * cookie, which cookieValue then finds again on later requests.
 */
#include "server/BrowseEndpoints.h"

#include "server/DashboardAssets.h"
#include "server/HttpSupport.h"
#include "server/Ids.h"
#include "server/JsonInput.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace vistrel::server {
using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// Who the request being handled was let in as (set by mayBrowse; a thread serves one request at a time).
thread_local std::optional<DashboardAccess::Identity> currentIdentity;

// Every dashboard page is the same shell; its script picks the page from the path and reads /api.
// The policy keeps the page on this server: no outside scripts, styles, media or connections. A page
// of a login session carries the session's CSRF token, which the scripts send with changing calls.
void sendDashboard(Response& res, int status) {
  res.status = status;
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; media-src 'self'; object-src 'none'; "
                 "base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Browsers keep sending a Referer to this server, which sameOrigin falls back on when there is
  // no Origin, but send none to other sites.
  res.set_header("Referrer-Policy", "same-origin");
  // The page may carry the session's CSRF token, so no cache may keep a copy.
  res.set_header("Cache-Control", "no-store");
  std::string html(dashboardAsset("index.html").value_or(""));
  if (currentIdentity && !currentIdentity->csrfToken.empty()) {
    // The tag is six characters long, so head + 6 below is the position just after it. Without the
    // tag, or with an empty shell, the page goes out without a token.
    size_t head = html.find("<head>");
    if (head != std::string::npos)
      html.insert(head + 6, "\n<meta name=\"vt-csrf\" content=\"" + currentIdentity->csrfToken + "\">");
  }
  res.set_content(html, "text/html; charset=utf-8");
}

// A path id must be safe before it reaches the store; a bad one is refused, never normalised.
bool pathId(const Request& req, size_t index, std::string& out, Response& res) {
  // Index 0 is the whole match, so callers count path groups from 1. The route patterns also match
  // an empty segment, which makes isSafeId the judge of that case too.
  out = req.matches[index];
  if (isSafeId(out)) return true;
  sendError(res, 400, "bad id in path");
  return false;
}

// Keeps letters, digits and -_.~ and turns every other byte into % and two hex digits, so a whole
// target fits into one query value: "/dashboard?time=5" becomes "%2Fdashboard%3Ftime%3D5".
std::string percentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char is undefined for isalnum, and c >> 4 would index
  // before the start of kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// The request comes from a page of this server: its Origin, or without one its Referer, is this
// server as the browser addressed it.
bool sameOrigin(const Request& req) {
  std::string host = req.get_header_value("Host");
  if (host.empty()) return false;
  // The scheme is fixed to https, so a page loaded over plain http does not match even on the same
  // host and port.
  std::string expected = "https://" + host;
  // An Origin that is present decides alone; a mismatch is not rescued by a matching Referer.
  if (req.has_header("Origin")) return req.get_header_value("Origin") == expected;
  std::string referer = req.get_header_value("Referer");
  return referer == expected || referer.rfind(expected + "/", 0) == 0;
}

// An empty secret matches nothing, so a missing header cannot equal a missing token. The sizes are
// compared first because CRYPTO_memcmp reads a.size() bytes from both; its time does not depend on
// where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void tooManyFailures(Response& res, int seconds) {
  res.set_header("Retry-After", std::to_string(seconds));
  sendError(res, 429, "too many failed logins; try again in " + std::to_string(seconds) + " s");
}

}  // namespace

// Looks through each Cookie header, splits it at semicolons, skips leading spaces and returns the
// first value under this server's cookie name, or an empty string. The "=" is part of the name
// searched for, so port 80 does not pick up the cookie of port 8080.
std::string BrowseEndpoints::cookieValue(const Request& req) const {
  const std::string name = cookieName() + "=";
  auto headers = req.headers.equal_range("Cookie");
  for (auto it = headers.first; it != headers.second; ++it) {
    const std::string& line = it->second;
    size_t start = 0;
    while (start < line.size()) {
      size_t end = line.find(';', start);
      if (end == std::string::npos) end = line.size();
      size_t first = line.find_first_not_of(' ', start);
      // A blank part fails first < end, because first is then the semicolon itself or npos. The
      // name holds no semicolon, so a match ends before end and the length below cannot wrap
      // around.
      if (first < end && line.compare(first, name.size(), name) == 0)
        return line.substr(first + name.size(), end - first - name.size());
      start = end + 1;
    }
  }
  return {};
}

// Picks one kind of credential, refuses if it yields no identity, then puts changing calls on a
// cookie through the origin and token checks. On false the response is already filled in, and the
// caller must return without touching it.
bool BrowseEndpoints::mayBrowse(const Request& req, Response& res) {
  // The thread may still hold the identity of an earlier request; clearing it first means a
  // refusal leaves none behind.
  currentIdentity.reset();
  std::optional<DashboardAccess::Identity> identity;
  std::string authorization = req.get_header_value("Authorization");
  // A request with a bearer header is judged by that token alone: a wrong one is refused even if a
  // valid cookie came along. The prefix is seven characters, hence substr(7).
  if (authorization.rfind("Bearer ", 0) == 0) {
    DashboardAccess::Outcome outcome = DashboardAccess::Outcome::Refused;
    identity = access_.bearer(req.remote_addr, authorization.substr(7), &outcome);
    if (outcome == DashboardAccess::Outcome::Limited) {
      tooManyFailures(res, access_.lockedFor(req.remote_addr));
      return false;
    }
  } else {
    identity = access_.session(cookieValue(req));
  }
  if (!identity) {
    // The slash in the prefix keeps a path such as "/dashboardx" from counting as a page.
    bool page = req.path == "/dashboard" || req.path.rfind("/dashboard/", 0) == 0;
    if (page && (req.method == "GET" || req.method == "HEAD")) {
      // Back to the same page, query and all (a shared link's time=), after the login.
      std::string next = req.target.rfind("/dashboard", 0) == 0 ? req.target : req.path;
      res.set_redirect("/dashboard/login?next=" + percentEncode(next), 303);
      currentNote().detail = "login required";
      return false;
    }
    res.set_header("WWW-Authenticate", "Bearer realm=\"vistrel dashboard\"");
    sendJson(res, 401,
             {{"ok", false},
              {"error", "login required"},
              {"login", "/dashboard/login"},
              {"methods", access_.methods()}});
    currentNote().detail = "login required";
    return false;
  }
  // A cookie goes with every request the browser makes, whichever site asked for it; a changing call
  // must prove it comes from this dashboard. A bearer token is sent only by its holder.
  if (!identity->bearer && req.method != "GET" && req.method != "HEAD") {
    if (!sameOrigin(req)) {
      sendError(res, 403, "cross-site request refused");
      return false;
    }
    // The token is compared with the one belonging to the session that the cookie named, so a
    // token from another session does not pass.
    if (!sameSecret(req.get_header_value("X-CSRF-Token"), identity->csrfToken)) {
      sendError(res, 403, "missing or wrong CSRF token");
      return false;
    }
  }
  // Recordings are private: no shared cache may keep them.
  if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
  // Set only once every check has passed, so code that finds an identity here can rely on the
  // request having been accepted.
  currentIdentity = std::move(identity);
  return true;
}

void BrowseEndpoints::login(const Request& req, Response& res, const httplib::ContentReader& reader) {
  std::string body;
  BodyStatus status = readBody(req, reader, 64 * 1024, body);
  if (status != BodyStatus::Ok) return sendBodyError(res, status, 64 * 1024);
  // OPENSSL_cleanse is used because a plain memset on a buffer that is about to die may be
  // optimised away. The body holds the credentials as sent.
  auto clean = [&body] {
    if (!body.empty()) OPENSSL_cleanse(body.data(), body.size());
  };
  // Another site's page cannot send JSON here without asking first (a preflight, never granted), and
  // a browser names the page's origin.
  if (req.has_header("Origin") && !sameOrigin(req)) {
    clean();
    return sendError(res, 403, "cross-site request refused");
  }
  // Only the start is compared, so "application/json; charset=utf-8" is accepted as well.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    clean();
    return sendError(res, 415, "expected a JSON body");
  }
  auto parsed = parseInputJson(body);
  // The parsed value owns its strings, so the raw text can be wiped before it is even known
  // whether parsing worked.
  clean();
  if (!parsed || !parsed->is_object()) return sendError(res, 400, "expected a JSON object");
  auto result = access_.login(req.remote_addr, *parsed);
  // Wipes the credentials inside the parsed object, in place through references. This must follow
  // access_.login, which still needs them, and skips values that are absent, empty or not strings.
  for (const char* secret : {"token", "password"}) {
    auto it = parsed->find(secret);
    if (it != parsed->end() && it->is_string()) {
      auto& text = it->get_ref<std::string&>();
      if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
  }
  switch (result.outcome) {
    case DashboardAccess::Outcome::Limited:
      return tooManyFailures(res, result.retryAfterSeconds);
    case DashboardAccess::Outcome::Refused:
      return sendError(res, 401, "wrong token, user or password");
    case DashboardAccess::Outcome::Ok:
      break;
  }
  auto lifetime = access_.sessionLifetime().count();
  // Browsers accept a cookie with the __Host- prefix only if it is Secure, has Path=/ and names no
  // Domain, so these attributes must stay. HttpOnly hides it from scripts, which is why the CSRF
  // token travels separately in the answer.
  res.set_header("Set-Cookie", cookieName() + "=" + result.sessionId + "; Path=/; Max-Age=" +
                                   std::to_string(lifetime) + "; Secure; HttpOnly; SameSite=Strict");
  currentNote().detail = result.user.empty() ? "login with the token" : "login as " + result.user;
  sendJson(res, 200,
           {{"ok", true}, {"csrfToken", result.csrfToken}, {"user", result.user}, {"expiresIn", lifetime}});
}

// The handlers capture this object, so it must outlive the server's use of them. Routes bound
// directly on the server, not through get, must call mayBrowse themselves if they need a login.
void BrowseEndpoints::install(httplib::Server& server) {
  // Every page and API answer is checked by mayBrowse first.
  auto get = [this, &server](const std::string& pattern, httplib::Server::Handler handler) {
    server.Get(pattern, [this, handler = std::move(handler)](const Request& req, Response& res) {
      if (mayBrowse(req, res)) handler(req, res);
    });
  };
  server.Post("/api/login", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
    login(req, res, reader);
  });
  server.Post("/api/logout", [this](const Request& req, Response& res) {
    if (!mayBrowse(req, res)) return;
    // A caller with a bearer token may have no cookie; the value is then empty, and "ended"
    // reports what the logout returned.
    bool ended = access_.logout(cookieValue(req));
    // Name and path must equal those set at login for the browser to replace the cookie; Max-Age=0
    // makes it drop it at once.
    res.set_header("Set-Cookie", cookieName() + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict");
    sendJson(res, 200, {{"ok", true}, {"ended", ended}});
  });
  get("/api/session", [](const Request&, Response& res) {
    // The dereference relies on the get helper: this handler runs only after mayBrowse has set the
    // identity.
    const auto& who = *currentIdentity;
    json answer = {{"ok", true}, {"via", who.bearer ? "token" : "session"}, {"user", who.user}};
    if (!who.bearer) {
      answer["csrfToken"] = who.csrfToken;
      answer["expiresIn"] = who.expiresIn.count();
    }
    sendJson(res, 200, answer);
  });
  get("/api/sessions", [this](const Request& req, Response& res) {
    auto vid = queryValue(req, "vid");
    if (vid && !vid->empty() && !isSafeId(*vid)) return sendError(res, 400, "bad vid");
    std::string error;
    // Filters that cannot be parsed are the caller's error and give 400; a query that then fails
    // in the store gives 500.
    auto query = SessionQuery::fromParams(req.params, &error);
    if (!query) return sendError(res, 400, error);
    auto page = store_.querySessions(*query, &error);
    if (!page) return sendError(res, 500, error);
    sendJson(res, 200, *page);
  });
  get("/api/facets", [this](const Request&, Response& res) { sendJson(res, 200, store_.facets()); });
  get(R"(/api/sessions/([^/]*))", [this](const Request& req, Response& res) {
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    auto detail = store_.sessionDetail(sid);
    if (!detail) return sendError(res, 404, "unknown session");
    sendJson(res, 200, *detail);
  });
  get(R"(/api/sessions/([^/]*)/recordings/([^/]*)/video)", [this](const Request& req, Response& res) {
    std::string sid, rid;
    if (!pathId(req, 1, sid, res) || !pathId(req, 2, rid, res)) return;
    auto path = store_.videoPath(sid, rid);
    std::shared_ptr<FILE> file;
    if (path) file.reset(std::fopen(path->c_str(), "rb"), [](FILE* f) { std::fclose(f); });
    if (!file) return sendError(res, 404, "no such video");
    std::fseek(file.get(), 0, SEEK_END);
    long size = std::ftell(file.get());
    // Covers an empty file and a failed ftell, which returns -1, so the casts to size_t below see
    // only positive sizes.
    if (size <= 0) return sendError(res, 404, "no such video");
    res.set_header("Accept-Ranges", "bytes");
    ByteRange range = resolveRange(currentNote().range, static_cast<size_t>(size));
    if (range.kind == ByteRange::Unsatisfiable) {
      sendError(res, 416, "range not satisfiable");
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    size_t first = 0, length = static_cast<size_t>(size);
    // Both ends of a range are inclusive: bytes 0 to 499 of a 1000-byte video give a length of 500
    // and "bytes 0-499/1000".
    if (range.kind == ByteRange::Partial) {
      first = range.first;
      length = range.last - range.first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    // The open file keeps its content even if the recording is replaced meanwhile.
    res.set_content_provider(length, "video/mp4",
                             [file, first](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Called repeatedly after the handler has returned, so it holds its
                               // own share of the open file. offset counts from the start of the
                               // part being sent: with first 500, offset 65536 seeks to 66036.
                               char buffer[64 * 1024];
                               if (std::fseek(file.get(), static_cast<long>(first + offset), SEEK_SET) != 0)
                                 return false;
                               size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                               // At most 64 KiB go out per call, and the next call asks for the
                               // rest. Reading nothing returns false, which ends the transfer
                               // instead of looping on a file that came up short.
                               return n > 0 && sink.write(buffer, n);
                             });
  });
  get(R"(/api/visitors/([^/]*))", [this](const Request& req, Response& res) {
    std::string vid;
    if (!pathId(req, 1, vid, res)) return;
    auto visitor = store_.visitor(vid);
    if (!visitor) return sendError(res, 404, "unknown visitor");
    (*visitor)["sessions"] = store_.listSessions(vid);
    sendJson(res, 200, *visitor);
  });

  // A changing call: mayBrowse also wants it from this dashboard (Origin and CSRF token) on a cookie.
  server.Delete(R"(/api/sessions/([^/]*))", [this](const Request& req, Response& res) {
    if (!mayBrowse(req, res)) return;
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    std::string error;
    switch (store_.deleteSession(sid, &error)) {
      case SessionStore::DeleteStatus::Deleted:
        return sendJson(res, 200, {{"ok", true}, {"sid", sid}, {"deleted", true}});
      case SessionStore::DeleteStatus::Unknown:
        return sendError(res, 404, "unknown session");
      case SessionStore::DeleteStatus::Failed:
        return sendError(res, 500, error);
    }
  });

  // The fault switches are for tests on this machine: loopback peers with a login only.
  auto admin = [this](const Request& req, Response& res) {
    // Tested before the login, so a remote caller is turned away without its credentials being
    // looked at.
    if (!isLoopback(req.remote_addr)) {
      sendError(res, 403, "the admin endpoint answers on loopback only");
      return false;
    }
    return mayBrowse(req, res);
  };
  // admin is captured by value because the local lambda is gone once install returns.
  server.Get("/admin/faults", [this, admin](const Request& req, Response& res) {
    if (admin(req, res)) sendJson(res, 200, faults_.current().toJson());
  });
  server.Post("/admin/faults", [this, admin](const Request& req, Response& res) {
    if (!admin(req, res)) return;
    auto body = parseInputJson(req.body);
    std::string error;
    auto settings = body ? FaultSettings::fromJson(*body, &error) : std::nullopt;
    // An empty error means the text never parsed and fromJson was not called; otherwise its own
    // message is passed on.
    if (!settings) return sendError(res, 400, error.empty() ? "body is not JSON" : error);
    if (!faults_.set(*settings, &error)) return sendError(res, 500, error);
    sendJson(res, 200, faults_.current().toJson());
  });
  server.Delete("/admin/faults", [this, admin](const Request& req, Response& res) {
    if (!admin(req, res)) return;
    std::string error;
    if (!faults_.clear(&error)) return sendError(res, 500, error);
    sendJson(res, 200, faults_.current().toJson());
  });

  // The login page and the scripts and styles it needs are open; they hold no recordings.
  server.Get("/", [](const Request&, Response& res) { res.set_redirect("/dashboard"); });
  server.Get("/dashboard/login", [](const Request&, Response& res) {
    // This route skips mayBrowse, so an identity left on the thread by an earlier request would
    // otherwise put that session's CSRF token into the page.
    currentIdentity.reset();
    sendDashboard(res, 200);
  });
  get("/dashboard", [](const Request&, Response& res) { sendDashboard(res, 200); });
  server.Get(R"(/dashboard/assets/([A-Za-z0-9_.-]+))", [](const Request& req, Response& res) {
    std::string name = req.matches[1];
    auto content = dashboardAsset(name);
    // The shell is served only by sendDashboard, which adds its policy headers and the token.
    if (!content || name == "index.html") return sendError(res, 404, "no such asset");
    res.set_header("X-Content-Type-Options", "nosniff");
    // Browsers may keep the asset but must ask again before each use, so a changed script is
    // picked up.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(*content), dashboardContentType(name));
  });
  get(R"(/dashboard/visitors/([^/]*))", [this](const Request& req, Response& res) {
    std::string vid;
    if (!pathId(req, 1, vid, res)) return;
    // The shell is sent either way; only the status says whether the visitor exists.
    sendDashboard(res, store_.visitor(vid) ? 200 : 404);
  });
  get(R"(/dashboard/sessions/([^/]*))", [this](const Request& req, Response& res) {
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    sendDashboard(res, store_.sessionDetail(sid) ? 200 : 404);
  });
}

}  // namespace vistrel::server
