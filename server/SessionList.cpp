// The session list's side of the store: the per-session columns it filters and sorts on, the
// paged query, and deleting sessions (by hand or by age).
#include "server/Ids.h"
#include "server/JsonInput.h"
#include "server/SessionFacts.h"
#include "server/SessionStore.h"

#include <algorithm>
#include <system_error>
#include <variant>

namespace vistrel::server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// sessionSummary reads these columns by position, 0 to 23, so a column inserted in the middle
// shifts every later index there. The text stops after the table and its alias, letting callers
// append their own WHERE and ORDER BY with the "s." prefix.
constexpr const char* kSummarySelect =
    "SELECT s.sid, s.vid, s.uid, s.key_mask, s.device_width, s.device_height, s.user_agent, s.created_at,"
    " s.updated_at, s.recordings_count, s.segments, s.bytes, s.duration_ms, s.analytics_batches,"
    " s.analytics_events, s.started_at, s.device, s.os, s.os_version, s.platform, s.app_version,"
    " s.rage_clicks, s.network_errors, s.screens_count FROM sessions s";

json textOrNull(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

using Parameter = std::variant<std::string, int64_t>;

// Fills placeholders from 1 in vector order, so parameters must be collected in the order their
// conditions appear in the SQL. A caller with further placeholders continues at size + 1.
void bindAll(Statement& statement, const std::vector<Parameter>& parameters) {
  int i = 0;
  for (const auto& p : parameters) {
    if (const auto* text = std::get_if<std::string>(&p))
      statement.bind(++i, *text);
    else
      statement.bind(++i, std::get<int64_t>(p));
  }
}

}  // namespace

// The row must come from a statement that starts with kSummarySelect and must already be stepped
// onto a result; the numbers are that select's column positions.
json SessionStore::sessionSummary(Statement& row) {
  json session = {{"sid", row.text(0).value_or("")},
                  {"vid", textOrNull(row.text(1))},
                  {"uid", textOrNull(row.text(2))},
                  {"key", textOrNull(row.text(3))},
                  {"deviceWidth", row.real(4)},
                  {"deviceHeight", row.real(5)},
                  {"userAgent", textOrNull(row.text(6))},
                  {"createdAt", textOrNull(row.text(7))},
                  {"updatedAt", textOrNull(row.text(8))},
                  {"recordings", row.integer(9)},
                  {"storedRecordings", row.integer(10)},
                  {"bytes", row.integer(11)},
                  {"duration", row.real(12)},
                  {"analyticsBatches", row.integer(13)},
                  {"analyticsEvents", row.integer(14)},
                  {"rageClicks", row.integer(21)},
                  {"networkErrors", row.integer(22)},
                  {"screens", row.integer(23)}};
  // What the list shows about the device and the start comes from the first stored segment.
  const std::pair<int, const char*> optional[] = {{15, "startedAt"}, {16, "device"},   {17, "os"},
                                                  {18, "osVersion"}, {19, "platform"}, {20, "appVersion"}};
  // These six keys are left out when the column is null, whereas vid, uid and the other nullable
  // texts above appear as JSON null.
  for (auto [column, name] : optional) {
    if (auto value = row.text(column)) session[name] = *value;
  }
  return session;
}

// Works on the caller's connection instead of leasing one, so it can be used in the middle of
// other work on that connection. An unknown sid gives no value.
std::optional<json> SessionStore::summaryOf(Database& db, const std::string& sid) {
  Statement row = db.prepare(std::string(kSummarySelect) + " WHERE s.sid = ?");
  row.bind(1, sid);
  if (!row.step()) return std::nullopt;
  return sessionSummary(row);
}

// Returns all matching sessions without paging, newest first. The sid breaks ties between equal
// creation times, which keeps the order stable from call to call.
json SessionStore::listSessions(const std::optional<std::string>& vid) {
  auto db = index_.lease();
  json list = json::array();
  Statement rows = db->prepare(std::string(kSummarySelect) + (vid ? " WHERE s.vid = ?" : "") +
                               " ORDER BY s.created_at DESC, s.sid DESC");
  if (vid) rows.bind(1, *vid);
  while (rows.step()) list.push_back(sessionSummary(rows));
  return list;
}

// Builds one WHERE text and one parameter list side by side, then uses both twice: for the total
// and for the requested page. Filter values reach the SQL only as bound parameters, and each
// condition with a placeholder must push its value right after it is added, or later values bind
// to the wrong place.
std::optional<json> SessionStore::querySessions(const SessionQuery& query, std::string* error) {
  std::string where;
  std::vector<Parameter> parameters;
  auto add = [&](const std::string& condition) {
    where += (where.empty() ? " WHERE " : " AND ") + condition;
  };
  const std::pair<const std::optional<std::string>*, const char*> exact[] = {
      {&query.uid, "s.uid = ?"},
      {&query.vid, "s.vid = ?"},
      {&query.device, "s.device = ?"},
      {&query.os, "s.os = ?"},
      {&query.appVersion, "s.app_version = ?"}};
  // A filter that is not set adds nothing, so a query without filters has no WHERE at all.
  for (const auto& [value, condition] : exact) {
    if (!*value) continue;
    add(condition);
    parameters.emplace_back(**value);
  }
  if (query.fromMs) {
    add("s.started_ms >= ?");
    parameters.emplace_back(*query.fromMs);
  }
  // The range includes fromMs and excludes toMs, so two adjoining ranges never both list the same
  // session. For example, a start of exactly 2000 falls in 2000 to 3000, not in 1000 to 2000.
  if (query.toMs) {
    add("s.started_ms < ?");
    parameters.emplace_back(*query.toMs);
  }
  // Three cases: unset does not filter, true keeps sessions with at least one, false keeps
  // sessions with none.
  if (query.rageClick) add(*query.rageClick ? "s.rage_clicks > 0" : "s.rage_clicks = 0");
  if (query.networkError) add(*query.networkError ? "s.network_errors > 0" : "s.network_errors = 0");
  // One EXISTS per screen, joined by AND: a session must have shown all the named screens, not
  // just one of them.
  for (const auto& screen : query.screens) {
    add("EXISTS (SELECT 1 FROM session_screen_names ss WHERE ss.sid = s.sid AND ss.screen = ?)");
    parameters.emplace_back(screen);
  }
  // A column name cannot be a bound parameter, so the text put in the SQL is taken from
  // sortColumns and never from the query itself. query.sort has to be one of its keys.
  const std::string& column = SessionQuery::sortColumns().at(query.sort);
  const char* direction = query.descending ? " DESC" : " ASC";
  // Sessions without a value (no user) come last either way.
  std::string order = " ORDER BY " + (query.sort == "user" ? "(s.uid IS NULL), " : std::string()) + column +
                      direction + ", s.sid" + direction;

  auto db = index_.lease();
  // The total ignores limit and offset, so it tells how many sessions match over all pages.
  Statement count = db->prepare("SELECT COUNT(*) FROM sessions s" + where);
  bindAll(count, parameters);
  if (!count.step()) {
    if (error) *error = "cannot count sessions: " + db->lastError();
    return std::nullopt;
  }
  int64_t total = count.integer(0);
  Statement rows = db->prepare(kSummarySelect + where + order + " LIMIT ? OFFSET ?");
  bindAll(rows, parameters);
  // The filters occupy placeholders 1 to n. With a uid and a fromMs, n is 2, so the limit binds at
  // 3 and the offset at 4.
  int next = static_cast<int>(parameters.size());
  rows.bind(next + 1, query.limit).bind(next + 2, query.offset);
  json sessions = json::array();
  while (rows.step()) sessions.push_back(sessionSummary(rows));
  // The loop ends both after the last row and on an error. Without this check a page cut short by
  // a failure would be returned as complete.
  if (rows.failed()) {
    if (error) *error = "cannot list sessions: " + db->lastError();
    return std::nullopt;
  }
  return json{{"sessions", sessions}, {"total", total},     {"offset", query.offset},
              {"limit", query.limit}, {"sort", query.sort}, {"order", query.descending ? "desc" : "asc"}};
}

json SessionStore::facets() {
  // Suggestions for the filter form: computed at most every 30 s, they need not follow each upload.
  std::lock_guard cacheLock(facetsMutex_);
  // The age is measured on the steady clock, so a change of the system time neither freezes nor
  // expires the cached answer. A null facets_ means nothing has been computed yet. The lock stays
  // held during the queries, so callers arriving meanwhile wait and then reuse the new result.
  auto now = std::chrono::steady_clock::now();
  if (!facets_.is_null() && now - facetsAt_ < std::chrono::seconds(30)) return facets_;
  auto db = index_.lease();
  json out = json::object();
  // Each query yields the value in column 0 and its session count in column 1, which the shared
  // suffix sorts by. The screens query counts sessions too, because refreshSession writes one row
  // per session and screen.
  const std::pair<const char*, const char*> lists[] = {
      {"devices", "SELECT device, COUNT(*) FROM sessions WHERE device IS NOT NULL GROUP BY device"},
      {"os", "SELECT os, COUNT(*) FROM sessions WHERE os IS NOT NULL GROUP BY os"},
      {"appVersions",
       "SELECT app_version, COUNT(*) FROM sessions WHERE app_version IS NOT NULL GROUP BY app_version"},
      {"screens", "SELECT screen, COUNT(*) FROM session_screen_names GROUP BY screen"}};
  for (const auto& [name, sql] : lists) {
    // The commonest first; a long tail is cut.
    Statement rows = db->prepare(std::string(sql) + " ORDER BY 2 DESC, 1 LIMIT 200");
    json values = json::array();
    while (rows.step())
      values.push_back({{"value", rows.text(0).value_or("")}, {"sessions", rows.integer(1)}});
    out[name] = values;
  }
  facets_ = out;
  facetsAt_ = now;
  return out;
}

// Replaces what one source contributed to a session and leaves the rows of its other sources
// alone, so indexing the same document again does not add to it. The list's merged names do not
// change until refreshSession runs, which therefore has to come afterwards.
void SessionStore::indexScreens(Database& db, const std::string& sid, const std::string& source,
                                const std::set<std::string>& screens) {
  Statement clear = db.prepare("DELETE FROM session_screens WHERE sid = ? AND source = ?");
  clear.bind(1, sid).bind(2, source).run();
  for (const auto& screen : screens) {
    Statement insert =
        db.prepare("INSERT INTO session_screens(sid, source, screen) VALUES(?, ?, ?) ON CONFLICT DO NOTHING");
    insert.bind(1, sid).bind(2, source).bind(3, screen).run();
  }
}

// Recomputes the session's derived columns from its recordings, analytics and screen rows instead
// of adjusting them by differences, so running it again on unchanged rows gives the same result.
// Call it after those rows have changed, on the same connection, so that it sees changes not yet
// committed.
bool SessionStore::refreshSession(Database& db, const std::string& sid) {
  // COUNT(*) takes in recordings that are only announced by a row, COUNT(stored_at) just those
  // with a stored time. SUM over no rows is NULL, hence the COALESCE to 0.
  Statement totals = db.prepare(
      "SELECT COUNT(*), COUNT(stored_at), COALESCE(SUM(total_bytes), 0), COALESCE(SUM(duration), 0),"
      " COALESCE(SUM(rage_clicks), 0), COALESCE(SUM(network_errors), 0) FROM recordings WHERE sid = ?");
  totals.bind(1, sid);
  if (!totals.step()) return false;
  int64_t recordings = totals.integer(0), segments = totals.integer(1), bytes = totals.integer(2);
  double duration = totals.real(3);
  int64_t rage = totals.integer(4), networkErrors = totals.integer(5);

  // The first stored segment in recorded order (by start instant; those without one last, by index).
  std::optional<std::string> startedAt, device, os, osVersion, platform;
  std::optional<int64_t> startedMs;
  // "start_ms IS NULL" sorts false before true, which puts segments without a start last. It is
  // spelled out because SQLite and PostgreSQL place NULLs differently by default.
  Statement first = db.prepare(
      "SELECT time_start, start_ms, device, os, os_version, platform FROM recordings"
      " WHERE sid = ? AND stored_at IS NOT NULL"
      " ORDER BY (start_ms IS NULL), start_ms, (segment_index IS NULL), segment_index, created_at LIMIT 1");
  first.bind(1, sid);
  if (first.step()) {
    startedAt = first.text(0);
    startedMs = first.optionalInteger(1);
    device = first.text(2);
    os = first.text(3);
    osVersion = first.text(4);
    platform = first.text(5);
  }
  // The user the latest segment names; the app version of the first that tells it.
  std::optional<std::string> uid, appVersion;
  Statement user = db.prepare(
      "SELECT uid FROM recordings WHERE sid = ? AND stored_at IS NOT NULL AND uid IS NOT NULL"
      " ORDER BY (start_ms IS NULL), start_ms DESC LIMIT 1");
  user.bind(1, sid);
  if (user.step()) uid = user.text(0);
  Statement version = db.prepare(
      "SELECT app_version FROM recordings WHERE sid = ? AND stored_at IS NOT NULL AND app_version IS NOT NULL"
      " ORDER BY (start_ms IS NULL), start_ms LIMIT 1");
  version.bind(1, sid);
  if (version.step()) appVersion = version.text(0);

  // An aggregate without GROUP BY gives one row even when the session has no batches, here with
  // zeros. With 3 rage clicks in recordings and 5 in batches, the session ends up with 5.
  Statement batches = db.prepare(
      "SELECT COUNT(*), COALESCE(SUM(events), 0), COALESCE(SUM(rage_clicks), 0) FROM analytics"
      " WHERE sid = ?");
  batches.bind(1, sid);
  int64_t batchCount = 0, events = 0;
  if (batches.step()) {
    batchCount = batches.integer(0);
    events = batches.integer(1);
    // Rage clicks reach both the recording and the analytics: the larger count, not the sum.
    rage = std::max(rage, batches.integer(2));
  }
  // session_screens keeps one row per source, so a screen seen in a recording and two batches has
  // three rows there. The merged table keeps one, and screens_count below counts distinct names.
  Statement clearNames = db.prepare("DELETE FROM session_screen_names WHERE sid = ?");
  Statement names = db.prepare(
      "INSERT INTO session_screen_names(sid, screen) SELECT DISTINCT sid, screen FROM session_screens"
      " WHERE sid = ?");
  if (!clearNames.bind(1, sid).run() || !names.bind(1, sid).run()) return false;
  Statement screens = db.prepare("SELECT COUNT(*) FROM session_screen_names WHERE sid = ?");
  screens.bind(1, sid);
  int64_t screenCount = screens.step() ? screens.integer(0) : 0;

  // The fallbacks differ on purpose of each column: started_ms takes the creation time when no
  // segment has a start, a uid found in segments replaces the old one, and an app_version already
  // set is kept. Device, os and platform are overwritten, also with null. The bind numbers below
  // follow the order of the placeholders.
  Statement update = db.prepare(
      "UPDATE sessions SET recordings_count = ?, segments = ?, bytes = ?, duration_ms = ?, rage_clicks = ?,"
      " network_errors = ?, analytics_batches = ?, analytics_events = ?, started_at = ?,"
      " started_ms = COALESCE(?, created_ms), device = ?, os = ?, os_version = ?, platform = ?,"
      " uid = COALESCE(?, uid), app_version = COALESCE(app_version, ?), screens_count = ? WHERE sid = ?");
  update.bind(1, recordings).bind(2, segments).bind(3, bytes).bind(4, duration).bind(5, rage);
  update.bind(6, networkErrors).bind(7, batchCount).bind(8, events).bind(9, startedAt).bind(10, startedMs);
  update.bind(11, device).bind(12, os).bind(13, osVersion).bind(14, platform).bind(15, uid);
  update.bind(16, appVersion).bind(17, screenCount).bind(18, sid);
  return update.run();
}

// Fills the derived columns of sessions still marked derived = 0, at most 200 per round. Each
// session has its own transaction, so an interruption leaves finished ones done. A finished
// session drops out of the next round's select, and a round that finishes none ends the loop,
// which would otherwise read the same rows forever.
void SessionStore::deriveOlderSessions(Database& db) {
  for (;;) {
    struct Pending {
      std::string sid, vid;
      std::optional<std::string> createdAt;
    };
    std::vector<Pending> pending;
    Statement rows =
        db.prepare("SELECT sid, vid, created_at FROM sessions WHERE derived = 0 ORDER BY sid LIMIT 200");
    // The batch is read into memory first, because the work below updates the table this statement
    // reads.
    while (rows.step())
      pending.push_back({rows.text(0).value_or(""), rows.text(1).value_or(""), rows.text(2)});
    if (pending.empty()) return;
    size_t done = 0;
    for (const auto& session : pending) {
      Transaction transaction(db);
      std::optional<std::string> uid, appVersion;
      // The visitor's uid and app version serve as starting values for sessions that have none. In
      // refreshSession a uid from a stored segment then replaces this one, while the app version
      // set here stays.
      Statement visitor = db.prepare("SELECT uid, internal_props FROM visitors WHERE vid = ?");
      visitor.bind(1, session.vid);
      if (visitor.step()) {
        uid = visitor.text(0);
        auto props = visitor.text(1) ? parseInputJson(*visitor.text(1)) : std::nullopt;
        if (props && props->is_object() && props->contains("app_version_name") &&
            (*props)["app_version_name"].is_string())
          appVersion = (*props)["app_version_name"].get<std::string>();
      }
      // A missing or unreadable creation time becomes 0, so created_ms is always filled.
      // started_ms begins with the same value until refreshSession finds a segment's start.
      int64_t created = instantMs(session.createdAt).value_or(0);
      Statement base = db.prepare(
          "UPDATE sessions SET created_ms = ?, started_ms = ?, uid = COALESCE(uid, ?),"
          " app_version = COALESCE(app_version, ?) WHERE sid = ?");
      base.bind(1, created).bind(2, created).bind(3, uid).bind(4, appVersion).bind(5, session.sid).run();
      std::vector<std::string> rids;
      Statement recordings = db.prepare("SELECT rid FROM recordings WHERE sid = ? AND stored_at IS NOT NULL");
      recordings.bind(1, session.sid);
      while (recordings.step()) rids.push_back(recordings.text(0).value_or(""));
      // An id that fails the check is passed over and the rest of the session is still derived.
      for (const auto& rid : rids) {
        if (isSafeId(rid) && isSafeId(session.sid)) indexRecordingFacts(db, session.sid, rid);
      }
      std::vector<int64_t> numbers;
      Statement analytics = db.prepare("SELECT n FROM analytics WHERE sid = ?");
      analytics.bind(1, session.sid);
      while (analytics.step()) numbers.push_back(analytics.integer(0));
      for (int64_t n : numbers) {
        // A batch that cannot be read becomes a null document, for which batchFacts gives empty
        // facts: its row gets 0 rage clicks and its screens are cleared, and the session can still
        // finish.
        auto batch = isSafeId(session.sid) ? blobs_.readBatch(session.sid, n) : std::nullopt;
        BatchFacts facts = batchFacts(batch.value_or(json()));
        Statement update = db.prepare("UPDATE analytics SET rage_clicks = ? WHERE sid = ? AND n = ?");
        update.bind(1, facts.rageClicks).bind(2, session.sid).bind(3, n).run();
        indexScreens(db, session.sid, "analytics:" + std::to_string(n), facts.screens);
      }
      // The totals need the recording and batch facts written above, so refreshSession comes last.
      // The mark is set only if it succeeds, in the same transaction as the totals.
      Statement derived = db.prepare("UPDATE sessions SET derived = 1 WHERE sid = ?");
      if (refreshSession(db, session.sid) && derived.bind(1, session.sid).run() && transaction.commit())
        ++done;
    }
    if (done == 0) return;  // the index refuses: the next start tries again
  }
}

// The id becomes part of a path that is removed recursively, so it is checked first. Errors are
// not reported here; deleteSessionIf looks afterwards whether the directory is still there.
void SessionStore::removeSessionFiles(const std::string& sid) {
  if (!isSafeId(sid)) return;
  std::error_code ec;
  fs::remove_all(blobs_.sessionDir(sid), ec);
}

SessionStore::DeleteStatus SessionStore::deleteSession(const std::string& sid, std::string* error) {
  return deleteSessionIf(sid, std::nullopt, error);
}

// Deletes in two stages: the index rows go in one transaction that also leaves a tombstone, then
// the files, then the tombstone. With activeBefore set, a session active at or after that time is
// kept and reported as Unknown, just like one that does not exist.
SessionStore::DeleteStatus SessionStore::deleteSessionIf(const std::string& sid,
                                                         const std::optional<std::string>& activeBefore,
                                                         std::string* error) {
  if (!isSafeId(sid)) return DeleteStatus::Unknown;
  {
    auto db = index_.lease();
    Transaction transaction(*db);
    if (!transaction.open()) {
      if (error) *error = "index busy: " + db->lastError();
      return DeleteStatus::Failed;
    }
    // The session's row first, as every writer of the session takes it (no deadlock, and a writer
    // that comes after finds the session gone).
    Statement lock = db->prepare("UPDATE sessions SET updated_at = updated_at WHERE sid = ?");
    lock.bind(1, sid).run();
    // Read after the row is taken, so the activity time compared is the current one, not the one a
    // caller saw earlier.
    Statement exists = db->prepare(activeBefore ? "SELECT 1 FROM sessions WHERE sid = ? AND updated_at < ?"
                                                : "SELECT 1 FROM sessions WHERE sid = ?");
    exists.bind(1, sid);
    if (activeBefore) exists.bind(2, *activeBefore);
    if (!exists.step()) return DeleteStatus::Unknown;
    bool ok = true;
    // The session's own row goes last, after the rows that refer to it by sid. After a first
    // failure ok stays false and the remaining statements are not run.
    for (const char* sql :
         {"DELETE FROM session_screen_names WHERE sid = ?", "DELETE FROM session_screens WHERE sid = ?",
          "DELETE FROM analytics WHERE sid = ?", "DELETE FROM recordings WHERE sid = ?",
          "DELETE FROM sessions WHERE sid = ?"}) {
      Statement statement = db->prepare(sql);
      ok = ok && statement.bind(1, sid).run();
    }
    // Written in the same transaction as the deletes: once they commit, no session row is left to
    // tell that files may remain on disk, and this row does.
    Statement tombstone =
        db->prepare("INSERT INTO deleted_sessions(sid, deleted_at) VALUES(?, ?) ON CONFLICT DO NOTHING");
    ok = ok && tombstone.bind(1, sid).bind(2, nowIso8601()).run();
    if (!ok || !transaction.commit()) {
      if (error) *error = "cannot delete the session from the index: " + db->lastError();
      return DeleteStatus::Failed;
    }
  }
  // The files go without holding the index; a crash meanwhile is finished at the next start.
  removeSessionFiles(sid);
  std::error_code ec;
  // If the directory is still found, the tombstone stays as the record of files left to remove.
  // The answer is Deleted either way, since the session is already gone from the index.
  if (!fs::exists(blobs_.sessionDir(sid), ec)) {
    auto db = index_.lease();
    Statement done = db->prepare("DELETE FROM deleted_sessions WHERE sid = ?");
    done.bind(1, sid).run();
  }
  return DeleteStatus::Deleted;
}

// Takes the sessions idle longest first, at most limit per call, and returns how many were really
// deleted, which can be fewer than were selected. The cutoff is compared as text, which works
// because the fixed-width form puts "2026-01-09" before "2026-01-10".
size_t SessionStore::deleteSessionsBefore(std::chrono::system_clock::time_point cutoff, size_t limit) {
  std::string before = isoOf(cutoff);
  std::vector<std::string> sids;
  {
    // This lease ends with the block, before deleteSessionIf takes its own for each session.
    auto db = index_.lease();
    Statement old = db->prepare("SELECT sid FROM sessions WHERE updated_at < ? ORDER BY updated_at LIMIT ?");
    old.bind(1, before).bind(2, static_cast<int64_t>(limit));
    while (old.step()) sids.push_back(old.text(0).value_or(""));
  }
  size_t deleted = 0;
  // Each one checked again: a session that became active meanwhile stays.
  for (const auto& sid : sids) deleted += deleteSessionIf(sid, before, nullptr) == DeleteStatus::Deleted;
  return deleted;
}

}  // namespace vistrel::server
