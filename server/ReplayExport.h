#pragma once

#include "server/SessionStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vistrel::server {

// The static copy of the dashboard's replay: OUT/index.html (pages, scripts and every session's data
// inline) and the videos it plays, OUT/videos/<sid>/<rid>.mp4. It opens from the file system, with
// no server.
class ReplayExport {
 public:
  explicit ReplayExport(SessionStore& store) : store_(store) {}

  // Writes the copy; false with the reason when a file cannot be written.
  bool write(const std::filesystem::path& outDir, std::string* error);

  // The page alone, for the given data ({"sessions", "details", "visitors", "generatedAt"}).
  static std::string page(const nlohmann::json& data);

 private:
  SessionStore& store_;
};

}  // namespace vistrel::server
