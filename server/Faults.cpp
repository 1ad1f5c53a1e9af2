/*
 * Keeps the fault switches in force in step with a JSON file. set() and clear() change only the
 * file; current() notices the change on its next call, parses it through FaultSettings::fromJson()
 * and swaps the active settings. take() then spends the hit budget of whatever current() last put
 * in force, so current() has to come first for a new file to count. One mutex guards the settings,
 * the hit counter and the remembered file identity.
 */
#include "server/Faults.h"

#include "server/DurableFile.h"
#include "server/JsonInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vistrel::server {
using nlohmann::json;

json FaultSettings::toJson() const {
  return {{"fail", json(fail)},
          {"delayMs", delayMs},
          {"closeUploads", closeUploads},
          {"refuseChecks", refuseChecks},
          {"times", times}};
}

// Strict by design of its checks: the first unknown key, wrong type or out-of-range number rejects
// the whole object, so a caller never gets half-applied settings.
std::optional<FaultSettings> FaultSettings::fromJson(const json& value, std::string* error) {
  static const std::set<std::string> kEndpoints = {"check", "init", "identify", "events", "write", "all"};
  auto bad = [&](const std::string& why) -> std::optional<FaultSettings> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!value.is_object()) return bad("faults must be a JSON object");
  FaultSettings settings;
  for (const auto& [key, item] : value.items()) {
    if (key == "fail") {
      if (!item.is_array()) return bad("\"fail\" must be an array of endpoint names");
      for (const auto& name : item) {
        // The type test must come first, since get<std::string>() throws on a non-string.
        if (!name.is_string() || !kEndpoints.count(name.get<std::string>())) {
          return bad("\"fail\" names one of check, init, identify, events, write, all");
        }
        settings.fail.insert(name.get<std::string>());
      }
    } else if (key == "delayMs") {
      // The range is checked in 64 bits before narrowing to int; otherwise 4294967297 could slip
      // through as 1.
      if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 600000) {
        return bad("\"delayMs\" must be an integer from 0 to 600000");
      }
      settings.delayMs = item.get<int>();
    } else if (key == "times") {
      if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 1000000) {
        return bad("\"times\" must be an integer from 0 to 1000000");
      }
      settings.times = item.get<int>();
    } else if (key == "closeUploads" || key == "refuseChecks") {
      if (!item.is_boolean()) return bad("\"" + key + "\" must be a boolean");
      (key == "closeUploads" ? settings.closeUploads : settings.refuseChecks) = item.get<bool>();
    } else {
      return bad("unknown fault \"" + key + "\"");
    }
  }
  return settings;
}

// active_ copies the member base_, which works because base_ is declared, and so initialised,
// before it.
Faults::Faults(std::filesystem::path file, FaultSettings base)
    : file_(std::move(file)), base_(std::move(base)), active_(base_) {}

FaultSettings Faults::current() {
  std::lock_guard lock(mutex_);
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) {
    // Only the step from present to missing restores the base and restarts the count; while the
    // file stays missing, hits_ keeps running.
    if (haveFile_) {
      haveFile_ = false;
      active_ = base_;
      hits_ = 0;
    }
    return active_;
  }
  // set() renames a new file into place, so the inode differs even when size and time match.
  bool same = haveFile_ && st.st_ino == inode_ && st.st_size == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
              st.st_mtim.tv_nsec == mtime_.tv_nsec;
  if (same) return active_;
  // The identity is stored before parsing, so a broken file is reported once instead of on each
  // request.
  haveFile_ = true;
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ = st.st_mtim;
  std::string error;
  auto text = durable::readFile(file_);
  auto value = text ? parseInputJson(*text) : std::nullopt;
  auto parsed = value ? FaultSettings::fromJson(*value, &error) : std::nullopt;
  if (parsed) {
    active_ = *parsed;
    hits_ = 0;
  } else {
    // A broken file must not silently turn faults off or on: keep what was in force, say why.
    std::cerr << "faults: ignoring " << file_.string() << ": " << (error.empty() ? "not JSON" : error)
              << std::endl;
  }
  return active_;
}

// With times = 2 the calls give true, true, false; with 0 they are unlimited and not counted.
bool Faults::take() {
  std::lock_guard lock(mutex_);
  if (active_.times == 0) return true;
  if (hits_ >= active_.times) return false;
  ++hits_;
  return true;
}

bool Faults::set(const FaultSettings& settings, std::string* error) {
  std::lock_guard lock(mutex_);
  return durable::replaceFile(file_, settings.toJson().dump(), 0600, error);
}

bool Faults::clear(std::string* error) {
  std::lock_guard lock(mutex_);
  // A file that is already gone is the wanted result, so ENOENT counts as success.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = std::string("cannot remove faults file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vistrel::server
