/*
 * Looks up the dashboard files compiled into the binary by exact name and picks their content type
 * from the name's ending; anything but ".js" or ".css" counts as HTML.
 */
#include "server/DashboardAssets.h"

namespace vistrel::server {

std::optional<std::string_view> dashboardAsset(std::string_view name) {
  for (size_t i = 0; i < kDashboardAssetCount; ++i) {
    if (name == kDashboardAssets[i].name) return std::string_view(kDashboardAssets[i].content);
  }
  return std::nullopt;
}

const char* dashboardContentType(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

}  // namespace vistrel::server
