// The session list with 10,000 stored sessions: the index is filled with sessions shaped like a
// mobile team's (users, visitors, devices, app versions, three months of starts, 1 to 12 segments,
// screens, rage clicks and network errors), then a reference server on it answers the dashboard's
// list requests over HTTPS on loopback (one kept-alive connection). Each benchmark is one kind of
// request; its time is the whole answer as the dashboard waits for it. Goal: under 100 ms.
//
//   build/bench/SessionList_bench --benchmark_counters_tabular=true
//   VT_BENCH_DATABASE=postgresql://USER@HOST:PORT/DB build/bench/SessionList_bench   (an empty database)
//   VT_BENCH_SESSIONS=N changes the count.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "server/Database.h"
#include "server/Ids.h"
#include "server/RecordingServer.h"
#include "server/SessionFacts.h"

namespace {
namespace fs = std::filesystem;
using namespace vistrel::server;
using nlohmann::json;

// The bounds passed to pick in fill are typed by hand and must match the lengths of these tables:
// 10 devices, 5 system versions, 6 app versions and 40 screens. A larger bound would read past the
// end, a smaller one would never choose the last entries. The requests in main name Phone15,2,
// 3.2.0 and three of the screens, so dropping those entries would make their filters match
// nothing.
const char* const kDevices[] = {"Phone15,2", "Phone15,3", "Phone14,5",  "Phone14,2", "Phone13,2",
                                "Phone16,1", "Phone16,2", "Tablet13,4", "Phone12,1", "Phone14,7"};
const char* const kOsVersions[] = {"17.2", "17.1", "16.7", "17.0", "16.6"};
const char* const kAppVersions[] = {"3.2.0", "3.1.4", "3.1.3", "3.0.0", "2.9.8", "3.2.1"};
const char* const kScreenNames[] = {
    "HomeController",     "ProductListController", "ProductController", "CartController",
    "CheckoutController", "PaymentController",     "LoginController",   "SignUpController",
    "ProfileController",  "SettingsController",    "SearchController",  "OrdersController",
    "OrderController",    "WishlistController",    "HelpController",    "ChatController",
    "MapController",      "StoreController",       "CouponController",  "ReviewController",
    "OnboardingStep1",    "OnboardingStep2",       "OnboardingStep3",   "NotificationsController",
    "AddressController",  "CardController",        "ShareController",   "CameraController",
    "GalleryController",  "VideoController",       "ArticleController", "FeedController",
    "FilterController",   "SortController",        "CompareController", "DeliveryController",
    "ReturnsController",  "InvoiceController",     "LoyaltyController", "AboutController"};

// State shared by main and the benchmark functions, which reach it through world(). The serving
// thread runs on server, so server must stay alive until serving is joined; tearDown keeps that
// order. ok stays false unless setUp got to its end.
struct World {
  fs::path root;
  std::unique_ptr<RecordingServer> server;
  std::thread serving;
  std::unique_ptr<httplib::SSLClient> client;
  int64_t nowMs = 0;
  std::string someUser, backend;
  int sessions = 0;
  bool ok = false;
};

World& world() {
  static World w;
  return w;
}

// Fills the index the way uploads would leave it: one transaction of plain inserts.
bool fill(Database& db, int count, World& w) {
  // The seed is fixed, so the picks repeat from run to run, while the times follow the clock. An
  // extra draw anywhere below shifts all the draws after it and so changes the data set.
  std::mt19937_64 random(20261225);
  // Gives 0 to n - 1; n must be above zero because it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
  int64_t now = w.nowMs;
  if (!db.begin()) return false;
  // 10000 sessions give 3000 visitors, so a visitor has a little over three sessions on average.
  // The floor of 1 keeps pick(visitors) from dividing by zero.
  const int visitors = std::max(1, count * 3 / 10);
  std::vector<std::string> vids, uids;
  for (int v = 0; v < visitors; ++v) {
    vids.push_back(newId());
    // Seven visitors in ten are signed in. An empty string marks the others, and it is bound as
    // NULL in the visitor, session and recording rows alike.
    uids.push_back(pick(10) < 7 ? "user-" + std::to_string(v) + "@example.com" : "");
    Statement visitor = db.prepare(
        "INSERT INTO visitors(vid, uid, key_digest, created_at, updated_at) VALUES(?, ?, 'digest', ?, ?)");
    visitor.bind(1, vids.back());
    if (uids.back().empty())
      visitor.bindNull(2);
    else
      visitor.bind(2, uids.back());
    std::string created = isoOf(std::chrono::system_clock::time_point(std::chrono::milliseconds(now)));
    if (!visitor.bind(3, created).bind(4, created).run()) return false;
  }
  w.someUser = uids[1].empty() ? uids[0] : uids[1];
  for (int i = 0; i < count; ++i) {
    int v = pick(visitors);
    std::string sid = newId();
    // 90 days are 7,776,000,000 ms, more than 32 bits hold, hence the ull. The remainder is below
    // that, so a start lies within the last 90 days and never after now; about 7 in 90 sessions
    // fall in the last week.
    int64_t started = now - static_cast<int64_t>(random() % (90ull * 24 * 3600 * 1000));
    int segments = 1 + pick(12);
    double duration = 0;
    std::string device = kDevices[pick(10)], os = "PhoneOS", osVersion = kOsVersions[pick(5)];
    std::string app = kAppVersions[pick(6)];
    // About 6 sessions in 100 have 1 to 3 rage clicks and 15 in 100 have 1 to 4 network errors;
    // the rest have zero.
    int64_t rage = pick(100) < 6 ? 1 + pick(3) : 0, errors = pick(100) < 15 ? 1 + pick(4) : 0;
    auto iso = [](int64_t ms) {
      return isoOf(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    };
    // The lengths are drawn before any row is written because the session row carries their sum.
    // Each is 5000 to 19999 ms, so twelve segments stay just under four minutes.
    std::vector<double> lengths;
    lengths.reserve(static_cast<size_t>(segments));
    for (int s = 0; s < segments; ++s) lengths.push_back(5000 + pick(15000));
    for (double length : lengths) duration += length;
    // From 3 to 8 screens are drawn, but a repeated draw collapses in the set. The set's size is
    // therefore what goes into screens_count, and it equals the number of screen rows written
    // below.
    std::set<std::string> seen;
    for (int k = 0, screens = 3 + pick(6); k < screens; ++k) seen.insert(kScreenNames[pick(40)]);
    int batches = 1 + pick(3);
    std::vector<int> batchEvents;
    int events = 0;
    // emplace_back returns the new element, so one expression stores the batch's count and adds it
    // to the session's total. Batches of 4 and 11 events give 15 in the session row.
    for (int b = 0; b < batches; ++b) events += batchEvents.emplace_back(1 + pick(20));
    // The session row repeats totals of the rows written after it, so a change to how segments,
    // screens or batches are drawn has to reach both places. The bind numbers count the question
    // marks, not the columns: device is the 18th column but parameter 14, since four literals
    // stand before it.
    Statement session = db.prepare(
        "INSERT INTO sessions(sid, vid, key_digest, key_mask, device_width, device_height, user_agent,"
        " created_at, updated_at, uid, created_ms, started_ms, started_at, duration_ms, recordings_count,"
        " segments, bytes, device, os, os_version, platform, app_version, rage_clicks, network_errors,"
        " analytics_batches, analytics_events, screens_count, derived)"
        " VALUES(?, ?, 'digest', 'demo****', 390, 844, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'phone', ?, "
        "?, ?,"
        " ?, ?, ?, 1)");
    session.bind(1, sid)
        .bind(2, vids[v])
        .bind(3, "Vistrel/1.7.10 (phone; PhoneOS " + osVersion + ") Shop/" + app);
    session.bind(4, iso(started)).bind(5, iso(started + static_cast<int64_t>(duration)));
    if (uids[v].empty())
      session.bindNull(6);
    else
      session.bind(6, uids[v]);
    session.bind(7, started).bind(8, started).bind(9, iso(started)).bind(10, duration);
    // 95000 bytes a segment is about the mean of the total_bytes drawn for the recordings below
    // (50000 to 139999), so the session's size is close to their sum but not equal to it.
    session.bind(11, int64_t{segments}).bind(12, int64_t{segments}).bind(13, int64_t{segments * 95000});
    session.bind(14, device).bind(15, os).bind(16, osVersion).bind(17, app).bind(18, rage).bind(19, errors);
    session.bind(20, int64_t{batches}).bind(21, int64_t{events}).bind(22, static_cast<int64_t>(seen.size()));
    if (!session.run()) return false;
    // Segments follow each other without gaps. With lengths 5000 and 12000 the second starts at
    // started + 5000 and closes at started + 17000, which is also the session's updated_at.
    double elapsed = 0;
    for (int s = 0; s < segments; ++s) {
      double length = lengths[static_cast<size_t>(s)];
      Statement recording = db.prepare(
          "INSERT INTO recordings(rid, sid, created_at, stored_at, segment_index, time_start, time_close,"
          " duration, video_bytes, total_bytes, rendering_method, source_type, store_group, start_ms,"
          " rage_clicks, network_errors, device, os, os_version, platform, uid, app_version)"
          " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'native', 'online', 'default', ?, ?, ?, ?, ?, ?, 'phone', "
          "?, ?)");
      int64_t at = started + static_cast<int64_t>(elapsed);
      recording.bind(1, newId()).bind(2, sid).bind(3, iso(at)).bind(4, iso(at + 15000)).bind(5, int64_t{s});
      recording.bind(6, iso(at)).bind(7, iso(at + static_cast<int64_t>(length))).bind(8, length);
      recording.bind(9, int64_t{40000 + pick(80000)}).bind(10, int64_t{50000 + pick(90000)}).bind(11, at);
      // The first segment carries all the session's rage clicks and errors, so the sums over its
      // recordings equal the session row's values.
      recording.bind(12, s == 0 ? rage : int64_t{0}).bind(13, s == 0 ? errors : int64_t{0});
      recording.bind(14, device).bind(15, os).bind(16, osVersion);
      if (uids[v].empty())
        recording.bindNull(17);
      else
        recording.bind(17, uids[v]);
      if (!recording.bind(18, app).run()) return false;
      elapsed += length;
    }
    for (const auto& screen : seen) {
      Statement row = db.prepare("INSERT INTO session_screens(sid, source, screen) VALUES(?, 'r', ?)");
      Statement name = db.prepare("INSERT INTO session_screen_names(sid, screen) VALUES(?, ?)");
      if (!row.bind(1, sid).bind(2, screen).run() || !name.bind(1, sid).bind(2, screen).run()) return false;
    }
    // Batches are numbered from 1 in the table while batchEvents is indexed from 0. As with the
    // segments, only the first one carries the rage clicks.
    for (int b = 1; b <= batches; ++b) {
      int n = batchEvents[static_cast<size_t>(b - 1)];
      Statement batch = db.prepare(
          "INSERT INTO analytics(sid, n, events, bytes, received_at, rage_clicks) VALUES(?, ?, ?, ?, ?, ?)");
      if (!batch.bind(1, sid)
               .bind(2, int64_t{b})
               .bind(3, int64_t{n})
               .bind(4, int64_t{n * 180})
               .bind(5, iso(started))
               .bind(6, b == 1 ? rage : int64_t{0})
               .run())
        return false;
    }
  }
  // Every failure above returns before this point and leaves the transaction uncommitted.
  return db.run("COMMIT");
}

bool setUp(World& w) {
  const char* database = std::getenv("VT_BENCH_DATABASE");
  const char* count = std::getenv("VT_BENCH_SESSIONS");
  w.sessions = count && *count ? std::atoi(count) : 10000;
  w.backend = database && *database ? "postgresql" : "sqlite";
  std::string pattern = (fs::temp_directory_path() / "vt-session-list-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer. If
  // it fails, w.root stays empty and tearDown has no directory to delete.
  if (!::mkdtemp(pattern.data())) return false;
  w.root = pattern;
  w.nowMs = millisOf(std::chrono::system_clock::now());

  ServerOptions options;
  options.dataDir = w.root / "data";
  // Port 0 lets the system choose a free port; the client asks the running server for it below.
  options.port = 0;
  options.database = database ? database : "";
  // The list is behind the dashboard's login; the bench reads it as an API client with a bearer token.
  const std::string token = "session-list-bench-token";
  options.dashboardTokenFile = w.root / "dashboard-token";
  // The temporary stream is destroyed at the end of this statement, so the token is flushed and
  // closed before a server starts.
  std::ofstream(options.dashboardTokenFile) << token << "\n";
  std::string error;
  {
    // The server makes the schema; then the sessions go in beside it, and it starts again on them.
    auto first = std::make_unique<RecordingServer>(options);
    // This server is started but never run, and the end of the block destroys it before the index
    // is opened for filling.
    if (!first->start(&error)) {
      std::cerr << "server: " << error << "\n";
      return false;
    }
  }
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Database> db = options.database.empty()
                                     ? openSqlite(options.dataDir / "index.sqlite", false, &error)
                                     : openPostgres(options.database, &error);
  // A null db means the open failed and error holds the reason; otherwise the reason comes from
  // the connection itself.
  if (!db || !fill(*db, w.sessions, w)) {
    std::cerr << "fill: " << (db ? db->lastError() : error) << "\n";
    return false;
  }
  // PostgreSQL's autovacuum would have analysed tables this size within a minute; SQLite is left as
  // uploads leave it.
  if (!options.database.empty()) db->run("ANALYZE");
  // Gives up the filling connection before the second server starts on the same data.
  db.reset();
  std::cerr << "filled " << w.sessions << " sessions (" << w.backend << ") in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";

  w.server = std::make_unique<RecordingServer>(options);
  if (!w.server->start(&error)) {
    std::cerr << "server: " << error << "\n";
    return false;
  }
  // run occupies its thread until tearDown calls stop. start was called first, on this thread, so
  // a failure could be returned and the port is known. Capturing w by reference is sound because
  // world() holds it in a static.
  w.serving = std::thread([&w] { w.server->run(); });
  w.client = std::make_unique<httplib::SSLClient>("127.0.0.1", w.server->port());
  // The certificate authority comes from the server's own data directory; without it the
  // verification turned on below would reject the connection.
  w.client->set_ca_cert_path((options.dataDir / "ca.pem").c_str());
  w.client->enable_server_certificate_verification(true);
  // One connection serves all requests, so the TLS handshake falls on the first of them rather
  // than on each timed one.
  w.client->set_keep_alive(true);
  w.client->set_read_timeout(60);
  w.client->set_bearer_token_auth(token);
  return true;
}

std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The order matters: the client drops its kept-alive connection, stop lets run return, the join
// waits for that, and only then is the server destroyed and its directory removed. It also copes
// with a setUp that ended early. Rows filled into a PostgreSQL database are not removed here.
void tearDown(World& w) {
  w.client.reset();
  if (w.server) w.server->stop();
  if (w.serving.joinable()) w.serving.join();
  w.server.reset();
  std::error_code ec;
  fs::remove_all(w.root, ec);
}

void listRequest(benchmark::State& state, std::string path) {
  World& w = world();
  // The benchmarks are registered even when setUp failed, so each one reports the error here
  // instead of using a null client.
  if (!w.ok) {
    state.SkipWithError("no server");
    return;
  }
  // Stays at -1 for a path that is not a session list, such as the facets.
  int64_t total = -1;
  size_t rows = 0, bytes = 0;
  double worst = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto answer = w.client->Get(path.c_str());
    // max_ms covers the request alone, while the benchmark's own time also includes parsing the
    // JSON below. The library may call this function several times with growing iteration counts,
    // and worst starts again at zero in each call.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    worst = std::max(worst, ms);
    // A null answer means that no response arrived; any status but 200 ends the benchmark too, so
    // error pages are not timed as lists.
    if (!answer || answer->status != 200) {
      state.SkipWithError(("request failed: " + path).c_str());
      return;
    }
    bytes = answer->body.size();
    // rfind with position 0 tests for a prefix, so the query string does not matter.
    if (path.rfind("/api/sessions", 0) == 0) {
      json page = json::parse(answer->body);
      total = page["total"].get<int64_t>();
      rows = page["sessions"].size();
    }
  }
  state.counters["total"] = static_cast<double>(total);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["max_ms"] = worst;
  state.SetLabel(w.backend);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World& w = world();
  w.ok = setUp(w);
  // Uses the same nowMs as fill, so the window lines up with the generated starts however long the
  // filling took.
  std::string weekAgo = std::to_string(w.nowMs - 7ll * 24 * 3600 * 1000);
  // The offsets suit the default 10000 sessions: 9900 with a limit of 100 is the very last page,
  // and 200 with a limit of 50 is the fifth page of roughly 600 sessions with rage clicks. A
  // smaller VT_BENCH_SESSIONS can leave such pages short or empty.
  const std::pair<const char*, std::string> requests[] = {
      {"newest", "/api/sessions"},
      {"user", "/api/sessions?uid=" + percentEncoded(w.someUser)},
      {"device_app_by_duration", "/api/sessions?device=Phone15,2&appVersion=3.2.0&sort=duration"},
      {"rage_page_5", "/api/sessions?rage=1&offset=200&limit=50"},
      {"screen_and_network_errors", "/api/sessions?screen=CheckoutController&netError=1"},
      {"last_week_by_segments", "/api/sessions?from=" + weekAgo + "&sort=segments"},
      {"two_screens_by_user",
       "/api/sessions?screen=CartController&screen=PaymentController&sort=user&order=asc"},
      {"deep_page", "/api/sessions?offset=9900&limit=100"},
      {"facets", "/api/facets"},
  };
  for (const auto& [name, path] : requests) {
    // The init-capture gives each benchmark its own copy of the path; a plain capture of a
    // structured binding is not allowed in C++17. Real time is used because the server works on
    // other threads, and this thread's CPU time would miss most of the wait.
    benchmark::RegisterBenchmark(("BM_SessionList/" + std::string(name)).c_str(),
                                 [path = path](benchmark::State& state) { listRequest(state, path); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tearDown(w);
  // The exit code tells only whether setUp succeeded; a failed request shows up in the benchmark's
  // own output.
  return w.ok ? 0 : 1;
}
