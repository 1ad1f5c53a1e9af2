#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vistrel::server {

// What the server does wrong on purpose, for tests of the client's failure paths. JSON form:
//   {"fail": ["check", "init", "identify", "events", "write"] or ["all"],  answer 500 {"ok": false, ...}
//    "delayMs": 0,            wait this long before answering any contract request
//    "closeUploads": false,   read half of each "/write" body, then drop the connection without an answer
//    "refuseChecks": false,   answer every check with 403 {"ok": false, ...}
//    "times": 0}              0: the faults above hit every request; N: only the first N they apply to
// Missing keys take their defaults. "times" counts from the moment the settings took effect.
struct FaultSettings {
  std::set<std::string> fail;
  int delayMs = 0;
  bool closeUploads = false;
  bool refuseChecks = false;
  int times = 0;

  bool fails(const std::string& endpoint) const { return fail.count(endpoint) > 0 || fail.count("all") > 0; }
  nlohmann::json toJson() const;
  static std::optional<FaultSettings> fromJson(const nlohmann::json& value, std::string* error);
};

// The switches in force: the base from the command line or configuration, replaced by DIR/faults.json
// while that file exists. The file is looked at (one stat) on every request, so a test flips a switch
// by writing the file, or through the loopback admin endpoint, which writes the same file.
class Faults {
 public:
  Faults(std::filesystem::path file, FaultSettings base);

  FaultSettings current();
  // Called when one of the current faults is about to hit a request: false once "times" are used up
  // (the request is then served normally).
  bool take();
  // Writes the file; the new settings apply to the next request.
  bool set(const FaultSettings& settings, std::string* error);
  // Removes the file: back to the base settings.
  bool clear(std::string* error);

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
  FaultSettings base_;
  FaultSettings active_;
  int hits_ = 0;  // requests hit since active_ took effect
  // What identified the file when it was last read; a rewrite changes at least one of them.
  bool haveFile_ = false;
  ino_t inode_ = 0;
  timespec mtime_{};
  off_t size_ = 0;
};

}  // namespace vistrel::server
