/*
 * Keeps recorded sessions in two places that must agree: files under the data directory, handled
 * by blobs_, and a SQLite or Postgres index, reached through connections leased from index_. A
 * client is first registered as a visitor, then beginRecording grants it a session and recording
 * id, and storeUpload and storeAnalytics add content under those ids. Both store methods publish
 * files before they index them, so a crash in between leaves files that reconcile can index at the
 * next start. open therefore migrates the tables first and repairs the index before it returns.
 * sessionDetail, visitor and videoPath read the result back, starting from the index and going to
 * the files from there.
 */
#include "server/SessionStore.h"

#include "server/DurableFile.h"
#include "server/Ids.h"
#include "server/JsonInput.h"
#include "server/KeyMask.h"
#include "server/SessionFacts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

namespace vistrel::server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// sessionDetail uses the stem of each name as the key in its "documents" object, so
// "event_data.json" is served as "event_data". Renaming an entry changes both the file that is
// looked for and the response.
constexpr const char* kDocumentFiles[] = {"event_data.json", "session_data.json", "record_data.json"};

// Segments in the order they were recorded: a session continued in another launch counts its indexes
// from 0 again. Start times may carry any zone offset, so they are compared as instants; segments
// without one go last, by index.
bool recordedBefore(std::optional<double> aStart, std::optional<int64_t> aIndex, std::optional<double> bStart,
                    std::optional<int64_t> bIndex) {
  // Once presence is known to be equal, testing one side is enough to dereference both. Two
  // segments that tie on everything, or lack both values, compare false in either direction, which
  // is what a sort needs to treat them as equal and lets the stable sort in sessionDetail keep
  // their previous order.
  if (aStart.has_value() != bStart.has_value()) return aStart.has_value();
  if (aStart && *aStart != *bStart) return *aStart < *bStart;
  if (aIndex.has_value() != bIndex.has_value()) return aIndex.has_value();
  return aIndex && *aIndex < *bIndex;
}

// A file that cannot be read and a text that gives no JSON look the same to the caller. The
// callers in this class put an empty document in place of either, so one damaged file does not
// stop the indexing of the rest.
std::optional<json> readJsonFile(const fs::path& path) {
  auto text = durable::readFile(path);
  if (!text) return std::nullopt;
  return parseInputJson(*text);
}

// What clients sent, as it is served: keys masked, also in what an older server stored in clear.
std::optional<json> clientDocument(std::optional<json> document) {
  // The document is taken by value, so masking changes this copy and not the stored file. An
  // absent document passes through as absent.
  if (document) maskKeysIn(*document);
  return document;
}

// Older than any write in progress could be.
bool isStale(const fs::path& path) {
  // If the time cannot be read the answer is false, which keeps the entry. Something written 59
  // minutes ago stays, something written 61 minutes ago counts as stale.
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  return !ec && fs::file_time_type::clock::now() - written > std::chrono::hours(1);
}

// Accepts names made of digits plus ".json": "12.json" gives 12, while "a1.json" and "12.tmp" give
// nothing. The limit of 12 digits keeps the value at or below 999,999,999,999, so std::stoll
// cannot overflow and throw.
std::optional<int64_t> batchNumber(const fs::path& file) {
  if (file.extension() != ".json") return std::nullopt;
  std::string stem = file.stem().string();
  if (stem.empty() || stem.size() > 12 || !std::all_of(stem.begin(), stem.end(), ::isdigit))
    return std::nullopt;
  return std::stoll(stem);
}

// Absent text becomes an explicit JSON null, so the key is still present in the response.
json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

std::string nowIso8601() {
  return isoOf(std::chrono::system_clock::now());
}

bool SessionStore::open(const fs::path& dataDir, const std::string& database, size_t connections,
                        std::string* error) {
  // The order of the steps matters. The blob root has to be set before the sessions can be walked,
  // and the tables must be at the current version before deriveOlderSessions and reconcile use the
  // newer columns. Both run on the same leased connection, before open returns true.
  dir_ = dataDir;
  blobs_.setRoot(dataDir);
  if (!blobs_.prepare(error)) return false;
  // Without a database name the index is the file index.sqlite inside the data directory; a given
  // name is passed on unchanged.
  std::string where = database.empty() ? (dir_ / "index.sqlite").string() : database;
  if (!index_.open(where, connections, false, error)) return false;
  auto db = index_.lease();
  if (!migrate(*db, error)) return false;
  deriveOlderSessions(*db);
  reconcile(*db);
  return true;
}

bool SessionStore::openForReading(const fs::path& dataDir, const std::string& database, std::string* error) {
  // Opens an existing index with a single connection and skips what open does to the data: no
  // migration, no derivation, no reconciling. The tables are therefore used at whatever version
  // they have.
  dir_ = dataDir;
  blobs_.setRoot(dataDir);
  // Checked up front so that a wrong directory gives a clear message. A named database is not tied
  // to this file, so for it the check is left out and index_.open decides.
  if (database.empty() && !fs::exists(dir_ / "index.sqlite")) {
    if (error) *error = "no recording server data in " + dir_.string();
    return false;
  }
  return index_.open(database.empty() ? (dir_ / "index.sqlite").string() : database, 1, true, error);
}

namespace {

// The tables, one list of steps per backend. Step n moves the index from version n to n + 1.
// SQLite indexes made before versions existed are at 0 and already hold the first step's tables.
const std::vector<std::vector<const char*>>& schemaSteps(Dialect dialect) {
  // The stored version equals the number of steps already run, so an index at version 3 never runs
  // these three again: a change to the tables belongs in a new step at the end. Added NOT NULL
  // columns carry a default because existing rows need a value. The default 0 of derived marks
  // sessions from before that step, while beginRecording inserts 1. The WHERE on
  // recordings_by_segment leaves out granted recordings that are not stored yet, as well as
  // segments without an index or a start.
  static const std::vector<std::vector<const char*>> kSqlite = {
      {
          "CREATE TABLE IF NOT EXISTS visitors(vid TEXT PRIMARY KEY, uid TEXT, props TEXT,"
          " internal_props TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
          "CREATE TABLE IF NOT EXISTS sessions(sid TEXT PRIMARY KEY, vid TEXT NOT NULL, key_digest TEXT,"
          " key_mask TEXT, device_width REAL, device_height REAL, user_agent TEXT, created_at TEXT NOT NULL,"
          " updated_at TEXT NOT NULL)",
          "CREATE INDEX IF NOT EXISTS sessions_by_visitor ON sessions(vid)",
          "CREATE TABLE IF NOT EXISTS recordings(rid TEXT PRIMARY KEY, sid TEXT NOT NULL REFERENCES"
          " sessions(sid), created_at TEXT NOT NULL, stored_at TEXT, segment_index INTEGER, time_start TEXT,"
          " time_close TEXT, duration REAL, video_bytes INTEGER, total_bytes INTEGER, rendering_method TEXT,"
          " source_type TEXT, store_group TEXT)",
          "CREATE INDEX IF NOT EXISTS recordings_by_session ON recordings(sid)",
          // One stored copy per segment of a session, whatever recording id it arrived under.
          "CREATE UNIQUE INDEX IF NOT EXISTS recordings_by_segment ON recordings(sid, segment_index,"
          " time_start) WHERE stored_at IS NOT NULL AND segment_index IS NOT NULL AND time_start IS NOT NULL",
          "CREATE TABLE IF NOT EXISTS analytics(sid TEXT NOT NULL REFERENCES sessions(sid), n INTEGER NOT "
          "NULL,"
          " rid TEXT, vid TEXT, store_group TEXT, events INTEGER, bytes INTEGER, received_at TEXT NOT NULL,"
          " PRIMARY KEY(sid, n))",
      },
      // Visitors belong to a key like sessions do; older visitors take the key of their sessions.
      {
          "ALTER TABLE visitors ADD COLUMN key_digest TEXT",
          "UPDATE visitors SET key_digest = (SELECT s.key_digest FROM sessions s WHERE s.vid = visitors.vid"
          " AND s.key_digest IS NOT NULL ORDER BY s.created_at LIMIT 1)",
      },
      // What the session list filters and sorts on, kept per session (derived from the uploads as they
      // arrive; sessions of older indexes are derived from their files at start, see deriveOlderSessions).
      {
          "ALTER TABLE sessions ADD COLUMN uid TEXT",
          "ALTER TABLE sessions ADD COLUMN created_ms INTEGER",
          "ALTER TABLE sessions ADD COLUMN started_ms INTEGER",
          "ALTER TABLE sessions ADD COLUMN started_at TEXT",
          "ALTER TABLE sessions ADD COLUMN duration_ms REAL NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN recordings_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN segments INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN device TEXT",
          "ALTER TABLE sessions ADD COLUMN os TEXT",
          "ALTER TABLE sessions ADD COLUMN os_version TEXT",
          "ALTER TABLE sessions ADD COLUMN platform TEXT",
          "ALTER TABLE sessions ADD COLUMN app_version TEXT",
          "ALTER TABLE sessions ADD COLUMN rage_clicks INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN network_errors INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN analytics_batches INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN analytics_events INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN screens_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN derived INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN start_ms INTEGER",
          "ALTER TABLE recordings ADD COLUMN rage_clicks INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN network_errors INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN device TEXT",
          "ALTER TABLE recordings ADD COLUMN os TEXT",
          "ALTER TABLE recordings ADD COLUMN os_version TEXT",
          "ALTER TABLE recordings ADD COLUMN platform TEXT",
          "ALTER TABLE recordings ADD COLUMN uid TEXT",
          "ALTER TABLE recordings ADD COLUMN app_version TEXT",
          "ALTER TABLE analytics ADD COLUMN rage_clicks INTEGER NOT NULL DEFAULT 0",
          // Screens seen, per source (a recording's rid, or "analytics:<n>"), so a replaced upload
          // replaces its own.
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement on two lines
          "CREATE TABLE session_screens(sid TEXT NOT NULL REFERENCES sessions(sid), source TEXT NOT NULL,"
          " screen TEXT NOT NULL, PRIMARY KEY(sid, source, screen))",
          "CREATE INDEX session_screens_by_screen ON session_screens(screen, sid)",
          // The distinct screens of each session, which the list filters and counts on.
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement on two lines
          "CREATE TABLE session_screen_names(sid TEXT NOT NULL REFERENCES sessions(sid),"
          " screen TEXT NOT NULL, PRIMARY KEY(sid, screen))",
          "CREATE INDEX session_screen_names_by_screen ON session_screen_names(screen, sid)",
          // Deleted sessions whose files may still be on disk (a crash between the index and the files).
          "CREATE TABLE deleted_sessions(sid TEXT PRIMARY KEY, deleted_at TEXT NOT NULL)",
          "CREATE INDEX sessions_by_start ON sessions(started_ms)",
          "CREATE INDEX sessions_by_uid ON sessions(uid, started_ms)",
          "CREATE INDEX sessions_by_device ON sessions(device, started_ms)",
          "CREATE INDEX sessions_by_os ON sessions(os, started_ms)",
          "CREATE INDEX sessions_by_app_version ON sessions(app_version, started_ms)",
          "CREATE INDEX sessions_by_updated ON sessions(updated_at)",
          "CREATE INDEX sessions_with_rage ON sessions(started_ms) WHERE rage_clicks > 0",
          "CREATE INDEX sessions_with_network_errors ON sessions(started_ms) WHERE network_errors > 0",
          "CREATE INDEX sessions_underived ON sessions(derived) WHERE derived = 0",
      },
  };
  // Types differ from the SQLite list because INTEGER is 32 bits wide in Postgres: a time such as
  // 1,700,000,000,000 ms is far above its maximum of 2,147,483,647, hence BIGINT. REAL is single
  // precision there, hence DOUBLE PRECISION. The empty second step holds its place so that both
  // lists count the same versions; a step added to one list needs a counterpart in the other.
  static const std::vector<std::vector<const char*>> kPostgres = {
      {
          "CREATE TABLE IF NOT EXISTS visitors(vid TEXT PRIMARY KEY, uid TEXT, props TEXT,"
          " internal_props TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, key_digest TEXT)",
          "CREATE TABLE IF NOT EXISTS sessions(sid TEXT PRIMARY KEY, vid TEXT NOT NULL, key_digest TEXT,"
          " key_mask TEXT, device_width DOUBLE PRECISION, device_height DOUBLE PRECISION, user_agent TEXT,"
          " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
          "CREATE INDEX IF NOT EXISTS sessions_by_visitor ON sessions(vid)",
          "CREATE TABLE IF NOT EXISTS recordings(rid TEXT PRIMARY KEY, sid TEXT NOT NULL REFERENCES"
          " sessions(sid), created_at TEXT NOT NULL, stored_at TEXT, segment_index BIGINT, time_start TEXT,"
          " time_close TEXT, duration DOUBLE PRECISION, video_bytes BIGINT, total_bytes BIGINT,"
          " rendering_method TEXT, source_type TEXT, store_group TEXT)",
          "CREATE INDEX IF NOT EXISTS recordings_by_session ON recordings(sid)",
          "CREATE UNIQUE INDEX IF NOT EXISTS recordings_by_segment ON recordings(sid, segment_index,"
          " time_start) WHERE stored_at IS NOT NULL AND segment_index IS NOT NULL AND time_start IS NOT NULL",
          "CREATE TABLE IF NOT EXISTS analytics(sid TEXT NOT NULL REFERENCES sessions(sid),"
          " n BIGINT NOT NULL, rid TEXT, vid TEXT, store_group TEXT, events BIGINT, bytes BIGINT,"
          " received_at TEXT NOT NULL, PRIMARY KEY(sid, n))",
      },
      {},  // the visitors' key is part of the first step here
      {
          "ALTER TABLE sessions ADD COLUMN uid TEXT",
          "ALTER TABLE sessions ADD COLUMN created_ms BIGINT",
          "ALTER TABLE sessions ADD COLUMN started_ms BIGINT",
          "ALTER TABLE sessions ADD COLUMN started_at TEXT",
          "ALTER TABLE sessions ADD COLUMN duration_ms DOUBLE PRECISION NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN recordings_count BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN segments BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN bytes BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN device TEXT",
          "ALTER TABLE sessions ADD COLUMN os TEXT",
          "ALTER TABLE sessions ADD COLUMN os_version TEXT",
          "ALTER TABLE sessions ADD COLUMN platform TEXT",
          "ALTER TABLE sessions ADD COLUMN app_version TEXT",
          "ALTER TABLE sessions ADD COLUMN rage_clicks BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN network_errors BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN analytics_batches BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN analytics_events BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN screens_count BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE sessions ADD COLUMN derived BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN start_ms BIGINT",
          "ALTER TABLE recordings ADD COLUMN rage_clicks BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN network_errors BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE recordings ADD COLUMN device TEXT",
          "ALTER TABLE recordings ADD COLUMN os TEXT",
          "ALTER TABLE recordings ADD COLUMN os_version TEXT",
          "ALTER TABLE recordings ADD COLUMN platform TEXT",
          "ALTER TABLE recordings ADD COLUMN uid TEXT",
          "ALTER TABLE recordings ADD COLUMN app_version TEXT",
          "ALTER TABLE analytics ADD COLUMN rage_clicks BIGINT NOT NULL DEFAULT 0",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement on two lines
          "CREATE TABLE session_screens(sid TEXT NOT NULL REFERENCES sessions(sid), source TEXT NOT NULL,"
          " screen TEXT NOT NULL, PRIMARY KEY(sid, source, screen))",
          "CREATE INDEX session_screens_by_screen ON session_screens(screen, sid)",
          // The distinct screens of each session, which the list filters and counts on.
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement on two lines
          "CREATE TABLE session_screen_names(sid TEXT NOT NULL REFERENCES sessions(sid),"
          " screen TEXT NOT NULL, PRIMARY KEY(sid, screen))",
          "CREATE INDEX session_screen_names_by_screen ON session_screen_names(screen, sid)",
          "CREATE TABLE deleted_sessions(sid TEXT PRIMARY KEY, deleted_at TEXT NOT NULL)",
          "CREATE INDEX sessions_by_start ON sessions(started_ms)",
          "CREATE INDEX sessions_by_uid ON sessions(uid, started_ms)",
          "CREATE INDEX sessions_by_device ON sessions(device, started_ms)",
          "CREATE INDEX sessions_by_os ON sessions(os, started_ms)",
          "CREATE INDEX sessions_by_app_version ON sessions(app_version, started_ms)",
          "CREATE INDEX sessions_by_updated ON sessions(updated_at)",
          "CREATE INDEX sessions_with_rage ON sessions(started_ms) WHERE rage_clicks > 0",
          "CREATE INDEX sessions_with_network_errors ON sessions(started_ms) WHERE network_errors > 0",
          "CREATE INDEX sessions_underived ON sessions(derived) WHERE derived = 0",
      },
  };
  return dialect == Dialect::Postgres ? kPostgres : kSqlite;
}

}  // namespace

// Runs the missing steps and writes the new version in one transaction, so tables and version
// change together. The early returns leave without a commit. The migration lock is taken before
// the version is read; otherwise two servers starting together could both see the old version and
// run the same steps.
bool SessionStore::migrate(Database& db, std::string* error) {
  const auto& steps = schemaSteps(db.dialect());
  Transaction transaction(db);
  bool ok = transaction.open() && db.lockForMigration();
  // A transaction that did not open, a lock not obtained and an unreadable version all end up as
  // an empty value, so one error path serves the three.
  auto current = ok ? db.schemaVersion() : std::nullopt;
  if (!current) {
    if (error) *error = "cannot read the index version: " + db.lastError();
    return false;
  }
  // With three steps, an index at version 4 was made by a server that knows more tables or columns
  // than this one, and it is refused before anything is changed. Version 3 passes and runs no
  // step.
  if (*current > static_cast<int64_t>(steps.size())) {
    if (error) *error = "the index is of a newer server (version " + std::to_string(*current) + ")";
    return false;
  }
  // An index at version 1 runs steps[1] and steps[2] and ends at 3. The index of a step is the
  // version it starts from, which is why the message names step + 1.
  for (size_t step = static_cast<size_t>(*current); step < steps.size(); ++step) {
    // After the first failure the remaining statements are skipped, so lastError still describes
    // the one that failed.
    for (const char* sql : steps[step]) ok = ok && db.run(sql);
    if (!ok) {
      if (error)
        *error = "cannot bring the index to version " + std::to_string(step + 1) + ": " + db.lastError();
      return false;
    }
  }
  ok = ok && db.setSchemaVersion(static_cast<int64_t>(steps.size()));
  if (!ok || !transaction.commit()) {
    if (error) *error = "cannot migrate the index: " + db.lastError();
    return false;
  }
  return true;
}

void SessionStore::reconcile(Database& database) {
  // Walks the session directories and brings the index in line with them: it finishes interrupted
  // deletions and directory replacements, clears staging entries, and adds rows for batches and
  // recordings that are on disk but not indexed. Rows already present are left alone, so running
  // it again on an unchanged directory adds nothing.
  Database* db = &database;
  // With Postgres several servers may work on the same data at once, so a staging entry found here
  // can belong to a live write of another one. With SQLite such entries are taken as leftovers
  // whatever their age.
  const bool shared = db->dialect() == Dialect::Postgres;
  std::error_code ec;
  // Passing ec makes a directory that cannot be opened an empty loop instead of an exception, so
  // the start goes on.
  for (const auto& sessionEntry : fs::directory_iterator(blobs_.sessionsRoot(), ec)) {
    std::string sid = sessionEntry.path().filename().string();
    // The name becomes a session id and part of paths, so a name that is no valid id is passed
    // over, as are plain files.
    if (!isSafeId(sid) || !sessionEntry.is_directory()) continue;
    Statement known = db->prepare("SELECT 1 FROM sessions WHERE sid = ?");
    known.bind(1, sid);
    if (!known.step()) {
      // A session is always indexed before anything is written for it; one deleted from the index
      // whose files were not all removed yet (a crash) is finished now.
      Statement deleted = db->prepare("SELECT 1 FROM deleted_sessions WHERE sid = ?");
      deleted.bind(1, sid);
      // The files go only if the deletion was noted. A directory that is in neither table is left
      // untouched, since nothing tells that it was meant to be removed.
      if (deleted.step()) removeSessionFiles(sid);
      continue;
    }
    bool changed = false;
    // The paths are collected before any recovery, because recovery may change the directory and
    // an iterator gives no promise about entries that come or go while it runs.
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(sessionEntry.path(), ec)) names.push_back(entry.path());
    for (const auto& path : names) {
      std::string file = path.filename().string();
      // The suffix ".replaced" has 9 characters, so "abc.replaced" leads to the recovery of "abc".
      // Requiring more than 9 excludes a bare ".replaced", which would leave an empty name.
      if (file.size() > 9 && file.ends_with(".replaced"))
        durable::recoverDirectory(path.parent_path() / file.substr(0, file.size() - 9));
    }
    // This second walk starts after the recovery, so it sees the directories in their recovered
    // state.
    for (const auto& entry : fs::directory_iterator(sessionEntry.path(), ec)) {
      std::string name = entry.path().filename().string();
      if (!name.empty() && name[0] == '.') {
        // Staging left behind by a crash; never acknowledged. Beside other running servers, only
        // what is too old to be one of theirs.
        if (!shared || isStale(entry.path())) fs::remove_all(entry.path(), ec);
        continue;
      }
      if (name == "analytics") {
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
          std::string fileName = file.path().filename().string();
          if (!fileName.empty() && fileName[0] == '.') {
            if (!shared || isStale(file.path())) fs::remove(file.path(), ec);
            continue;
          }
          auto n = batchNumber(file.path());
          if (!n) continue;
          Statement indexed = db->prepare("SELECT 1 FROM analytics WHERE sid = ? AND n = ?");
          indexed.bind(1, sid).bind(2, *n);
          // A batch that has its row keeps it, with the ids and the time of arrival that
          // storeAnalytics wrote.
          if (indexed.step()) continue;
          Statement insert = db->prepare(
              "INSERT INTO analytics(sid, n, events, bytes, received_at, rage_clicks) VALUES(?, ?, ?, ?, ?, "
              "?)"
              " ON CONFLICT DO NOTHING");
          auto batch = readJsonFile(file.path());
          // A file that is not a JSON array still gets a row, with 0 events. Its number is thereby
          // known to the index, and the next start does not read it again.
          int64_t events = batch && batch->is_array() ? static_cast<int64_t>(batch->size()) : 0;
          BatchFacts facts = batchFacts(batch.value_or(json()));
          insert.bind(1, sid).bind(2, *n).bind(3, events).bind(4, static_cast<int64_t>(file.file_size(ec)));
          // The time of arrival is not known from the file, so the time of indexing takes its
          // place. The recording id, visitor id and store group are not in the insert and stay
          // null.
          insert.bind(5, nowIso8601()).bind(6, facts.rageClicks).run();
          // The source has the same form as in storeAnalytics, so the screens of a batch are filed
          // under one name however the batch was indexed.
          indexScreens(*db, sid, "analytics:" + std::to_string(*n), facts.screens);
          changed = true;
        }
        continue;
      }
      // A directory without video.mp4 is not treated as a recording and gets no row.
      if (!isSafeId(name) || !fs::exists(entry.path() / "video.mp4", ec)) continue;
      // Asking for stored_at also catches recordings that were granted but whose upload was never
      // indexed: their row exists, yet it must still be filled from the files.
      Statement stored =
          db->prepare("SELECT 1 FROM recordings WHERE rid = ? AND sid = ? AND stored_at IS NOT NULL");
      stored.bind(1, name).bind(2, sid);
      if (!stored.step()) {
        indexStoredRecording(*db, sid, name);
        changed = true;
      }
    }
    // The session's own columns are refreshed once, after all its batches and recordings are in,
    // and not at all if nothing was added.
    if (changed) refreshSession(*db, sid);
  }
}

// Indexes a recording directory that is on disk, from its own files.
void SessionStore::indexStoredRecording(Database& database, const std::string& sid, const std::string& rid) {
  // Makes sure the row exists, then fills it as an upload would, and last adds the list columns
  // through indexRecordingFacts. Refreshing the session is left to the caller; reconcile does it
  // once per session.
  Database* db = &database;
  fs::path dir = blobs_.recordingDir(sid, rid);
  std::error_code ec;
  // A missing or unreadable document becomes an empty object, so its fields are stored as null and
  // the recording is still indexed.
  auto record = readJsonFile(dir / "record_data.json").value_or(json::object());
  auto query = readJsonFile(dir / "query.json").value_or(json::object());
  std::optional<int64_t> index;
  // The type is checked because the document came from a client: 3 is taken, "3" and 3.5 leave the
  // index null. A row with a null index lies outside the unique segment constraint and cannot
  // collide with another copy.
  if (record.contains("index") && record["index"].is_number_integer()) index = record["index"].get<int64_t>();
  // The type checks come before the conversion, since get would throw on a value that is not a
  // string.
  auto text = [&](const json& object, const char* key) -> std::optional<std::string> {
    if (object.is_object() && object.contains(key) && object[key].is_string())
      return object[key].get<std::string>();
    return std::nullopt;
  };
  int64_t total = 0;
  // Adds up the files in the directory, so the total includes the video and query.json and not
  // just the three documents.
  for (const auto& file : fs::directory_iterator(dir, ec)) total += static_cast<int64_t>(file.file_size(ec));
  // The row from beginRecording is normally there already and then stays as it is; the insert
  // covers a directory whose row is missing. The update below needs a row to work on either way.
  Statement insert =
      db->prepare("INSERT INTO recordings(rid, sid, created_at) VALUES(?, ?, ?) ON CONFLICT DO NOTHING");
  insert.bind(1, rid).bind(2, sid).bind(3, nowIso8601()).run();
  Statement update = db->prepare(
      "UPDATE recordings SET stored_at = ?, segment_index = ?, time_start = ?, time_close = ?, video_bytes = "
      "?,"
      " total_bytes = ?, rendering_method = ?, source_type = ?, store_group = ? WHERE rid = ? AND sid = ?");
  update.bind(1, nowIso8601())
      .bind(2, index)
      .bind(3, text(record, "timeStart"))
      .bind(4, text(record, "timeClose"));
  update.bind(5, static_cast<int64_t>(fs::file_size(dir / "video.mp4", ec))).bind(6, total);
  update.bind(7, text(record, "renderingMethod"))
      .bind(8, text(record, "sourceType"))
      .bind(9, text(query, "group"));
  // The update sets stored_at, which brings the row under the unique segment constraint, so this
  // is where a second copy shows. After any other failure the directory stays, and as the row is
  // still not stored, a later start tries again.
  if (!update.bind(10, rid).bind(11, sid).run()) {
    // A copy never acknowledged, of a segment stored under another rid since: it goes.
    if (db->lastFailureWasUnique()) fs::remove_all(dir, ec);
    return;
  }
  indexRecordingFacts(*db, sid, rid);
}

// The list columns of a stored recording, from its documents on disk.
void SessionStore::indexRecordingFacts(Database& db, const std::string& sid, const std::string& rid) {
  // Works from the files alone, so it can be run again for a recording that is already stored. It
  // sets the derived columns and leaves stored_at, the segment data and the sizes as they are. A
  // document that is missing is passed on as JSON null.
  fs::path dir = blobs_.recordingDir(sid, rid);
  json eventDoc = readJsonFile(dir / "event_data.json").value_or(json());
  json sessionDoc = readJsonFile(dir / "session_data.json").value_or(json());
  json recordDoc = readJsonFile(dir / "record_data.json").value_or(json());
  RecordingFacts facts = recordingFacts(&eventDoc, &sessionDoc, &recordDoc);
  Statement update = db.prepare(
      "UPDATE recordings SET start_ms = ?, rage_clicks = ?, network_errors = ?, device = ?, os = ?,"
      " os_version = ?, platform = ?, uid = ?, app_version = ? WHERE rid = ? AND sid = ?");
  update.bind(1, facts.startMs).bind(2, facts.rageClicks).bind(3, facts.networkErrors).bind(4, facts.device);
  update.bind(5, facts.os).bind(6, facts.osVersion).bind(7, facts.platform).bind(8, facts.uid);
  update.bind(9, facts.appVersion).bind(10, rid).bind(11, sid).run();
  // The recording id is the source here, so indexing the same recording again concerns its own
  // screens and not those of other recordings or batches.
  indexScreens(db, sid, rid, facts.screens);
}

// Gives three different answers: nothing when the visitor is unknown, an empty string when the
// visitor exists without a key, and otherwise the digest. Callers rely on the difference, because
// a visitor without a key may be taken over by the first key that uses it.
std::optional<std::string> SessionStore::visitorKey(Database& database, const std::string& vid) {
  Database* db = &database;
  Statement row = db->prepare("SELECT key_digest FROM visitors WHERE vid = ?");
  row.bind(1, vid);
  if (!row.step()) return std::nullopt;
  return row.text(0).value_or("");
}

std::optional<std::string> SessionStore::recordVisitor(const std::optional<std::string>& requestedVid,
                                                       const std::string& keyDigest, bool orNew,
                                                       const json* uid, const json* props,
                                                       const json* internalProps) {
  // Finds or creates the visitor for this key, then stores whichever of uid and the two property
  // sets were given. A vid that belongs to another key yields nothing, or a new visitor if orNew
  // is set. The caller has to go on with the returned vid, which can differ from the requested
  // one.
  auto db = index_.lease();
  // A missing id and one that is not valid are treated alike: the visitor gets a new id and no
  // error is raised.
  std::string vid = requestedVid && isSafeId(*requestedVid) ? *requestedVid : newId();
  std::string now = nowIso8601();
  Transaction transaction(*db);
  auto owner = visitorKey(*db, vid);
  // An empty owner passes this test on purpose; the conditional update below then gives the
  // visitor this key.
  if (owner && !owner->empty() && *owner != keyDigest) {
    if (!orNew) return std::nullopt;
    vid = newId();
  }
  Statement insert = db->prepare(
      "INSERT INTO visitors(vid, key_digest, created_at, updated_at) VALUES(?, ?, ?, ?) ON CONFLICT DO "
      "NOTHING");
  // For a visitor that exists already this does nothing, and the update that follows refreshes the
  // time. For a new one the insert sets the key at once.
  insert.bind(1, vid).bind(2, keyDigest).bind(3, now).bind(4, now).run();
  // Conditional, so that of two servers adopting one vid at once for different keys one wins.
  Statement touch = db->prepare(
      "UPDATE visitors SET updated_at = ?, key_digest = ? WHERE vid = ? AND (key_digest IS NULL OR "
      "key_digest = ?)");
  touch.bind(1, now).bind(2, keyDigest).bind(3, vid).bind(4, keyDigest).run();
  // Reads the key back to learn who won. If another server gave the visitor a different key after
  // the first look, the update matched no row and the digest differs here, so the choice between
  // failing and a new id is made a second time.
  if (visitorKey(*db, vid) != keyDigest) {
    if (!orNew) return std::nullopt;
    vid = newId();
    Statement fresh = db->prepare(
        "INSERT INTO visitors(vid, key_digest, created_at, updated_at) VALUES(?, ?, ?, ?) ON CONFLICT DO "
        "NOTHING");
    fresh.bind(1, vid).bind(2, keyDigest).bind(3, now).bind(4, now).run();
  }
  // A null pointer means that no uid was sent and the column stays. A value that is not a string,
  // such as JSON null, clears it.
  if (uid) {
    Statement update = db->prepare("UPDATE visitors SET uid = ? WHERE vid = ?");
    if (uid->is_string()) {
      update.bind(1, uid->get<std::string>());
    } else {
      update.bindNull(1);
    }
    update.bind(2, vid).run();
    // The visitor's sessions recorded before it was identified belong to that user too.
    if (uid->is_string() && !uid->get<std::string>().empty()) {
      // Sessions that already carry a user keep it: if a visitor was "u1" and is now "u2", older
      // sessions stay with "u1" and those without a user become "u2". An empty uid is saved on the
      // visitor but not spread to sessions.
      Statement sessions = db->prepare("UPDATE sessions SET uid = ? WHERE vid = ? AND uid IS NULL");
      sessions.bind(1, uid->get<std::string>()).bind(2, vid).run();
    }
  }
  if (props) {
    Statement update = db->prepare("UPDATE visitors SET props = ? WHERE vid = ?");
    // The new properties replace the stored ones as a whole; nothing is merged, so a key left out
    // of this object is gone afterwards.
    update.bind(1, props->dump()).bind(2, vid).run();
  }
  if (internalProps) {
    Statement update = db->prepare("UPDATE visitors SET internal_props = ? WHERE vid = ?");
    update.bind(1, internalProps->dump()).bind(2, vid).run();
  }
  transaction.commit();
  return vid;
}

// Tells whether beginRecording would continue this session, by the same match of session, visitor
// and key, but without changing anything. A session of another visitor or key gives the same
// answer as one that does not exist.
bool SessionStore::continues(const std::string& sid, const std::string& vid, const std::string& keyDigest) {
  if (!isSafeId(sid) || !isSafeId(vid)) return false;
  auto db = index_.lease();
  Statement find = db->prepare("SELECT 1 FROM sessions WHERE sid = ? AND vid = ? AND key_digest = ?");
  find.bind(1, sid).bind(2, vid).bind(3, keyDigest);
  return find.step();
}

RecordingGrant SessionStore::beginRecording(const std::string& vid, const std::string& keyDigest,
                                            const std::string& keyMask,
                                            const std::optional<std::string>& requestedSid,
                                            double deviceWidth, double deviceHeight,
                                            const std::optional<std::string>& userAgent) {
  // Writes the visitor, the session and the recording in one transaction and creates the session
  // directory after the commit. grant.ok is set at the very end, so an early return always carries
  // an error; the ids may be filled in even then and mean nothing without ok.
  auto db = index_.lease();
  RecordingGrant grant;
  std::string now = nowIso8601();
  Transaction transaction(*db);
  if (!transaction.open()) {
    grant.error = "index busy: " + db->lastError();
    return grant;
  }
  auto owner = visitorKey(*db, vid);
  // A visitor of another key is reported as unknown, through its own flag, so the caller can tell
  // this case from a failing index.
  if (owner && !owner->empty() && *owner != keyDigest) {
    grant.unknownVisitor = true;
    grant.error = "unknown visitor";
    return grant;
  }
  Statement visitor = db->prepare(
      "INSERT INTO visitors(vid, key_digest, created_at, updated_at) VALUES(?, ?, ?, ?) ON CONFLICT DO "
      "NOTHING");
  // From here on ok gathers the results. Once it is false the later writes are skipped, and the
  // check before the commit turns that into one error.
  bool ok = visitor.bind(1, vid).bind(2, keyDigest).bind(3, now).bind(4, now).run();
  // The visitor was there without a key, so the insert above changed nothing and the key has to be
  // set separately.
  if (owner && owner->empty()) {
    Statement claim = db->prepare("UPDATE visitors SET key_digest = ? WHERE vid = ?");
    ok = ok && claim.bind(1, keyDigest).bind(2, vid).run();
  }

  // A requested session is continued if it belongs to this visitor and this key. Otherwise no
  // error is raised: a new session is started, and grant.continued stays unset to tell the caller.
  if (requestedSid && isSafeId(*requestedSid)) {
    Statement find = db->prepare("SELECT 1 FROM sessions WHERE sid = ? AND vid = ? AND key_digest = ?");
    find.bind(1, *requestedSid).bind(2, vid).bind(3, keyDigest);
    if (find.step()) {
      grant.sid = *requestedSid;
      grant.continued = true;
    }
  }
  if (!grant.continued) {
    grant.sid = newId();
    // The user and the app version as the visitor's last check told them; uploads may refine both.
    std::optional<std::string> uid, appVersion;
    Statement known = db->prepare("SELECT uid, internal_props FROM visitors WHERE vid = ?");
    known.bind(1, vid);
    if (known.step()) {
      uid = known.text(0);
      // The properties are stored as text and came from a client, so they are parsed and checked
      // for type before use. Anything unexpected leaves the version unset.
      auto props = known.text(1) ? parseInputJson(*known.text(1)) : std::nullopt;
      if (props && props->is_object() && props->contains("app_version_name") &&
          (*props)["app_version_name"].is_string())
        appVersion = (*props)["app_version_name"].get<std::string>();
    }
    // The user agent is the second choice, used when the visitor's properties name no version.
    if (!appVersion && userAgent) appVersion = appVersionFromUserAgent(*userAgent);
    // Taken from the text in now, so created_at and created_ms describe the same moment.
    // started_ms begins with the same value, which gives a session without uploads a place in the
    // list sorted by start.
    int64_t nowMs = instantMs(now).value_or(0);
    // The two constants at the end are recordings_count, 1 for the recording inserted below, and
    // derived, also 1 because this session has its list columns from the beginning and needs no
    // derivation at the next start.
    Statement insert = db->prepare(
        "INSERT INTO sessions(sid, vid, key_digest, key_mask, device_width, device_height, user_agent,"
        " created_at, updated_at, uid, created_ms, started_ms, app_version, recordings_count, derived)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)");
    insert.bind(1, grant.sid).bind(2, vid).bind(3, keyDigest).bind(4, keyMask).bind(5, deviceWidth);
    insert.bind(6, deviceHeight).bind(7, userAgent).bind(8, now).bind(9, now);
    insert.bind(10, uid).bind(11, nowMs).bind(12, nowMs).bind(13, appVersion);
    ok = ok && insert.run();
  } else {
    // The count goes up when a recording is granted, whether or not its upload ever arrives.
    Statement touch = db->prepare(
        "UPDATE sessions SET updated_at = ?, recordings_count = recordings_count + 1 WHERE sid = ?");
    ok = ok && touch.bind(1, now).bind(2, grant.sid).run();
  }
  // Comes after the session because the recording refers to it. stored_at stays null until
  // storeUpload fills it, and that null is how the rest of the class recognises a recording
  // without content.
  grant.rid = newId();
  Statement recording = db->prepare("INSERT INTO recordings(rid, sid, created_at) VALUES(?, ?, ?)");
  ok = ok && recording.bind(1, grant.rid).bind(2, grant.sid).bind(3, now).run();
  if (!ok || !transaction.commit()) {
    grant.error = "cannot index recording: " + db->lastError();
    return grant;
  }
  std::string error;
  // Done after the commit, so that a directory does not exist before its session is indexed;
  // reconcile depends on this order. If it fails, the rows remain although the grant is refused.
  if (!blobs_.ensureSession(grant.sid, &error)) {
    grant.error = error;
    return grant;
  }
  grant.ok = true;
  return grant;
}

StoreResult SessionStore::storeAnalytics(const std::string& sid, const std::string& keyDigest,
                                         const std::optional<std::string>& rid,
                                         const std::optional<std::string>& vid,
                                         const std::optional<std::string>& storeGroup,
                                         const std::string& body, int64_t eventCount) {
  // Checks the session, publishes the batch as a file, then indexes it in a transaction that also
  // refreshes the session. The body is stored even if it does not parse; it then simply yields no
  // facts of its own.
  auto db = index_.lease();
  StoreResult result;
  result.sid = sid;
  result.rid = rid.value_or("");
  Statement known = db->prepare("SELECT 1 FROM sessions WHERE sid = ? AND key_digest = ?");
  known.bind(1, sid).bind(2, keyDigest);
  // A session of another key is answered like one that does not exist. The id is also checked for
  // its form, since it becomes part of a path.
  if (!isSafeId(sid) || !known.step()) {
    result.status = StoreStatus::UnknownSession;
    return result;
  }
  // The next number follows both the index and the disk (see BlobStore::publishBatch).
  int64_t from = 1;
  Statement last = db->prepare("SELECT MAX(n) FROM analytics WHERE sid = ?");
  last.bind(1, sid);
  // MAX over no rows is null, which gives 0 + 1 = 1 for the first batch; after batch 7 the search
  // starts at 8. publishBatch returns the number it really used, and the row must carry that one
  // to find the file again.
  if (last.step()) from = last.optionalInteger(0).value_or(0) + 1;
  auto published = blobs_.publishBatch(sid, from, body, &result.error);
  if (!published) return result;
  int64_t next = *published;
  // Parsed before the transaction begins, so a large body does not lengthen the time the session's
  // row is held.
  BatchFacts facts = batchFacts(parseInputJson(body).value_or(json()));
  Transaction transaction(*db);
  // The session's row first: a deletion running meanwhile is either done (the session is gone) or
  // waits for this batch and removes it too.
  Statement touch = db->prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
  touch.bind(1, nowIso8601()).bind(2, sid).run();
  Statement still = db->prepare("SELECT 1 FROM sessions WHERE sid = ?");
  still.bind(1, sid);
  // The session was deleted after the check at the top. The transaction is ended first, then the
  // directory is removed with the batch just published, and the client hears that the session is
  // unknown.
  if (!still.step()) {
    transaction.commit();
    removeSessionFiles(sid);
    result.status = StoreStatus::UnknownSession;
    return result;
  }
  Statement insert = db->prepare(
      "INSERT INTO analytics(sid, n, rid, vid, store_group, events, bytes, received_at, rage_clicks)"
      " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The event count is the caller's and is not counted again here, while the byte count is the
  // length of the body as received.
  insert.bind(1, sid).bind(2, next).bind(3, rid).bind(4, vid).bind(5, storeGroup).bind(6, eventCount);
  insert.bind(7, static_cast<int64_t>(body.size())).bind(8, nowIso8601()).bind(9, facts.rageClicks);
  // Returning here leaves the batch file in place without a row, which is the state that reconcile
  // repairs at the next start.
  if (!insert.run()) {
    result.error = "cannot index analytics batch: " + db->lastError();
    return result;
  }
  indexScreens(*db, sid, "analytics:" + std::to_string(next), facts.screens);
  // The refresh is part of the transaction, so readers see the new batch and the session's new
  // totals together or not at all.
  if (!refreshSession(*db, sid) || !transaction.commit()) {
    result.error = "cannot index analytics batch: " + db->lastError();
    return result;
  }
  result.status = StoreStatus::Stored;
  result.batch = next;
  return result;
}

StoreResult SessionStore::storeUpload(const SegmentUpload& upload) {
  // Works in three stages: check the recording under a first lease, write the files without one,
  // then fill in the row under a second lease. Whatever was checked in the first stage can have
  // changed by the third, so deletion and duplicates are both looked at again there.
  StoreResult result;
  result.rid = upload.rid;
  // A copy of the segment stored under another rid, by this process or another one.
  auto storedCopy = [&](Database& db) -> std::optional<std::string> {
    // Without an index or a start time the segment cannot be identified, so it is never called a
    // duplicate, in line with the WHERE of the unique index. The own rid is excluded in the query,
    // which makes a repeated upload under the same rid a replacement.
    if (!upload.index || !upload.timeStart) return std::nullopt;
    Statement same = db.prepare(
        "SELECT rid FROM recordings WHERE sid = ? AND segment_index = ? AND time_start = ?"
        " AND stored_at IS NOT NULL AND rid <> ?");
    same.bind(1, result.sid).bind(2, *upload.index).bind(3, *upload.timeStart).bind(4, upload.rid);
    if (!same.step()) return std::nullopt;
    return same.text(0);
  };
  bool storedBefore = false;
  {
    // The lease lives in this block and is given back at its end, before the files are written.
    auto db = index_.lease();
    Statement owner = db->prepare(
        "SELECT r.sid, s.key_digest, r.stored_at FROM recordings r JOIN sessions s ON s.sid = r.sid"
        " WHERE r.rid = ?");
    owner.bind(1, upload.rid);
    // The key is compared when the upload brings one; without it the recording id alone is enough.
    // A recording without a matching key is reported as unknown.
    if (!isSafeId(upload.rid) || !owner.step() || (upload.keyDigest && owner.text(1) != upload.keyDigest)) {
      result.status = StoreStatus::UnknownRecording;
      return result;
    }
    result.sid = owner.text(0).value_or("");
    storedBefore = owner.text(2).has_value();
    if (!isSafeId(result.sid)) return result;
    // The session comes from the index. What the client claims is compared with it but never used
    // in its place.
    if (upload.claimedSid && *upload.claimedSid != result.sid) {
      result.status = StoreStatus::SessionMismatch;
      return result;
    }
    // The result names the rid of the copy that is already stored, so the caller learns where the
    // segment is. Nothing has been written at this point.
    if (auto copy = storedCopy(*db)) {
      result.status = StoreStatus::Duplicate;
      result.rid = *copy;
      return result;
    }
  }

  // The files are written without holding the index, so uploads write in parallel; a copy stored
  // meanwhile is caught by the index's constraint below.
  int64_t total = 0;
  RecordingFiles files{upload.eventData, upload.sessionData, upload.recordData, upload.video,
                       upload.query.dump()};
  // total comes back as the size of what was written and is bound as total_bytes below.
  if (!blobs_.publishRecording(result.sid, upload.rid, files, total, &result.error)) {
    // Its directory may have gone with a deletion of the session meanwhile: nothing is left of it.
    auto db = index_.lease();
    Statement session = db->prepare("SELECT 1 FROM sessions WHERE sid = ?");
    session.bind(1, result.sid);
    // A query that failed also returns no row. Without the test of failed, a database error would
    // be taken for a deleted session and the files of a living one would be removed.
    if (!session.step() && !session.failed()) {
      removeSessionFiles(result.sid);
      result.status = StoreStatus::UnknownRecording;
    }
    return result;
  }

  auto parsed = [](const std::optional<std::string>& text) {
    return text ? parseInputJson(*text).value_or(json()) : json();
  };
  // The facts come from the uploaded texts and not from the files just written. A document that is
  // absent or does not parse counts as JSON null.
  json eventDoc = parsed(upload.eventData), sessionDoc = parsed(upload.sessionData),
       recordDoc = parsed(upload.recordData);
  RecordingFacts facts = recordingFacts(&eventDoc, &sessionDoc, &recordDoc);

  auto db = index_.lease();
  std::string now = nowIso8601();
  Transaction transaction(*db);
  // The session's row first (see storeAnalytics): a session deleted while this upload was written
  // stays deleted, and the files just written go.
  Statement touch = db->prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
  touch.bind(1, now).bind(2, result.sid).run();
  Statement still = db->prepare("SELECT 1 FROM recordings WHERE rid = ? AND sid = ?");
  still.bind(1, upload.rid).bind(2, result.sid);
  // No row means that the recording was deleted while its files were being written. Those files go
  // first, and if the whole session is gone, what is left of its directory goes too.
  if (!still.step()) {
    transaction.commit();
    blobs_.removeRecording(result.sid, upload.rid);
    Statement session = db->prepare("SELECT 1 FROM sessions WHERE sid = ?");
    session.bind(1, result.sid);
    if (!session.step()) removeSessionFiles(result.sid);
    result.status = StoreStatus::UnknownRecording;
    return result;
  }
  Statement update = db->prepare(
      "UPDATE recordings SET stored_at = ?, segment_index = ?, time_start = ?, time_close = ?, duration = ?,"
      " video_bytes = ?, total_bytes = ?, rendering_method = ?, source_type = ?, store_group = ?, start_ms = "
      "?,"
      " rage_clicks = ?, network_errors = ?, device = ?, os = ?, os_version = ?, platform = ?, uid = ?,"
      " app_version = ? WHERE rid = ?");
  // The bind numbers follow the question marks of the statement: 1 to 19 are the columns in order
  // and 20 is the rid. A new column shifts the numbers after it.
  update.bind(1, now).bind(2, upload.index).bind(3, upload.timeStart).bind(4, upload.timeClose);
  update.bind(5, upload.duration).bind(6, static_cast<int64_t>(upload.video.size())).bind(7, total);
  update.bind(8, upload.renderingMethod).bind(9, upload.sourceType).bind(10, upload.storeGroup);
  update.bind(11, facts.startMs).bind(12, facts.rageClicks).bind(13, facts.networkErrors);
  update.bind(14, facts.device).bind(15, facts.os).bind(16, facts.osVersion).bind(17, facts.platform);
  update.bind(18, facts.uid).bind(19, facts.appVersion).bind(20, upload.rid);
  if (!update.run()) {
    if (db->lastFailureWasUnique()) {
      // The same segment was stored meanwhile under another rid: the constraint decides, and
      // this copy, never acknowledged, goes.
      transaction.commit();  // nothing to keep; ends the failed transaction
      // If this rid was stored before, its row still refers to this directory, so the files stay.
      // A first upload has no such row and its files are removed.
      if (!storedBefore) blobs_.removeRecording(result.sid, upload.rid);
      result.status = StoreStatus::Duplicate;
      // Asked again because the other copy appeared after the first look. This has to follow the
      // commit: Postgres accepts no further query in a transaction in which a statement has
      // failed. If the copy is gone by now, the own rid is returned.
      result.rid = storedCopy(*db).value_or(upload.rid);
      return result;
    }
    // The files are durable; the next start indexes them from disk.
    result.error = "cannot index recording: " + db->lastError();
    return result;
  }
  // Filed under the rid, the same source that indexRecordingFacts uses, so both ways of indexing a
  // recording agree.
  indexScreens(*db, result.sid, upload.rid, facts.screens);
  if (!refreshSession(*db, result.sid) || !transaction.commit()) {
    result.error = "cannot index recording: " + db->lastError();
    return result;
  }
  result.status = StoreStatus::Stored;
  return result;
}

std::optional<json> SessionStore::sessionDetail(const std::string& sid) {
  // Starts from the session's summary and adds two lists, "recordingList" and "analytics", each
  // read from the index and completed with documents from disk. An invalid or unknown id gives
  // nothing. The lease is held to the end, also while the files are read.
  if (!isSafeId(sid)) return std::nullopt;
  auto db = index_.lease();
  auto summary = summaryOf(*db, sid);
  if (!summary) return std::nullopt;
  json session = *summary;

  json recordings = json::array();
  // "segment_index IS NULL" sorts false before true, so recordings without an index come last.
  // This order is the starting point for the stable sort below and settles what that sort
  // considers equal.
  Statement rec = db->prepare(
      "SELECT rid, created_at, stored_at, segment_index, time_start, time_close, duration, video_bytes, "
      "total_bytes,"
      " rendering_method, source_type, store_group FROM recordings WHERE sid = ?"
      " ORDER BY segment_index IS NULL, segment_index, created_at");
  rec.bind(1, sid);
  while (rec.step()) {
    std::string rid = rec.text(0).value_or("");
    // A recording that was granted but not uploaded is listed too, with nulls for what is not
    // known yet.
    bool stored = rec.text(2).has_value();
    json item = {{"rid", rid},
                 {"createdAt", optionalText(rec.text(1))},
                 {"storedAt", optionalText(rec.text(2))},
                 {"index", rec.optionalInteger(3) ? json(*rec.optionalInteger(3)) : json(nullptr)},
                 {"timeStart", optionalText(rec.text(4))},
                 {"timeClose", optionalText(rec.text(5))},
                 {"duration", rec.real(6)},
                 {"videoBytes", rec.integer(7)},
                 {"bytes", rec.integer(8)},
                 {"renderingMethod", optionalText(rec.text(9))},
                 {"sourceType", optionalText(rec.text(10))},
                 {"storeGroup", optionalText(rec.text(11))}};
    // A stored recording gets its video address and documents. For one not yet stored these keys
    // are absent, so a client can tell that there is nothing to play.
    if (stored) {
      item["videoUrl"] = "/api/sessions/" + sid + "/recordings/" + rid + "/video";
      item["query"] =
          clientDocument(blobs_.readRecordingDocument(sid, rid, "query.json")).value_or(json(nullptr));
      json documents = json::object();
      for (const char* file : kDocumentFiles) {
        std::string name = fs::path(file).stem().string();
        // A document that cannot be read is left out of the object, unlike the query above, which
        // then appears as null.
        if (auto document = clientDocument(blobs_.readRecordingDocument(sid, rid, file)))
          documents[name] = *document;
      }
      item["documents"] = documents;
    }
    recordings.push_back(item);
  }
  auto startOf = [](const json& r) {
    // Reads the start back from the finished JSON item. A null there means that the segment has no
    // start, and the conversion must not be tried on it.
    return instantOf(r["timeStart"].is_string() ? std::optional(r["timeStart"].get<std::string>())
                                                : std::nullopt);
  };
  auto indexOf = [](const json& r) {
    return r["index"].is_number_integer() ? std::optional(r["index"].get<int64_t>()) : std::nullopt;
  };
  // Two launches with indexes 0 and 1 leave the query as 0, 0, 1, 1; sorting by start makes that
  // 0, 1, 0, 1. Comparing instants also puts 10:00+02:00, which is 08:00Z, before 09:00Z, where
  // comparing the texts would not.
  std::stable_sort(recordings.begin(), recordings.end(), [&](const json& a, const json& b) {
    return recordedBefore(startOf(a), indexOf(a), startOf(b), indexOf(b));
  });
  session["recordingList"] = recordings;

  json analytics = json::array();
  Statement batch = db->prepare(
      "SELECT n, rid, vid, store_group, events, bytes, received_at FROM analytics WHERE sid = ? ORDER BY n");
  batch.bind(1, sid);
  while (batch.step()) {
    int64_t n = batch.integer(0);
    // The row is listed even if the file cannot be read; "batch" is then null while the counts
    // from the index remain.
    analytics.push_back({{"n", n},
                         {"rid", optionalText(batch.text(1))},
                         {"vid", optionalText(batch.text(2))},
                         {"storeGroup", optionalText(batch.text(3))},
                         {"events", batch.integer(4)},
                         {"bytes", batch.integer(5)},
                         {"receivedAt", optionalText(batch.text(6))},
                         {"batch", clientDocument(blobs_.readBatch(sid, n)).value_or(json(nullptr))}});
  }
  session["analytics"] = analytics;
  return session;
}

std::optional<json> SessionStore::visitor(const std::string& vid) {
  if (!isSafeId(vid)) return std::nullopt;
  auto db = index_.lease();
  Statement row = db->prepare(
      "SELECT vid, uid, props, internal_props, created_at, updated_at FROM visitors WHERE vid = ?");
  row.bind(1, vid);
  if (!row.step()) return std::nullopt;
  // Missing text and text that does not parse both become null. Keys are masked on the way out, so
  // the stored properties stay as they were sent.
  auto parsed = [](const std::optional<std::string>& text) {
    if (!text) return json(nullptr);
    json value = parseInputJson(*text).value_or(json(nullptr));
    maskKeysIn(value);
    return value;
  };
  return json{{"vid", vid},
              {"uid", optionalText(row.text(1))},
              {"props", parsed(row.text(2))},
              {"internalProps", parsed(row.text(3))},
              {"createdAt", optionalText(row.text(4))},
              {"updatedAt", optionalText(row.text(5))}};
}

std::optional<fs::path> SessionStore::videoPath(const std::string& sid, const std::string& rid) {
  // Both ids are checked for their form before they are used to build a path.
  if (!isSafeId(sid) || !isSafeId(rid)) return std::nullopt;
  auto db = index_.lease();
  // The recording has to belong to the given session and be stored. A real rid under the wrong
  // session gives nothing, and so does an upload whose files exist but whose row is not filled in
  // yet.
  Statement row = db->prepare("SELECT 1 FROM recordings WHERE rid = ? AND sid = ? AND stored_at IS NOT NULL");
  row.bind(1, rid).bind(2, sid);
  if (!row.step()) return std::nullopt;
  return blobs_.videoPath(sid, rid);
}

}  // namespace vistrel::server
