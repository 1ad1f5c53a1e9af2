#pragma once

#include <optional>
#include <string>

namespace vistrel {

// Where this deployment's recording server lives: the manager host of each endpoint type and the
// certificate authorities TLS peers are checked against. Read once from, in rising precedence, the
// built-in defaults, the file named by VISTREL_CONFIG_FILE, and the environment:
//   VISTREL_MANAGER_HOST_PRODUCTION / _BETA / _ALFA   host or host:port (file keys manager_host_production,
//                                                     manager_host_beta, manager_host_alfa)
//   VISTREL_CA_BUNDLE                                 PEM file of trusted authorities (file key ca_bundle)
//   VISTREL_REQUEST_TIMEOUT                           seconds a request may wait for data (file key
//                                                     request_timeout); the platform's default otherwise
// A host that is not a plain host name or address with an optional port is ignored.
struct VTApiDeploymentSettings {
  std::string managerHostProduction = "127.0.0.1:8443";
  std::string managerHostBeta = "127.0.0.1:8443";
  std::string managerHostAlfa = "127.0.0.1:8443";
  // Absent: the system's trusted authorities.
  std::optional<std::string> caBundlePath;
  // Absent: the platform's default time-out.
  std::optional<double> requestTimeoutSeconds;

  static VTApiDeploymentSettings current();
  // Reads the file and the environment again (tests, or after the host changed them).
  static void reload();
  // Parses "key = value" lines ("#" starts a comment) over `base`.
  static VTApiDeploymentSettings parseConfiguration(const std::string& text, VTApiDeploymentSettings base);
  static bool isValidHost(const std::string& host);
};

}  // namespace vistrel
