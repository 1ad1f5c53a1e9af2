#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::server {

// What a recording is stored as: its documents, its video and its query.
struct RecordingFiles {
  std::optional<std::string> eventData, sessionData, recordData;  // JSON texts, as they are kept
  std::string video;
  std::string query;  // JSON text
};

// The blob store: documents, videos and analytics batches under the data directory.
//
//   DIR/sessions/<sid>/<rid>/{event_data,session_data,record_data,query}.json, video.mp4
//   DIR/sessions/<sid>/analytics/<n>.json
//
// Several servers may share it (one machine, or a network volume): a recording is written in a
// staging directory of its own and published whole in one rename; a batch is published under a
// number no other writer holds. Everything is fsynced before it counts as written. Ids must be safe
// (isSafeId) before they reach it.
class BlobStore {
 public:
  void setRoot(const std::filesystem::path& dataDir) { root_ = dataDir / "sessions"; }
  bool prepare(std::string* error) const;  // makes the sessions directory

  std::filesystem::path sessionsRoot() const { return root_; }
  std::filesystem::path sessionDir(const std::string& sid) const { return root_ / sid; }
  std::filesystem::path recordingDir(const std::string& sid, const std::string& rid) const {
    return root_ / sid / rid;
  }
  std::filesystem::path videoPath(const std::string& sid, const std::string& rid) const {
    return recordingDir(sid, rid) / "video.mp4";
  }
  std::filesystem::path batchPath(const std::string& sid, int64_t n) const {
    return root_ / sid / "analytics" / (std::to_string(n) + ".json");
  }

  bool ensureSession(const std::string& sid, std::string* error) const;
  // Writes the recording whole and publishes it under its rid, replacing an earlier one whole.
  // `bytes` is what was written.
  bool publishRecording(const std::string& sid, const std::string& rid, const RecordingFiles& files,
                        int64_t& bytes, std::string* error) const;
  void removeRecording(const std::string& sid, const std::string& rid) const;
  // Publishes the batch under the first number from `from` that no batch on disk holds; that
  // number, or nothing on failure.
  std::optional<int64_t> publishBatch(const std::string& sid, int64_t from, const std::string& body,
                                      std::string* error) const;

  // A stored JSON document of the recording ("event_data.json", ...) or batch.
  std::optional<nlohmann::json> readRecordingDocument(const std::string& sid, const std::string& rid,
                                                      const std::string& file) const;
  std::optional<nlohmann::json> readBatch(const std::string& sid, int64_t n) const;

 private:
  std::filesystem::path root_;
};

}  // namespace vistrel::server
