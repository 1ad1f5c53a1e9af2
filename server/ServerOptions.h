#pragma once

#include "server/ConnectionGuard.h"
#include "server/Faults.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::server {

// Everything the server is told at start: defaults, then the configuration file, then flags.
// The configuration file format and every flag are described in server/README.md.
struct ServerOptions {
  std::filesystem::path dataDir;
  int port = 8443;  // 0 picks a free port
  std::string bind = "127.0.0.1";
  std::string publicHost;  // host named in writer hosts and dashboard links; empty: derived from bind

  // The check answer. "options" is merged over the defaults below; keys listed in removeOptions are
  // left out. "recording" / "analytics" are merged over {"ok": true, "writerHost": <this server>}.
  nlohmann::json checkOk = true;
  nlohmann::json options = defaultOptions();
  std::vector<std::string> removeOptions;
  nlohmann::json recording = nlohmann::json::object();
  nlohmann::json analytics = nlohmann::json::object();
  bool dashboardLinks = true;    // "visitorUrl" and "playUrl" in answers
  nlohmann::json initOk = true;  // "ok" of the recording init answer

  std::vector<std::string> apiKeys;  // accepted keys; empty accepts any non-empty key

  size_t maxJsonBytes = 4u << 20;      // check, init, identify, analytics bodies
  size_t maxUploadBytes = 256u << 20;  // a whole segment upload

  FaultSettings faults;

  ConnectionLimits connections;

  // The index: empty for SQLite in the data directory; a "postgresql://" URI for a PostgreSQL
  // index that several servers share (with one data directory), over this many connections each.
  std::string database;
  size_t databaseConnections = 4;  // "connections" in the configuration, --workers

  // Sessions whose last activity is older than this many days are deleted (at start, then
  // hourly); 0 keeps them forever.
  int retentionDays = 0;
  static constexpr int kMaxRetentionDays = 36500;
  // Who may use the dashboard and its API. The secrets stay in their files until the server starts,
  // which keeps only digests of them; with neither a token nor a user the server makes a token.
  std::filesystem::path dashboardTokenFile;
  std::string dashboardUser;  // with dashboardPasswordFile
  std::filesystem::path dashboardPasswordFile;
  int dashboardSessionMinutes = 720;  // a login lasts this long

  // --export-replay: write the static replay copy here and exit instead of serving.
  std::filesystem::path exportReplayDir;

  static nlohmann::json defaultOptions();

  // The host clients use: publicHost, else bind, except that a wildcard bind answers as 127.0.0.1.
  std::string effectiveHost() const;

  // Applies a configuration object (the --config file's content).
  bool applyConfig(const nlohmann::json& config, std::string* error);
  static std::optional<ServerOptions> fromCommandLine(int argc, const char* const* argv, std::string* error);
};

extern const char* const kUsage;

}  // namespace vistrel::server
