/*
 * Stores each session's recordings and analytics batches as files and reads them back as JSON. A
 * recording is assembled in a staging directory and published under its id as the last step, while
 * a batch is a single numbered file that is claimed by its name. Directories are created with mode
 * 0700 and files with 0600, so only the owning account can open them.
 */
#include "server/BlobStore.h"

#include "server/DurableFile.h"
#include "server/Ids.h"
#include "server/JsonInput.h"

#include <algorithm>
#include <system_error>

namespace vistrel::server {
namespace fs = std::filesystem;

namespace {

std::optional<nlohmann::json> readJson(const fs::path& path) {
  auto text = durable::readFile(path);
  if (!text) return std::nullopt;
  return parseInputJson(*text);
}

}  // namespace

bool BlobStore::prepare(std::string* error) const {
  return durable::makeDirectories(root_, 0700, error);
}

bool BlobStore::ensureSession(const std::string& sid, std::string* error) const {
  return durable::makeDirectories(sessionDir(sid), 0700, error);
}

// On success `bytes` is the total size of the files written: 100 of event data, 5000 of video and
// 50 of query give 5150. After a failure it may hold a partial sum, so use it only when the result
// is true.
bool BlobStore::publishRecording(const std::string& sid, const std::string& rid, const RecordingFiles& files,
                                 int64_t& bytes, std::string* error) const {
  fs::path session = sessionDir(sid);
  // The fresh id keeps two uploads to one session from sharing a staging directory, and placing it
  // inside the session puts it beside its destination.
  fs::path staging = session / (".staging-" + newId());
  // Removal errors are dropped, so `error` still describes the step that failed. The session
  // directory itself stays.
  auto abandon = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return false;
  };
  if (!durable::makeDirectories(session, 0700, error) || !durable::makeDirectories(staging, 0700, error))
    return abandon();
  bytes = 0;
  const std::pair<const char*, const std::optional<std::string>*> documents[] = {
      {"event_data.json", &files.eventData},
      {"session_data.json", &files.sessionData},
      {"record_data.json", &files.recordData}};
  for (const auto& [name, text] : documents) {
    if (!*text) continue;
    if (!durable::writeFile(staging / name, **text, 0600, error)) return abandon();
    bytes += static_cast<int64_t>((*text)->size());
  }
  // The order matters: the chain stops at the first failure, so publishing is reached only after
  // every file is written and the staging directory is synced.
  if (!durable::writeFile(staging / "video.mp4", files.video, 0600, error) ||
      !durable::writeFile(staging / "query.json", files.query, 0600, error) ||
      !durable::syncDirectory(staging, error) || !durable::publishDirectory(staging, session / rid, error)) {
    return abandon();
  }
  bytes += static_cast<int64_t>(files.video.size() + files.query.size());
  return true;
}

void BlobStore::removeRecording(const std::string& sid, const std::string& rid) const {
  std::error_code ec;
  fs::remove_all(recordingDir(sid, rid), ec);
}

// Returns the number actually used, which can be higher than `from`.
std::optional<int64_t> BlobStore::publishBatch(const std::string& sid, int64_t from, const std::string& body,
                                               std::string* error) const {
  fs::path dir = sessionDir(sid) / "analytics";
  if (!durable::makeDirectories(dir, 0700, error)) return std::nullopt;
  // Numbers on disk count too: a batch written just before a crash, not yet indexed, is never
  // overwritten; and another process may take a number at the same time: the name decides.
  int64_t next = from;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(dir, ec)) {
    std::string stem = file.path().stem().string();
    // At most 12 digits, so stoll cannot overflow; other names are ignored. With `from` 3 and
    // files 1.json and 7.json, `next` becomes 8.
    if (file.path().extension() == ".json" && !stem.empty() && stem.size() <= 12 &&
        stem.find_first_not_of("0123456789") == std::string::npos)
      next = std::max<int64_t>(next, std::stoll(stem) + 1);
  }
  // A result that is neither Published nor Failed moves on to the next number, for at most 1000
  // tries.
  for (int attempt = 0; attempt < 1000; ++attempt, ++next) {
    auto published = durable::publishNewFile(batchPath(sid, next), body, 0600, error);
    if (published == durable::PublishResult::Published) return next;
    if (published == durable::PublishResult::Failed) return std::nullopt;
  }
  if (error) *error = "no free batch number";
  return std::nullopt;
}

std::optional<nlohmann::json> BlobStore::readRecordingDocument(const std::string& sid, const std::string& rid,
                                                               const std::string& file) const {
  return readJson(recordingDir(sid, rid) / file);
}

std::optional<nlohmann::json> BlobStore::readBatch(const std::string& sid, int64_t n) const {
  return readJson(batchPath(sid, n));
}

}  // namespace vistrel::server
