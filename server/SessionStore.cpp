#include "server/SessionStore.h"

#include "server/DurableFile.h"
#include "server/Ids.h"
#include "server/JsonInput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace vistrel::server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kDocumentFiles[] = {"event_data.json", "session_data.json", "record_data.json"};

// Segments in the order they were recorded: a session continued in another launch starts its indexes at
// 0 again. Start times may carry any zone offset, so they are compared as instants.
const std::string kRecordingOrder =
    " ORDER BY julianday(time_start) IS NULL, julianday(time_start), segment_index IS NULL, segment_index,"
    " created_at";

std::optional<json> readJsonFile(const fs::path& path) {
  auto text = durable::readFile(path);
  if (!text) return std::nullopt;
  return parseInputJson(*text);
}

std::optional<int64_t> batchNumber(const fs::path& file) {
  if (file.extension() != ".json") return std::nullopt;
  std::string stem = file.stem().string();
  if (stem.empty() || stem.size() > 12 || !std::all_of(stem.begin(), stem.end(), ::isdigit))
    return std::nullopt;
  return std::stoll(stem);
}

json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

std::string nowIso8601() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

bool SessionStore::open(const fs::path& dataDir, std::string* error) {
  std::lock_guard lock(mutex_);
  dir_ = dataDir;
  if (!durable::makeDirectories(dir_ / "sessions", 0700, error)) return false;
  if (!db_.open(dir_ / "index.sqlite", error) || !createSchema(error)) return false;
  reconcile();
  return true;
}

bool SessionStore::openForReading(const fs::path& dataDir, std::string* error) {
  std::lock_guard lock(mutex_);
  dir_ = dataDir;
  if (!fs::exists(dir_ / "index.sqlite")) {
    if (error) *error = "no recording server data in " + dir_.string();
    return false;
  }
  return db_.open(dir_ / "index.sqlite", error, false);
}

bool SessionStore::createSchema(std::string* error) {
  static constexpr const char* kSchema[] = {
      "CREATE TABLE IF NOT EXISTS visitors(vid TEXT PRIMARY KEY, uid TEXT, props TEXT, internal_props TEXT,"
      " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS sessions(sid TEXT PRIMARY KEY, vid TEXT NOT NULL, key_digest TEXT, "
      "key_mask TEXT,"
      " device_width REAL, device_height REAL, user_agent TEXT, created_at TEXT NOT NULL, updated_at TEXT "
      "NOT NULL)",
      "CREATE INDEX IF NOT EXISTS sessions_by_visitor ON sessions(vid)",
      "CREATE TABLE IF NOT EXISTS recordings(rid TEXT PRIMARY KEY, sid TEXT NOT NULL REFERENCES "
      "sessions(sid),"
      " created_at TEXT NOT NULL, stored_at TEXT, segment_index INTEGER, time_start TEXT, time_close TEXT,"
      " duration REAL, video_bytes INTEGER, total_bytes INTEGER, rendering_method TEXT, source_type TEXT,"
      " store_group TEXT)",
      "CREATE INDEX IF NOT EXISTS recordings_by_session ON recordings(sid)",
      // One stored copy per segment of a session, whatever recording id it arrived under.
      "CREATE UNIQUE INDEX IF NOT EXISTS recordings_by_segment ON recordings(sid, segment_index, time_start)"
      " WHERE stored_at IS NOT NULL AND segment_index IS NOT NULL AND time_start IS NOT NULL",
      "CREATE TABLE IF NOT EXISTS analytics(sid TEXT NOT NULL REFERENCES sessions(sid), n INTEGER NOT NULL,"
      " rid TEXT, vid TEXT, store_group TEXT, events INTEGER, bytes INTEGER, received_at TEXT NOT NULL,"
      " PRIMARY KEY(sid, n))",
  };
  for (const char* sql : kSchema) {
    if (!db_.run(sql)) {
      if (error) *error = "cannot create index schema: " + db_.lastError();
      return false;
    }
  }
  return true;
}

void SessionStore::reconcile() {
  std::error_code ec;
  for (const auto& sessionEntry : fs::directory_iterator(dir_ / "sessions", ec)) {
    std::string sid = sessionEntry.path().filename().string();
    if (!isSafeId(sid) || !sessionEntry.is_directory()) continue;
    Statement known = db_.prepare("SELECT 1 FROM sessions WHERE sid = ?");
    known.bind(1, sid);
    if (!known.step()) continue;  // a session is always indexed before anything is written for it
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(sessionEntry.path(), ec)) names.push_back(entry.path());
    for (const auto& path : names) {
      std::string file = path.filename().string();
      if (file.size() > 9 && file.ends_with(".replaced"))
        durable::recoverDirectory(path.parent_path() / file.substr(0, file.size() - 9));
    }
    for (const auto& entry : fs::directory_iterator(sessionEntry.path(), ec)) {
      std::string name = entry.path().filename().string();
      if (!name.empty() && name[0] == '.') {
        fs::remove_all(entry.path(), ec);  // staging left behind by a crash; never acknowledged
        continue;
      }
      if (name == "analytics") {
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
          std::string fileName = file.path().filename().string();
          if (!fileName.empty() && fileName[0] == '.') {
            fs::remove(file.path(), ec);
            continue;
          }
          auto n = batchNumber(file.path());
          if (!n) continue;
          Statement insert = db_.prepare(
              "INSERT OR IGNORE INTO analytics(sid, n, events, bytes, received_at) VALUES(?, ?, ?, ?, ?)");
          auto batch = readJsonFile(file.path());
          int64_t events = batch && batch->is_array() ? static_cast<int64_t>(batch->size()) : 0;
          insert.bind(1, sid).bind(2, *n).bind(3, events).bind(4, static_cast<int64_t>(file.file_size(ec)));
          insert.bind(5, nowIso8601()).run();
        }
        continue;
      }
      if (!isSafeId(name) || !fs::exists(entry.path() / "video.mp4", ec)) continue;
      Statement stored =
          db_.prepare("SELECT 1 FROM recordings WHERE rid = ? AND sid = ? AND stored_at IS NOT NULL");
      stored.bind(1, name).bind(2, sid);
      if (!stored.step()) indexStoredRecording(sid, name);
    }
  }
}

// Indexes a recording directory that is on disk, from its own files.
void SessionStore::indexStoredRecording(const std::string& sid, const std::string& rid) {
  fs::path dir = sessionDir(sid) / rid;
  std::error_code ec;
  auto record = readJsonFile(dir / "record_data.json").value_or(json::object());
  auto query = readJsonFile(dir / "query.json").value_or(json::object());
  std::optional<int64_t> index;
  if (record.contains("index") && record["index"].is_number_integer()) index = record["index"].get<int64_t>();
  auto text = [&](const json& object, const char* key) -> std::optional<std::string> {
    if (object.is_object() && object.contains(key) && object[key].is_string())
      return object[key].get<std::string>();
    return std::nullopt;
  };
  int64_t total = 0;
  for (const auto& file : fs::directory_iterator(dir, ec)) total += static_cast<int64_t>(file.file_size(ec));
  Statement insert = db_.prepare("INSERT OR IGNORE INTO recordings(rid, sid, created_at) VALUES(?, ?, ?)");
  insert.bind(1, rid).bind(2, sid).bind(3, nowIso8601()).run();
  Statement update = db_.prepare(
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
  update.bind(10, rid).bind(11, sid).run();
}

std::string SessionStore::recordVisitor(const std::optional<std::string>& requestedVid, const json* uid,
                                        const json* props, const json* internalProps) {
  std::lock_guard lock(mutex_);
  std::string vid = requestedVid && isSafeId(*requestedVid) ? *requestedVid : newId();
  std::string now = nowIso8601();
  Transaction transaction(db_);
  Statement insert =
      db_.prepare("INSERT OR IGNORE INTO visitors(vid, created_at, updated_at) VALUES(?, ?, ?)");
  insert.bind(1, vid).bind(2, now).bind(3, now).run();
  Statement touch = db_.prepare("UPDATE visitors SET updated_at = ? WHERE vid = ?");
  touch.bind(1, now).bind(2, vid).run();
  if (uid) {
    Statement update = db_.prepare("UPDATE visitors SET uid = ? WHERE vid = ?");
    if (uid->is_string()) {
      update.bind(1, uid->get<std::string>());
    } else {
      update.bindNull(1);
    }
    update.bind(2, vid).run();
  }
  if (props) {
    Statement update = db_.prepare("UPDATE visitors SET props = ? WHERE vid = ?");
    update.bind(1, props->dump()).bind(2, vid).run();
  }
  if (internalProps) {
    Statement update = db_.prepare("UPDATE visitors SET internal_props = ? WHERE vid = ?");
    update.bind(1, internalProps->dump()).bind(2, vid).run();
  }
  transaction.commit();
  return vid;
}

bool SessionStore::continues(const std::string& sid, const std::string& vid) {
  if (!isSafeId(sid) || !isSafeId(vid)) return false;
  std::lock_guard lock(mutex_);
  Statement find = db_.prepare("SELECT 1 FROM sessions WHERE sid = ? AND vid = ?");
  find.bind(1, sid).bind(2, vid);
  return find.step();
}

RecordingGrant SessionStore::beginRecording(const std::string& vid, const std::string& keyDigest,
                                            const std::string& keyMask,
                                            const std::optional<std::string>& requestedSid,
                                            double deviceWidth, double deviceHeight,
                                            const std::optional<std::string>& userAgent) {
  std::lock_guard lock(mutex_);
  RecordingGrant grant;
  std::string now = nowIso8601();
  Transaction transaction(db_);
  if (!transaction.open()) {
    grant.error = "index busy: " + db_.lastError();
    return grant;
  }
  Statement visitor =
      db_.prepare("INSERT OR IGNORE INTO visitors(vid, created_at, updated_at) VALUES(?, ?, ?)");
  bool ok = visitor.bind(1, vid).bind(2, now).bind(3, now).run();

  if (requestedSid && isSafeId(*requestedSid)) {
    Statement find = db_.prepare("SELECT 1 FROM sessions WHERE sid = ? AND vid = ?");
    find.bind(1, *requestedSid).bind(2, vid);
    if (find.step()) {
      grant.sid = *requestedSid;
      grant.continued = true;
    }
  }
  if (!grant.continued) {
    grant.sid = newId();
    Statement insert = db_.prepare(
        "INSERT INTO sessions(sid, vid, key_digest, key_mask, device_width, device_height, user_agent,"
        " created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, grant.sid).bind(2, vid).bind(3, keyDigest).bind(4, keyMask).bind(5, deviceWidth);
    insert.bind(6, deviceHeight).bind(7, userAgent).bind(8, now).bind(9, now);
    ok = ok && insert.run();
  } else {
    Statement touch = db_.prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
    ok = ok && touch.bind(1, now).bind(2, grant.sid).run();
  }
  grant.rid = newId();
  Statement recording = db_.prepare("INSERT INTO recordings(rid, sid, created_at) VALUES(?, ?, ?)");
  ok = ok && recording.bind(1, grant.rid).bind(2, grant.sid).bind(3, now).run();
  if (!ok || !transaction.commit()) {
    grant.error = "cannot index recording: " + db_.lastError();
    return grant;
  }
  std::string error;
  if (!durable::makeDirectories(sessionDir(grant.sid), 0700, &error)) {
    grant.error = error;
    return grant;
  }
  grant.ok = true;
  return grant;
}

StoreResult SessionStore::storeAnalytics(const std::string& sid, const std::optional<std::string>& rid,
                                         const std::optional<std::string>& vid,
                                         const std::optional<std::string>& storeGroup,
                                         const std::string& body, int64_t eventCount) {
  std::lock_guard lock(mutex_);
  StoreResult result;
  result.sid = sid;
  result.rid = rid.value_or("");
  Statement known = db_.prepare("SELECT 1 FROM sessions WHERE sid = ?");
  known.bind(1, sid);
  if (!isSafeId(sid) || !known.step()) {
    result.status = StoreStatus::UnknownSession;
    return result;
  }
  fs::path dir = sessionDir(sid) / "analytics";
  if (!durable::makeDirectories(dir, 0700, &result.error)) return result;

  // The next number follows both the index and the disk, so a batch written just before a crash
  // (and not yet indexed) is never overwritten.
  int64_t next = 1;
  Statement last = db_.prepare("SELECT MAX(n) FROM analytics WHERE sid = ?");
  last.bind(1, sid);
  if (last.step()) next = last.optionalInteger(0).value_or(0) + 1;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(dir, ec)) {
    if (auto n = batchNumber(file.path())) next = std::max(next, *n + 1);
  }
  if (!durable::replaceFile(dir / (std::to_string(next) + ".json"), body, 0600, &result.error)) return result;
  Transaction transaction(db_);
  Statement insert = db_.prepare(
      "INSERT INTO analytics(sid, n, rid, vid, store_group, events, bytes, received_at) VALUES(?, ?, ?, ?, "
      "?, ?, ?, ?)");
  insert.bind(1, sid).bind(2, next).bind(3, rid).bind(4, vid).bind(5, storeGroup).bind(6, eventCount);
  insert.bind(7, static_cast<int64_t>(body.size())).bind(8, nowIso8601());
  if (!insert.run()) {
    result.error = "cannot index analytics batch: " + db_.lastError();
    return result;
  }
  Statement touch = db_.prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
  touch.bind(1, nowIso8601()).bind(2, sid).run();
  if (!transaction.commit()) {
    result.error = "cannot index analytics batch: " + db_.lastError();
    return result;
  }
  result.status = StoreStatus::Stored;
  result.batch = next;
  return result;
}

StoreResult SessionStore::storeUpload(const SegmentUpload& upload) {
  std::lock_guard lock(mutex_);
  StoreResult result;
  result.rid = upload.rid;
  Statement owner = db_.prepare("SELECT sid FROM recordings WHERE rid = ?");
  owner.bind(1, upload.rid);
  if (!isSafeId(upload.rid) || !owner.step()) {
    result.status = StoreStatus::UnknownRecording;
    return result;
  }
  result.sid = owner.text(0).value_or("");
  if (!isSafeId(result.sid)) return result;
  if (upload.claimedSid && *upload.claimedSid != result.sid) {
    result.status = StoreStatus::SessionMismatch;
    return result;
  }
  if (upload.index && upload.timeStart) {
    Statement same = db_.prepare(
        "SELECT rid FROM recordings WHERE sid = ? AND segment_index = ? AND time_start = ? AND stored_at IS "
        "NOT NULL"
        " AND rid <> ?");
    same.bind(1, result.sid).bind(2, *upload.index).bind(3, *upload.timeStart).bind(4, upload.rid);
    if (same.step()) {
      result.status = StoreStatus::Duplicate;
      result.rid = same.text(0).value_or(upload.rid);
      return result;
    }
  }

  fs::path sessionPath = sessionDir(result.sid);
  fs::path staging = sessionPath / (".staging-" + newId());
  auto abandon = [&](StoreResult& r) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return r;
  };
  if (!durable::makeDirectories(sessionPath, 0700, &result.error) ||
      !durable::makeDirectories(staging, 0700, &result.error)) {
    return abandon(result);
  }
  const std::optional<std::string>* documents[] = {&upload.eventData, &upload.sessionData,
                                                   &upload.recordData};
  int64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!*documents[i]) continue;
    if (!durable::writeFile(staging / kDocumentFiles[i], **documents[i], 0600, &result.error))
      return abandon(result);
    total += static_cast<int64_t>((*documents[i])->size());
  }
  std::string query = upload.query.dump();
  if (!durable::writeFile(staging / "video.mp4", upload.video, 0600, &result.error) ||
      !durable::writeFile(staging / "query.json", query, 0600, &result.error) ||
      !durable::syncDirectory(staging, &result.error) ||
      !durable::publishDirectory(staging, sessionPath / upload.rid, &result.error)) {
    return abandon(result);
  }
  total += static_cast<int64_t>(upload.video.size() + query.size());

  std::string now = nowIso8601();
  Transaction transaction(db_);
  Statement update = db_.prepare(
      "UPDATE recordings SET stored_at = ?, segment_index = ?, time_start = ?, time_close = ?, duration = ?,"
      " video_bytes = ?, total_bytes = ?, rendering_method = ?, source_type = ?, store_group = ? WHERE rid = "
      "?");
  update.bind(1, now).bind(2, upload.index).bind(3, upload.timeStart).bind(4, upload.timeClose);
  update.bind(5, upload.duration).bind(6, static_cast<int64_t>(upload.video.size())).bind(7, total);
  update.bind(8, upload.renderingMethod)
      .bind(9, upload.sourceType)
      .bind(10, upload.storeGroup)
      .bind(11, upload.rid);
  if (!update.run()) {
    // The files are durable; the next start indexes them from disk.
    result.error = "cannot index recording: " + db_.lastError();
    return result;
  }
  Statement touch = db_.prepare("UPDATE sessions SET updated_at = ? WHERE sid = ?");
  touch.bind(1, now).bind(2, result.sid).run();
  if (!transaction.commit()) {
    result.error = "cannot index recording: " + db_.lastError();
    return result;
  }
  result.status = StoreStatus::Stored;
  return result;
}

json SessionStore::sessionSummary(Statement& row) {
  std::string sid = row.text(0).value_or("");
  json session = {{"sid", sid},
                  {"vid", optionalText(row.text(1))},
                  {"uid", optionalText(row.text(2))},
                  {"key", optionalText(row.text(3))},
                  {"deviceWidth", row.real(4)},
                  {"deviceHeight", row.real(5)},
                  {"userAgent", optionalText(row.text(6))},
                  {"createdAt", optionalText(row.text(7))},
                  {"updatedAt", optionalText(row.text(8))}};
  Statement counts = db_.prepare(
      "SELECT COUNT(*), COUNT(stored_at), COALESCE(SUM(total_bytes), 0), COALESCE(SUM(duration), 0)"
      " FROM recordings WHERE sid = ?");
  counts.bind(1, sid);
  if (counts.step()) {
    session["recordings"] = counts.integer(0);
    session["storedRecordings"] = counts.integer(1);
    session["bytes"] = counts.integer(2);
    session["duration"] = counts.real(3);
  }
  // What the list shows about the device and the start comes from the first stored segment.
  Statement first =
      db_.prepare("SELECT rid, time_start FROM recordings WHERE sid = ? AND stored_at IS NOT NULL" +
                  kRecordingOrder + " LIMIT 1");
  first.bind(1, sid);
  if (first.step()) {
    session["startedAt"] = optionalText(first.text(1));
    auto eventData = readJsonFile(sessionDir(sid) / first.text(0).value_or("") / "event_data.json");
    if (eventData && eventData->is_object()) {
      for (auto [from, to] : {std::pair{"device", "device"},
                              {"os", "os"},
                              {"os_version", "osVersion"},
                              {"platform", "platform"}}) {
        auto value = eventData->find(from);
        if (value != eventData->end() && value->is_string()) session[to] = *value;
      }
    }
  }
  Statement batches = db_.prepare("SELECT COUNT(*), COALESCE(SUM(events), 0) FROM analytics WHERE sid = ?");
  batches.bind(1, sid);
  if (batches.step()) {
    session["analyticsBatches"] = batches.integer(0);
    session["analyticsEvents"] = batches.integer(1);
  }
  return session;
}

static constexpr const char* kSessionColumns =
    "SELECT s.sid, s.vid, v.uid, s.key_mask, s.device_width, s.device_height, s.user_agent, s.created_at,"
    " s.updated_at FROM sessions s LEFT JOIN visitors v ON v.vid = s.vid";

json SessionStore::listSessions(const std::optional<std::string>& vid) {
  std::lock_guard lock(mutex_);
  json list = json::array();
  std::string sql =
      std::string(kSessionColumns) + (vid ? " WHERE s.vid = ?" : "") + " ORDER BY s.created_at DESC";
  Statement rows = db_.prepare(sql);
  if (vid) rows.bind(1, *vid);
  while (rows.step()) list.push_back(sessionSummary(rows));
  return list;
}

std::optional<json> SessionStore::sessionDetail(const std::string& sid) {
  if (!isSafeId(sid)) return std::nullopt;
  std::lock_guard lock(mutex_);
  Statement row = db_.prepare(std::string(kSessionColumns) + " WHERE s.sid = ?");
  row.bind(1, sid);
  if (!row.step()) return std::nullopt;
  json session = sessionSummary(row);

  json recordings = json::array();
  Statement rec = db_.prepare(
      "SELECT rid, created_at, stored_at, segment_index, time_start, time_close, duration, video_bytes, "
      "total_bytes,"
      " rendering_method, source_type, store_group FROM recordings WHERE sid = ?" +
      kRecordingOrder);
  rec.bind(1, sid);
  while (rec.step()) {
    std::string rid = rec.text(0).value_or("");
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
    if (stored) {
      fs::path dir = sessionDir(sid) / rid;
      item["videoUrl"] = "/api/sessions/" + sid + "/recordings/" + rid + "/video";
      item["query"] = readJsonFile(dir / "query.json").value_or(json(nullptr));
      json documents = json::object();
      for (const char* file : kDocumentFiles) {
        std::string name = fs::path(file).stem().string();
        if (auto document = readJsonFile(dir / file)) documents[name] = *document;
      }
      item["documents"] = documents;
    }
    recordings.push_back(item);
  }
  session["recordingList"] = recordings;

  json analytics = json::array();
  Statement batch = db_.prepare(
      "SELECT n, rid, vid, store_group, events, bytes, received_at FROM analytics WHERE sid = ? ORDER BY n");
  batch.bind(1, sid);
  while (batch.step()) {
    int64_t n = batch.integer(0);
    analytics.push_back({{"n", n},
                         {"rid", optionalText(batch.text(1))},
                         {"vid", optionalText(batch.text(2))},
                         {"storeGroup", optionalText(batch.text(3))},
                         {"events", batch.integer(4)},
                         {"bytes", batch.integer(5)},
                         {"receivedAt", optionalText(batch.text(6))},
                         {"batch", readJsonFile(sessionDir(sid) / "analytics" / (std::to_string(n) + ".json"))
                                       .value_or(json(nullptr))}});
  }
  session["analytics"] = analytics;
  return session;
}

std::optional<json> SessionStore::visitor(const std::string& vid) {
  if (!isSafeId(vid)) return std::nullopt;
  std::lock_guard lock(mutex_);
  Statement row = db_.prepare(
      "SELECT vid, uid, props, internal_props, created_at, updated_at FROM visitors WHERE vid = ?");
  row.bind(1, vid);
  if (!row.step()) return std::nullopt;
  auto parsed = [](const std::optional<std::string>& text) {
    if (!text) return json(nullptr);
    return parseInputJson(*text).value_or(json(nullptr));
  };
  return json{{"vid", vid},
              {"uid", optionalText(row.text(1))},
              {"props", parsed(row.text(2))},
              {"internalProps", parsed(row.text(3))},
              {"createdAt", optionalText(row.text(4))},
              {"updatedAt", optionalText(row.text(5))}};
}

std::optional<fs::path> SessionStore::videoPath(const std::string& sid, const std::string& rid) {
  if (!isSafeId(sid) || !isSafeId(rid)) return std::nullopt;
  std::lock_guard lock(mutex_);
  Statement row = db_.prepare("SELECT 1 FROM recordings WHERE rid = ? AND sid = ? AND stored_at IS NOT NULL");
  row.bind(1, rid).bind(2, sid);
  if (!row.step()) return std::nullopt;
  return sessionDir(sid) / rid / "video.mp4";
}

}  // namespace vistrel::server
