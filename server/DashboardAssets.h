#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vistrel::server {

// A file of the dashboard (server/dashboard/), compiled into the binary.
struct DashboardAsset {
  const char* name;
  const char* content;
};
extern const DashboardAsset kDashboardAssets[];
extern const size_t kDashboardAssetCount;

// The content of the named asset ("dashboard.js"), when there is one.
std::optional<std::string_view> dashboardAsset(std::string_view name);

// The content type the asset is served with.
const char* dashboardContentType(std::string_view name);

}  // namespace vistrel::server
