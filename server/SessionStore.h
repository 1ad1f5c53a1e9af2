#pragma once

#include "server/Database.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vistrel::server {

// One segment upload as the store receives it: already validated, the API key already masked.
struct SegmentUpload {
  std::string rid;
  std::optional<std::string> keyDigest;  // of the key in the session document; absent: none was sent
  nlohmann::json query = nlohmann::json::object();                // the upload's query parameters, as strings
  std::optional<std::string> eventData, sessionData, recordData;  // JSON texts, stored as given
  std::string video;
  std::optional<std::string> claimedSid;  // "sid" of the session document, when present
  std::optional<int64_t> index;           // "index" of the record document
  std::optional<std::string> timeStart, timeClose, renderingMethod, sourceType, storeGroup;
  double duration = 0;
};

enum class StoreStatus { Stored, Duplicate, UnknownSession, UnknownRecording, SessionMismatch, Failed };

struct StoreResult {
  StoreStatus status = StoreStatus::Failed;
  std::string sid;
  std::string rid;
  int64_t batch = 0;  // analytics: the number of the stored batch
  std::string error;
};

struct RecordingGrant {
  bool ok = false;
  std::string sid;
  std::string rid;
  bool continued = false;       // the requested session was known and is continued
  bool unknownVisitor = false;  // the visitor belongs to another key
  std::string error;
};

// Everything the server keeps: a directory tree under the data directory plus a SQLite index.
//
//   DIR/index.sqlite                         visitors, sessions, recordings, analytics batches
//   DIR/sessions/<sid>/<rid>/event_data.json  the upload's documents, as received
//   DIR/sessions/<sid>/<rid>/session_data.json
//   DIR/sessions/<sid>/<rid>/record_data.json
//   DIR/sessions/<sid>/<rid>/video.mp4
//   DIR/sessions/<sid>/<rid>/query.json       the upload's query parameters
//   DIR/sessions/<sid>/analytics/<n>.json     analytics batches, numbered from 1 per session
//
// A recording directory is written in a staging directory and published whole, files and directories
// fsynced, and only then indexed; so an acknowledged upload survives a crash, and a replaced
// recording is never seen half old and half new. On open, recordings and batches that reached the disk
// but not the index (a crash in between) are indexed, and stale staging directories are removed.
// All members are thread-safe.
class SessionStore {
 public:
  // `database`: empty for the SQLite index in the data directory, else a PostgreSQL URI whose index
  // several servers (sharing the data directory) may use at once, over `connections` connections.
  bool open(const std::filesystem::path& dataDir, const std::string& database, size_t connections,
            std::string* error);
  bool open(const std::filesystem::path& dataDir, std::string* error) { return open(dataDir, {}, 1, error); }
  // Opens an existing store only to read it: nothing is created, repaired or removed, so it is safe
  // beside a server that is using the same directory.
  bool openForReading(const std::filesystem::path& dataDir, const std::string& database, std::string* error);
  bool openForReading(const std::filesystem::path& dataDir, std::string* error) {
    return openForReading(dataDir, {}, error);
  }
  // Whether other server processes may share the index (and the data directory).
  bool sharedIndex() const { return index_.isShared(); }

  // Every id belongs to the API key (by its digest) that made it: visitors, sessions, and through
  // them recordings and analytics batches. Under another key they do not exist.

  // Registers the visitor, or updates what is known about it. An absent or unusable vid gets a new
  // one; a well-formed vid the store has not seen is adopted. A vid of another key gets a new one
  // when `orNew`, else nothing is recorded and the answer is empty. uid/props/internalProps are
  // stored when given (uid null clears it). Returns the visitor id.
  std::optional<std::string> recordVisitor(const std::optional<std::string>& vid,
                                           const std::string& keyDigest, bool orNew,
                                           const nlohmann::json* uid, const nlohmann::json* props,
                                           const nlohmann::json* internalProps);

  // Whether the session exists and belongs to the visitor and key, i.e. a recording init would
  // continue it.
  bool continues(const std::string& sid, const std::string& vid, const std::string& keyDigest);

  // A recording id for the visitor. The requested session is continued when it exists and belongs to
  // the same visitor and key; otherwise a new session is opened.
  RecordingGrant beginRecording(const std::string& vid, const std::string& keyDigest,
                                const std::string& keyMask, const std::optional<std::string>& requestedSid,
                                double deviceWidth, double deviceHeight,
                                const std::optional<std::string>& userAgent);

  // Stores one analytics batch (a JSON array text) of a known session of the key.
  StoreResult storeAnalytics(const std::string& sid, const std::string& keyDigest,
                             const std::optional<std::string>& rid, const std::optional<std::string>& vid,
                             const std::optional<std::string>& storeGroup, const std::string& body,
                             int64_t eventCount);

  // Stores a segment upload for a known recording (of the upload's key, when it names one). An upload that
  // repeats a segment already stored under another recording of the same session (same index and start time)
  // is not stored again.
  StoreResult storeUpload(const SegmentUpload& upload);

  // The JSON API's views.
  nlohmann::json listSessions(const std::optional<std::string>& vid = std::nullopt);
  std::optional<nlohmann::json> sessionDetail(const std::string& sid);
  std::optional<nlohmann::json> visitor(const std::string& vid);
  std::optional<std::filesystem::path> videoPath(const std::string& sid, const std::string& rid);

  const std::filesystem::path& dataDir() const { return dir_; }
  std::filesystem::path sessionDir(const std::string& sid) const { return dir_ / "sessions" / sid; }

 private:
  bool migrate(Database& db, std::string* error);
  // The key a visitor belongs to: absent when unknown, empty for visitors of an older index.
  std::optional<std::string> visitorKey(Database& db, const std::string& vid);
  void reconcile(Database& db);
  void indexStoredRecording(Database& db, const std::string& sid, const std::string& rid);
  nlohmann::json sessionSummary(Database& db, Statement& row);

  // Every operation holds one connection for its whole length; with SQLite there is one, so they
  // run one at a time.
  IndexPool index_;
  std::filesystem::path dir_;
};

// Current UTC time as ISO-8601 text with milliseconds.
std::string nowIso8601();

}  // namespace vistrel::server
