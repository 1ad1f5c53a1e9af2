/*
 * Builds the deployment's settings in layers and hands out copies of one cached result. load()
 * starts from the struct's defaults, lays the configuration file over them and then the
 * environment variables; both sources go through apply(), so they share key names and checks.
 * current() loads on first use and keeps the result in a slot guarded by a mutex, and reload()
 * replaces what the slot holds. A later change to the file or the environment therefore shows only
 * after reload().
 */
#include "src/net/VTApiDeploymentSettings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vistrel {

namespace {

std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

// Allocated once and not freed, so code still running while static objects are destroyed can read
// it. Hold settingsMutex() around each use.
std::optional<VTApiDeploymentSettings>& settingsSlot() {
  static auto* slot = new std::optional<VTApiDeploymentSettings>();
  return *slot;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A value that fails its check leaves the earlier layer's value in place, and an unknown key is
// ignored.
void apply(VTApiDeploymentSettings& s, const std::string& key, const std::string& value) {
  auto host = [&](std::string& slot) {
    if (VTApiDeploymentSettings::isValidHost(value)) slot = value;
  };
  if (key == "manager_host_production") {
    host(s.managerHostProduction);
  } else if (key == "manager_host_beta") {
    host(s.managerHostBeta);
  } else if (key == "manager_host_alfa") {
    host(s.managerHostAlfa);
  } else if (key == "ca_bundle") {
    if (!value.empty()) s.caBundlePath = value;
  } else if (key == "request_timeout") {
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    // The end pointer must reach the terminator, so "30" passes and "30s" does not. Zero,
    // negatives, NaN and anything above 86400 are refused too.
    if (end && *end == '\0' && seconds > 0 && seconds <= 86400) s.requestTimeoutSeconds = seconds;
  }
}

VTApiDeploymentSettings load() {
  VTApiDeploymentSettings s;
  if (const char* file = std::getenv("VISTREL_CONFIG_FILE"); file && *file) {
    std::ifstream in(file);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      s = VTApiDeploymentSettings::parseConfiguration(text.str(), s);
    }
  }
  const std::pair<const char*, const char*> vars[] = {
      {"VISTREL_MANAGER_HOST_PRODUCTION", "manager_host_production"},
      {"VISTREL_MANAGER_HOST_BETA", "manager_host_beta"},
      {"VISTREL_MANAGER_HOST_ALFA", "manager_host_alfa"},
      {"VISTREL_CA_BUNDLE", "ca_bundle"},
      {"VISTREL_REQUEST_TIMEOUT", "request_timeout"},
  };
  for (const auto& [var, key] : vars) {
    if (const char* v = std::getenv(var); v && *v) apply(s, key, trimmed(v));
  }
  return s;
}

}  // namespace

VTApiDeploymentSettings VTApiDeploymentSettings::current() {
  std::lock_guard lock(settingsMutex());
  auto& slot = settingsSlot();
  if (!slot) slot = load();
  return *slot;
}

void VTApiDeploymentSettings::reload() {
  // Loaded before the lock is taken, so callers of current() do not wait for the file to be read.
  VTApiDeploymentSettings fresh = load();
  std::lock_guard lock(settingsMutex());
  settingsSlot() = std::move(fresh);
}

VTApiDeploymentSettings VTApiDeploymentSettings::parseConfiguration(const std::string& text,
                                                                    VTApiDeploymentSettings base) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    apply(base, trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
  }
  return base;
}

bool VTApiDeploymentSettings::isValidHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  // Host names, IPv4 addresses and a port; nothing that could add a path, credentials or a query.
  size_t colon = host.rfind(':');
  // The split is at the last colon, so an earlier one stays in the name and fails the loop below:
  // "::1" is refused.
  std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  if (colon != std::string::npos) {
    std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // At most five digits get here, so stoi cannot overflow: 65535 passes, 65536 does not.
    if (std::stoi(port) > 65535) return false;
  }
  return true;
}

}  // namespace vistrel
