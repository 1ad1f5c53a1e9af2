#pragma once

#include "server/BlobStore.h"
#include "server/Database.h"
#include "server/SessionQuery.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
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

// Everything the server keeps: the index (IndexPool: SQLite in the data directory, or PostgreSQL
// shared by several servers) and the blob store (BlobStore: documents, videos and analytics
// batches under the data directory).
//
// A recording is published whole in the blob store, and only then indexed; so an acknowledged
// upload survives a crash, and a replaced recording is never seen half old and half new. On open,
// recordings and batches that reached the disk but not the index (a crash in between) are indexed,
// and stale staging directories are removed.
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
  // Every session (of the visitor), newest first.
  nlohmann::json listSessions(const std::optional<std::string>& vid = std::nullopt);
  // One page of the session list: {"sessions": [...], "total": N, "offset", "limit", "sort", "order"}.
  // One indexed query for the page and one for the count; no file is read.
  std::optional<nlohmann::json> querySessions(const SessionQuery& query, std::string* error = nullptr);
  // The values the list's filters can take (devices, systems, app versions, screens), commonest
  // first; at most 30 s old.
  nlohmann::json facets();
  std::optional<nlohmann::json> sessionDetail(const std::string& sid);
  std::optional<nlohmann::json> visitor(const std::string& vid);
  std::optional<std::filesystem::path> videoPath(const std::string& sid, const std::string& rid);

  enum class DeleteStatus { Deleted, Unknown, Failed };
  // Removes the session: its index rows (recordings, analytics batches, screens) and then its files.
  // An upload or batch of the session still in flight is refused and its files removed (the
  // session is not brought back). Visitors stay: they may have other sessions.
  DeleteStatus deleteSession(const std::string& sid, std::string* error = nullptr);
  // Deletes up to `limit` sessions whose last activity is before `cutoff`, oldest first; how many.
  size_t deleteSessionsBefore(std::chrono::system_clock::time_point cutoff, size_t limit);

  const std::filesystem::path& dataDir() const { return dir_; }
  std::filesystem::path sessionDir(const std::string& sid) const { return blobs_.sessionDir(sid); }

 private:
  bool migrate(Database& db, std::string* error);
  // The key a visitor belongs to: absent when unknown, empty for visitors of an older index.
  std::optional<std::string> visitorKey(Database& db, const std::string& vid);
  void reconcile(Database& db);
  void indexStoredRecording(Database& db, const std::string& sid, const std::string& rid);
  void indexRecordingFacts(Database& db, const std::string& sid, const std::string& rid);
  nlohmann::json sessionSummary(Statement& row);
  std::optional<nlohmann::json> summaryOf(Database& db, const std::string& sid);
  // Recomputes the session's list columns from its recordings, batches and screens. Called with the
  // session's row locked (touched first in the transaction), so concurrent writers follow each other.
  bool refreshSession(Database& db, const std::string& sid);
  void indexScreens(Database& db, const std::string& sid, const std::string& source,
                    const std::set<std::string>& screens);
  // Sessions of an index older than the list columns get them from their files.
  void deriveOlderSessions(Database& db);
  void removeSessionFiles(const std::string& sid);
  // Deletes the session; with `activeBefore`, only when its last activity is before that time.
  DeleteStatus deleteSessionIf(const std::string& sid, const std::optional<std::string>& activeBefore,
                               std::string* error);

  // Every operation holds one connection for its whole length; with SQLite there is one, so they
  // run one at a time.
  IndexPool index_;
  BlobStore blobs_;
  std::mutex facetsMutex_;
  nlohmann::json facets_;
  std::chrono::steady_clock::time_point facetsAt_;
  std::filesystem::path dir_;
};

// Current UTC time as ISO-8601 text with milliseconds.
std::string nowIso8601();

}  // namespace vistrel::server
