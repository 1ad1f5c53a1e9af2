// The session list over the index: filters, order and pages answered from the list columns that
// uploads and analytics fill in; deleting sessions by hand and by age; an older index migrated.
// The same cases run on SQLite and on PostgreSQL.
#include "server/Database.h"
#include "server/DurableFile.h"
#include "server/Retention.h"
#include "server/SessionFacts.h"
#include "server/SessionQuery.h"
#include "server/SessionStore.h"
#include "server/ThrowAwayPostgres.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>

namespace vistrel::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The working directory of one test, deleted with everything in it by the destructor. The fixture
// declares it ahead of its store, so the store closes first.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vt-session-list-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One PostgreSQL cluster for the whole binary, a new database per test.
class Postgres {
 public:
  // Built on the first call and torn down at exit. Just the postgresql variant calls it, so
  // running the sqlite cases alone starts no cluster.
  static Postgres& shared() {
    static Postgres instance;
    return instance;
  }
  // A fresh database's URL, or empty (with the reason) when PostgreSQL is not available.
  std::string freshDatabase(std::string& why) {
    if (!started_) {
      why = error_;
      return {};
    }
    // The counter makes the name unique within the cluster: list1, list2 and so on. It is
    // generated here, so it can go straight into the statement, which takes no bound parameters.
    std::string name = "list" + std::to_string(++count_);
    auto admin = openPostgres(cluster_.url(), &why);
    if (!admin || !admin->run("CREATE DATABASE " + name)) {
      // Without a connection, openPostgres has left the reason in why, and it is read before the
      // assignment overwrites it. With one, the failed statement's error is on the connection.
      why = "cannot create a database: " + (admin ? admin->lastError() : why);
      return {};
    }
    std::string url = cluster_.url();
    // Swaps the part after the last slash: a URL ending in /postgres would come back ending in
    // /list1.
    return url.substr(0, url.rfind('/') + 1) + name;
  }

 private:
  Postgres() {
    auto bin = test::postgresBin();
    if (!bin) {
      error_ = "PostgreSQL is not installed (initdb and pg_ctl not found): install postgresql";
      return;
    }
    started_ = cluster_.start(*bin, error_);
  }
  test::ThrowAwayPostgres cluster_;
  bool started_ = false;
  std::string error_;
  int count_ = 0;
};

// Key digest used by the whole fixture. Visitors and sessions belong to the digest that made them,
// so mixing in another would make the store refuse to continue them.
constexpr const char* kKey = "digest";

// The version appears behind Shop/, so "2.4.0" gives "Shop/2.4.0 (45; com.example.shop)". The
// string also starts with a version of its own, 1.7.10, which the store must not mistake for the
// app's.
std::string agent(const std::string& appVersion) {
  return "Vistrel/1.7.10 (phone; PhoneOS 17.2; phone 17_2; PhoneOS) Shop/" + appVersion +
         " (45; com.example.shop)";
}

// A segment as the SDK uploads it, with what the list reads from it.
struct SegmentSpec {
  std::string start;  // record_data timeStart
  std::string device = "Phone15,2";
  // Empty leaves the user agent out of the session data, so the version has to come from the
  // visitor's properties or the init call.
  std::string appVersion;
  std::string uid;
  std::vector<std::string> screens;
  int rageClicks = 0;
  std::vector<json> requests;
  // Milliseconds. The list's duration is the sum over a session's segments.
  double durationMs = 1000;
};

// Runs each case on the backend named by the parameter. An empty database_ means SQLite in dir_,
// otherwise it is the URL of a PostgreSQL database made for this test alone.
class SessionListTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      std::string why;
      database_ = Postgres::shared().freshDatabase(why);
      if (database_.empty()) GTEST_SKIP() << why;
    }
    openStore();
  }

  void openStore() {
    // Also serves as a restart: assigning the new object destroys the old store, and that happens
    // before open(), so the index is not held by two stores at once.
    store_ = std::make_unique<SessionStore>();
    std::string error;
    ASSERT_TRUE(store_->open(dir_.path(), database_, 2, &error)) << error;
  }

  std::string visitor(const json* internalProps = nullptr) {
    return *store_->recordVisitor(std::nullopt, kKey, true, nullptr, nullptr, internalProps);
  }

  // A session of the visitor with the given segments; its sid.
  std::string session(const std::string& vid, const std::vector<SegmentSpec>& segments,
                      const std::optional<std::string>& initAgent = std::nullopt) {
    std::string sid;
    int index = 0;
    for (const auto& spec : segments) {
      // The first segment passes no sid and opens the session; the later ones pass the sid they
      // got back and continue it.
      RecordingGrant grant = store_->beginRecording(
          vid, kKey, "dige****", sid.empty() ? std::nullopt : std::optional(sid), 390, 844, initAgent);
      EXPECT_TRUE(grant.ok) << grant.error;
      sid = grant.sid;
      json events = {
          {"device", spec.device}, {"os", "PhoneOS"}, {"os_version", "17.2"}, {"platform", "phone"}};
      // The event arrays come into being with their first push_back, so a spec without screens,
      // clicks or requests uploads no such member at all.
      for (const auto& screen : spec.screens)
        events["vc_appear_events"].push_back({{"time", 10}, {"vc_class_name", screen}, {"state", "start"}});
      for (int i = 0; i < spec.rageClicks; ++i) events["rage_click_events"].push_back({{"time", 20 + i}});
      for (const auto& request : spec.requests) events["requests"].push_back(request);
      json sessionData = {{"sid", sid}, {"vid", vid}, {"uid", spec.uid}, {"timeStart", spec.start}};
      if (!spec.appVersion.empty()) sessionData["userAgent"] = agent(spec.appVersion);
      SegmentUpload upload;
      upload.rid = grant.rid;
      upload.index = index++;
      upload.timeStart = spec.start;
      upload.eventData = events.dump();
      upload.sessionData = sessionData.dump();
      // index was already advanced above, so the segment's own number is read back from the
      // upload. A second use of index here would be one too high.
      upload.recordData = json{{"index", *upload.index}, {"timeStart", spec.start}}.dump();
      upload.video = "video of " + grant.rid;
      upload.duration = spec.durationMs;
      StoreResult stored = store_->storeUpload(upload);
      EXPECT_EQ(stored.status, StoreStatus::Stored) << stored.error;
    }
    return sid;
  }

  // Five sessions of four visitors; named A..E by start, oldest first.
  void fill() {
    // Gives alice's visitor an app version. Her segments carry no user agent, so A and C can get
    // 2.3.1 from nowhere else.
    json shop = {{"app_version_name", "2.3.1"}};
    std::string alice = visitor(&shop), bob = visitor(), anonymous = visitor(), carol = visitor();
    // B gets the failed request, C the 404 and A the 200. A request counts as an error by either
    // its status or its code, as the 404 still says "ok".
    json errorRequest = {{"url", "https://shop/api"}, {"status", "error"}, {"statusCode", 0}};
    json notFound = {{"url", "https://shop/item"}, {"status", "ok"}, {"statusCode", 404}};
    json fine = {{"url", "https://shop/list"}, {"status", "ok"}, {"statusCode", 200}};
    // Two segments of 20000 and 10000 ms make 30000. Checkout is seen in both but is one screen,
    // so A has two screens.
    sids_["A"] = session(
        alice,
        {{"2026-12-01T10:00:00.000Z", "Phone15,2", "", "alice", {"Home", "Checkout"}, 0, {fine}, 20000},
         {"2026-12-01T10:00:20.000Z", "Phone15,2", "", "alice", {"Checkout"}, 1, {}, 10000}});
    // Eight o'clock at +01:00 is 07:00 UTC, which the time filter has to work out before
    // comparing.
    sids_["B"] = session(
        bob,
        {{"2026-12-10T08:00:00.000+01:00", "Phone14,1", "2.3.0", "bob", {"Home"}, 0, {errorRequest}, 5000}});
    // Three segments of 30000 ms make 90000, the longest session.
    sids_["C"] = session(
        alice, {{"2026-12-15T12:00:00.000Z", "Phone14,1", "", "alice", {"Home"}, 0, {}, 30000},
                {"2026-12-15T12:00:30.000Z", "Phone14,1", "", "alice", {"Settings"}, 0, {notFound}, 30000},
                {"2026-12-15T12:01:00.000Z", "Phone14,1", "", "alice", {}, 0, {}, 30000}});
    // Anonymous, four short segments; a rage click and a screen only in its analytics.
    std::vector<SegmentSpec> d(
        4, SegmentSpec{"2026-12-20T09:00:00.000Z", "Phone15,2", "2.4.0", "", {"Login"}, 0, {}, 500});
    // Starts run from 09:00:00 to 09:00:03. The four durations add up to 2000 ms, less than B's
    // 5000.
    for (int i = 0; i < 4; ++i) d[i].start = "2026-12-20T09:00:0" + std::to_string(i) + ".000Z";
    sids_["D"] = session(anonymous, d);
    // None of D's segments has a rage click or the screen Cart, so a match on either shows that
    // analytics batches feed the same list columns as uploads do.
    json batch = {{{"type", "rage_click"}, {"pageUrl", "Cart"}}, {{"type", "url"}, {"pageUrl", "Cart"}}};
    EXPECT_EQ(
        store_->storeAnalytics(sids_["D"], kKey, std::nullopt, std::nullopt, std::nullopt, batch.dump(), 2)
            .status,
        StoreStatus::Stored);
    // No upload yet (it starts now); the visitor is identified after the session began.
    RecordingGrant e =
        store_->beginRecording(carol, kKey, "dige****", std::nullopt, 390, 844, agent("2.4.0"));
    sids_["E"] = e.sid;
    json uid = "carol";
    // The uid arrives after E was opened, so filtering by carol works only if the list picks up a
    // value set later than the session itself.
    store_->recordVisitor(carol, kKey, false, &uid, nullptr, nullptr);
    vids_ = {{"alice", alice}, {"bob", bob}};
  }

  // The sessions a query answers, by name.
  std::vector<std::string> names(const json& page) {
    // Turns the name-to-sid map round. A sid not in it becomes "?", so an unexpected session fails
    // the comparison and is not silently left out.
    std::map<std::string, std::string> bySid;
    for (const auto& [name, sid] : sids_) bySid[sid] = name;
    std::vector<std::string> out;
    for (const auto& s : page["sessions"]) out.push_back(bySid.count(s["sid"]) ? bySid[s["sid"]] : "?");
    return out;
  }

  json query(const std::multimap<std::string, std::string>& params) {
    std::string error;
    auto parsed = SessionQuery::fromParams(params, &error);
    EXPECT_TRUE(parsed) << error;
    if (!parsed) return json();
    auto page = store_->querySessions(*parsed, &error);
    EXPECT_TRUE(page) << error;
    return page.value_or(json());
  }

  TempDir dir_;
  std::string database_;
  std::unique_ptr<SessionStore> store_;
  std::map<std::string, std::string> sids_, vids_;
};

TEST_P(SessionListTest, FiltersSortsAndPages) {
  fill();
  // A failed check inside fill() does not stop the caller, so the test ends here rather than
  // reporting wrong results for half-made data.
  ASSERT_FALSE(HasFailure());
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::multimap<std::string, std::string> params;
    V expected;
  };
  // Built after fill(), since it reads vids_. Durations are C 90000, A 30000, B 5000, D 2000 and E
  // 0; stored segments are E 0, B 1, A 2, C 3 and D 4. Without an order the sort runs downwards. A
  // "to" given as a plain day takes in that whole day, so C at noon on the 15th still matches.
  const Case cases[] = {
      {"newest first", {}, V{"E", "D", "C", "B", "A"}},
      {"user id", {{"uid", "alice"}}, V{"C", "A"}},
      {"user identified after the session began", {{"uid", "carol"}}, V{"E"}},
      {"unknown user", {{"uid", "nobody"}}, V{}},
      {"empty fields are no filter", {{"uid", ""}, {"device", ""}, {"rage", ""}}, V{"E", "D", "C", "B", "A"}},
      {"visitor", {{"vid", vids_["bob"]}}, V{"B"}},
      {"device", {{"device", "Phone14,1"}}, V{"C", "B"}},
      {"device and system", {{"device", "Phone15,2"}, {"os", "PhoneOS"}}, V{"D", "A"}},
      {"app version from the check", {{"appVersion", "2.3.1"}}, V{"C", "A"}},
      {"app version from the user agent", {{"appVersion", "2.4.0"}}, V{"E", "D"}},
      {"days, the last one whole", {{"from", "2026-12-10"}, {"to", "2026-12-15"}}, V{"C", "B"}},
      {"times, start in another zone",
       {{"from", "2026-12-10T07:00:00Z"}, {"to", "2026-12-10T07:00:00.001Z"}},
       V{"B"}},
      {"screen", {{"screen", "Home"}}, V{"C", "B", "A"}},
      {"every screen named", {{"screen", "Home"}, {"screen", "Checkout"}}, V{"A"}},
      {"screen from analytics", {{"screen", "Cart"}}, V{"D"}},
      {"has a rage click", {{"rage", "1"}}, V{"D", "A"}},
      {"has no rage click", {{"rage", "0"}}, V{"E", "C", "B"}},
      {"has network errors (failed or 4xx)", {{"netError", "true"}}, V{"C", "B"}},
      {"filters together, sorted",
       {{"netError", "1"}, {"device", "Phone14,1"}, {"sort", "duration"}, {"order", "asc"}},
       V{"B", "C"}},
      {"longest first", {{"sort", "duration"}}, V{"C", "A", "B", "D", "E"}},
      {"fewest segments first", {{"sort", "segments"}, {"order", "asc"}}, V{"E", "B", "A", "C", "D"}},
      {"oldest first", {{"order", "asc"}}, V{"A", "B", "C", "D", "E"}},
      {"a page", {{"limit", "2"}, {"offset", "1"}}, V{"D", "C"}},
      {"past the end", {{"offset", "10"}}, V{}},
  };
  for (const auto& c : cases) {
    json page = query(c.params);
    EXPECT_EQ(names(page), c.expected) << c.what;
    // total counts all matches, not the rows of the page, so it equals the expected list just
    // where no page was cut.
    if (!c.params.count("limit") && !c.params.count("offset")) {
      EXPECT_EQ(page["total"], c.expected.size()) << c.what;
    }
  }
  EXPECT_EQ(query({{"limit", "2"}})["total"], 5);

  // The row carries what the list shows, without opening a file.
  json page = query({{"uid", "alice"}, {"order", "asc"}});
  ASSERT_EQ(page["sessions"].size(), 2u);
  json a = page["sessions"][0];
  EXPECT_EQ(a["storedRecordings"], 2);
  EXPECT_EQ(a["duration"], 30000);
  EXPECT_EQ(a["startedAt"], "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(a["device"], "Phone15,2");
  EXPECT_EQ(a["osVersion"], "17.2");
  EXPECT_EQ(a["appVersion"], "2.3.1");
  EXPECT_EQ(a["rageClicks"], 1);
  EXPECT_EQ(a["networkErrors"], 0);
  EXPECT_EQ(a["screens"], 2);
  EXPECT_EQ((*store_->sessionDetail(sids_["A"]))["rageClicks"], 1);

  json facets = store_->facets();
  // Phone15,2 also has two sessions, A and D, so this fixes the order of a tie as well as the
  // count.
  EXPECT_EQ(facets["devices"][0], json({{"value", "Phone14,1"}, {"sessions", 2}}));
  EXPECT_EQ(facets["screens"][0], json({{"value", "Home"}, {"sessions", 3}}));

  // Bad values are refused with a reason, never passed on.
  for (const auto& bad :
       std::vector<std::multimap<std::string, std::string>>{{{"sort", "sid; DROP TABLE sessions"}},
                                                            {{"order", "up"}},
                                                            {{"limit", "0"}},
                                                            {{"limit", "501"}},
                                                            {{"offset", "-1"}},
                                                            {{"from", "yesterday"}},
                                                            {{"rage", "maybe"}},
                                                            {{"screen", "a"},
                                                             {"screen", "b"},
                                                             {"screen", "c"},
                                                             {"screen", "d"},
                                                             {"screen", "e"},
                                                             {"screen", "f"}}}) {
    std::string error;
    EXPECT_FALSE(SessionQuery::fromParams(bad, &error)) << bad.begin()->first;
    EXPECT_FALSE(error.empty());
  }
  // Text is only ever a value.
  EXPECT_EQ(names(query({{"uid", "' OR 1=1 --"}})), V{});
}

// A replaced upload replaces its facts; a reopened store keeps them.
TEST_P(SessionListTest, FactsFollowReplacedUploadsAndSurviveARestart) {
  std::string vid = visitor();
  RecordingGrant grant = store_->beginRecording(vid, kKey, "m", std::nullopt, 1, 1, std::nullopt);
  // Each call uploads segment 0 under the same rid. The second is still answered with Stored, as
  // it replaces the earlier upload.
  auto upload = [&](const json& events) {
    SegmentUpload u;
    u.rid = grant.rid;
    u.index = 0;
    u.timeStart = "2026-12-22T10:00:00.000Z";
    u.eventData = events.dump();
    u.recordData = json{{"index", 0}, {"timeStart", *u.timeStart}}.dump();
    u.video = "v";
    EXPECT_EQ(store_->storeUpload(u).status, StoreStatus::Stored);
  };
  // This has a rage click and the screen Old; the next upload has neither, so facts that were
  // added up instead of replaced would still match below.
  upload({{"rage_click_events", {{{"time", 1}}}}, {"vc_appear_events", {{{"vc_class_name", "Old"}}}}});
  EXPECT_EQ(names(query({{"rage", "1"}})).size(), 1u);
  upload({{"vc_appear_events", {{{"vc_class_name", "New"}}}}});
  EXPECT_EQ(query({{"rage", "1"}})["total"], 0);
  EXPECT_EQ(query({{"screen", "Old"}})["total"], 0);
  EXPECT_EQ(query({{"screen", "New"}})["total"], 1);
  openStore();
  EXPECT_EQ(query({{"screen", "New"}})["total"], 1);
}

TEST_P(SessionListTest, DeletingRemovesFilesAndRowsAndRefusesLateUploads) {
  fill();
  ASSERT_FALSE(HasFailure());
  const std::string sid = sids_["C"];
  fs::path files = store_->sessionDir(sid);
  ASSERT_TRUE(fs::exists(files));
  // A segment granted before the deletion, uploaded after it.
  RecordingGrant late = store_->beginRecording(vids_["alice"], kKey, "m", sid, 1, 1, std::nullopt);
  ASSERT_TRUE(late.continued);
  EXPECT_EQ((*store_->sessionDetail(sid))["recordings"], 4);  // three stored, one granted

  EXPECT_EQ(store_->deleteSession(sid), SessionStore::DeleteStatus::Deleted);
  EXPECT_FALSE(fs::exists(files));
  EXPECT_FALSE(store_->sessionDetail(sid));
  EXPECT_EQ(query({{"uid", "alice"}})["total"], 1);
  EXPECT_EQ(query({{"screen", "Settings"}})["total"], 0);
  EXPECT_EQ(store_->deleteSession(sid), SessionStore::DeleteStatus::Unknown);
  EXPECT_EQ(store_->deleteSession("../x"), SessionStore::DeleteStatus::Unknown);

  // Nothing comes back: the late segment and a late batch are refused and leave no files.
  SegmentUpload upload;
  upload.rid = late.rid;
  // Index 3 follows the stored 0 to 2, so the refusal cannot come from a duplicate segment.
  upload.index = 3;
  upload.timeStart = "2026-12-15T12:02:00.000Z";
  upload.video = "late";
  EXPECT_EQ(store_->storeUpload(upload).status, StoreStatus::UnknownRecording);
  EXPECT_EQ(store_->storeAnalytics(sid, kKey, std::nullopt, std::nullopt, std::nullopt, "[]", 0).status,
            StoreStatus::UnknownSession);
  EXPECT_FALSE(fs::exists(files));
  // A new init naming it opens a new session.
  RecordingGrant after = store_->beginRecording(vids_["alice"], kKey, "m", sid, 1, 1, std::nullopt);
  EXPECT_FALSE(after.continued);
  EXPECT_NE(after.sid, sid);

  // No row of the session is left in any table.
  std::string error;
  // Opens the index a second time, beside the store, to look at the tables themselves and not at
  // what the store reports.
  auto db = std::string(GetParam()) == "sqlite" ? openSqlite(dir_.path() / "index.sqlite", false, &error)
                                                : openPostgres(database_, &error);
  ASSERT_TRUE(db) << error;
  // deleted_sessions is in the list too: the mark that a deletion is under way must be gone once
  // the files are. Table names cannot be bound as values, so they are joined into the text.
  for (const char* table : {"sessions", "recordings", "analytics", "session_screens", "session_screen_names",
                            "deleted_sessions"}) {
    Statement rows = db->prepare(std::string("SELECT COUNT(*) FROM ") + table + " WHERE sid = ?");
    rows.bind(1, sid);
    ASSERT_TRUE(rows.step()) << table << ": " << db->lastError();
    EXPECT_EQ(rows.integer(0), 0) << table;
  }
  // The other sessions are whole.
  EXPECT_EQ(query({})["total"], 5);  // four left and the new one
  EXPECT_EQ((*store_->sessionDetail(sids_["A"]))["storedRecordings"], 2);
}

// Uploads racing a deletion: whatever the order, the session ends deleted with no files and no rows.
TEST_P(SessionListTest, ADeletionRacingUploadsLeavesNothingBehind) {
  std::string vid = visitor();
  std::string sid = session(vid, {{"2026-12-22T10:00:00.000Z"}});
  std::vector<std::string> rids;
  rids.reserve(8);
  // All eight grants are taken before the deletion starts, so each upload begins with a rid that
  // was valid.
  for (int i = 0; i < 8; ++i)
    rids.push_back(store_->beginRecording(vid, kKey, "m", sid, 1, 1, std::nullopt).rid);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < rids.size(); ++i) {
    threads.emplace_back([&, i] {
      SegmentUpload u;
      u.rid = rids[i];
      // Segment 0 is stored already, so these take 1 to 8 and none can be a duplicate.
      u.index = static_cast<int64_t>(i + 1);
      u.timeStart = "2026-12-22T10:00:0" + std::to_string(i + 1) + ".000Z";
      u.video = std::string(20000, 'v');
      StoreResult r = store_->storeUpload(u);
      // An upload that wins is stored and then deleted with the session; one that loses finds its
      // recording gone. Any other answer is a failure.
      EXPECT_TRUE(r.status == StoreStatus::Stored || r.status == StoreStatus::UnknownRecording) << r.error;
    });
  }
  EXPECT_EQ(store_->deleteSession(sid), SessionStore::DeleteStatus::Deleted);
  // The checks wait for the last thread, as an upload still running could write files after the
  // deletion returned.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(store_->sessionDetail(sid));
  EXPECT_FALSE(fs::exists(store_->sessionDir(sid)));
}

// Retention on the server's clock, here a fake one: sessions inactive for longer go, in batches.
TEST_P(SessionListTest, RetentionDeletesSessionsInactiveForLonger) {
  fill();
  ASSERT_FALSE(HasFailure());
  // Last activity as if days had passed: A 40 days ago, B 20, the rest now.
  auto now = std::chrono::system_clock::now();
  std::string error;
  auto db = std::string(GetParam()) == "sqlite" ? openSqlite(dir_.path() / "index.sqlite", false, &error)
                                                : openPostgres(database_, &error);
  ASSERT_TRUE(db) << error;
  // Moves the last activity back in the index itself, since the sessions were all made just now. A
  // is then past the 30 day limit, B at 20 is not yet.
  for (auto [name, days] : {std::pair{"A", 40}, {"B", 20}}) {
    Statement touch = db->prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
    EXPECT_TRUE(touch.bind(1, isoOf(now - std::chrono::hours(24) * days)).bind(2, sids_[name]).run());
  }
  db.reset();

  // Atomic because the sweep thread started below reads it through clock.
  std::atomic<int64_t> fakeDays{0};
  auto clock = [&] { return now + std::chrono::hours(24) * fakeDays.load(); };
  Retention off(*store_, 0, clock);
  EXPECT_EQ(off.sweep(), 0u);
  Retention retention(*store_, 30, clock);
  EXPECT_EQ(retention.sweep(), 1u);
  EXPECT_FALSE(store_->sessionDetail(sids_["A"]));
  EXPECT_FALSE(fs::exists(store_->sessionDir(sids_["A"])));
  EXPECT_EQ(retention.sweep(), 0u);
  fakeDays = 11;
  // 20 days plus 11 make 31 for B, over the limit; the others are at 11.
  EXPECT_EQ(retention.sweep(), 1u);
  EXPECT_FALSE(store_->sessionDetail(sids_["B"]));
  fakeDays = 31;
  EXPECT_EQ(retention.sweep(), 3u);
  EXPECT_EQ(query({})["total"], 0);

  // Started on its thread, the first pass runs at once.
  std::string vid = visitor();
  std::string sid = session(vid, {{"2026-12-22T10:00:00.000Z"}});
  // The clock is still 31 days ahead, so the new session counts as expired at once. The next pass
  // would come an hour later, so a deletion within the wait must be the work of the first.
  retention.start(std::chrono::hours(1));
  for (int i = 0; i < 1000 && store_->sessionDetail(sid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  retention.stop();
  EXPECT_FALSE(store_->sessionDetail(sid));
}

INSTANTIATE_TEST_SUITE_P(Index, SessionListTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// An index of the previous version, with sessions on disk: migrated at start, its sessions kept and
// listed with the facts read from their files; a deletion interrupted by a crash is finished.
TEST(SessionListMigration, AnIndexFromBeforeTheListColumnsIsMigratedAndDerived) {
  TempDir dir;
  fs::path sessions = dir.path() / "sessions";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "index.sqlite").c_str(), &db), SQLITE_OK);
    // The schema as the previous server left it (version 2).
    const char* old =
        "CREATE TABLE visitors(vid TEXT PRIMARY KEY, uid TEXT, props TEXT, internal_props TEXT,"
        " created_at TEXT NOT NULL, updated_at TEXT NOT NULL, key_digest TEXT);"
        "CREATE TABLE sessions(sid TEXT PRIMARY KEY, vid TEXT NOT NULL, key_digest TEXT, key_mask TEXT,"
        " device_width REAL, device_height REAL, user_agent TEXT, created_at TEXT NOT NULL,"
        " updated_at TEXT NOT NULL);"
        "CREATE INDEX sessions_by_visitor ON sessions(vid);"
        "CREATE TABLE recordings(rid TEXT PRIMARY KEY, sid TEXT NOT NULL REFERENCES sessions(sid),"
        " created_at TEXT NOT NULL, stored_at TEXT, segment_index INTEGER, time_start TEXT, time_close TEXT,"
        " duration REAL, video_bytes INTEGER, total_bytes INTEGER, rendering_method TEXT, source_type TEXT,"
        " store_group TEXT);"
        "CREATE INDEX recordings_by_session ON recordings(sid);"
        "CREATE UNIQUE INDEX recordings_by_segment ON recordings(sid, segment_index, time_start)"
        " WHERE stored_at IS NOT NULL AND segment_index IS NOT NULL AND time_start IS NOT NULL;"
        "CREATE TABLE analytics(sid TEXT NOT NULL REFERENCES sessions(sid), n INTEGER NOT NULL, rid TEXT,"
        " vid TEXT, store_group TEXT, events INTEGER, bytes INTEGER, received_at TEXT NOT NULL,"
        " PRIMARY KEY(sid, n));"
        "INSERT INTO visitors VALUES('v1', 'alice', NULL, '{\"app_version_name\":\"1.9\"}', 't', 't', 'k');"
        "INSERT INTO sessions VALUES('s1', 'v1', 'k', 'm', 390, 844, NULL, '2026-11-02T08:00:00.000Z',"
        " '2026-11-02T08:05:00.000Z');"
        "INSERT INTO sessions VALUES('s2', 'v1', 'k', 'm', 390, 844, NULL, '2026-11-03T08:00:00.000Z',"
        " '2026-11-03T08:00:00.000Z');"
        "INSERT INTO recordings VALUES('r1', 's1', 't', 't', 0, '2026-11-02T08:00:01.000Z', NULL, 15000, 3,"
        " 100, 'native', 'online', NULL);"
        "INSERT INTO analytics VALUES('s1', 1, NULL, NULL, NULL, 1, 30, 't');"
        "PRAGMA user_version = 2;";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_TRUE(durable::makeDirectories(sessions / "s1" / "r1", 0700, nullptr));
    ASSERT_TRUE(durable::writeFile(sessions / "s1" / "r1" / "video.mp4", "mp4", 0600, nullptr));
    // The old tables have no columns for device, screens or network errors, so the migration has
    // to read them from this file. The "timeout" status counts as a network error.
    ASSERT_TRUE(durable::writeFile(
        sessions / "s1" / "r1" / "event_data.json",
        R"({"device":"Phone13,1","vc_appear_events":[{"vc_class_name":"Home"}],"requests":[{"status":"timeout"}]})",
        0600, nullptr));
    ASSERT_TRUE(durable::makeDirectories(sessions / "s1" / "analytics", 0700, nullptr));
    ASSERT_TRUE(durable::writeFile(sessions / "s1" / "analytics" / "1.json", R"([{"type":"rage_click"}])",
                                   0600, nullptr));
    // What a deletion interrupted before its files went leaves: files of a session the index lost.
    ASSERT_TRUE(durable::makeDirectories(sessions / "gone" / "r9", 0700, nullptr));
  }
  SessionStore store;
  std::string error;
  ASSERT_TRUE(store.open(dir.path(), &error)) << error;
  auto page = store.querySessions(*SessionQuery::fromParams({{"order", "asc"}}, nullptr), &error);
  ASSERT_TRUE(page) << error;
  ASSERT_EQ((*page)["total"], 2);
  // s1 comes first, as it started a day before s2. Its version 1.9 comes from the visitor's
  // internal_props.
  json s1 = (*page)["sessions"][0];
  EXPECT_EQ(s1["sid"], "s1");
  EXPECT_EQ(s1["uid"], "alice");
  EXPECT_EQ(s1["device"], "Phone13,1");
  EXPECT_EQ(s1["appVersion"], "1.9");
  EXPECT_EQ(s1["storedRecordings"], 1);
  // The start is taken from the stored segment, 08:00:01, and not from the session's created_at of
  // 08:00:00.
  EXPECT_EQ(s1["startedAt"], "2026-11-02T08:00:01.000Z");
  EXPECT_EQ(s1["rageClicks"], 1);
  EXPECT_EQ(s1["networkErrors"], 1);
  EXPECT_EQ((*page)["sessions"][1]["sid"], "s2");
  auto screens = store.querySessions(*SessionQuery::fromParams({{"screen", "Home"}}, nullptr), &error);
  EXPECT_EQ((*screens)["total"], 1);
  // Without a tombstone the unknown directory is left alone (it may be another index's).
  EXPECT_TRUE(fs::exists(sessions / "gone"));

  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "index.sqlite").c_str(), &db), SQLITE_OK);
    // Adds the mark a deletion leaves while its files are still to go, with no session row to
    // match.
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO deleted_sessions VALUES('gone', 't')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  SessionStore again;
  ASSERT_TRUE(again.open(dir.path(), &error)) << error;
  EXPECT_FALSE(fs::exists(sessions / "gone"));
  EXPECT_TRUE(fs::exists(sessions / "s1" / "r1" / "video.mp4"));
}

}  // namespace
}  // namespace vistrel::server
