#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistrel::server {

// The server's own certificate authority and its TLS certificate, kept in the data directory:
//   ca.pem          CA certificate (0644): what clients trust
//   ca-key.pem      CA private key (0600)
//   server.pem      server certificate, issued by the CA (0644)
//   server-key.pem  server private key (0600)
// Made on first start with P-256 keys. A server certificate that has expired, does not name every
// host the server answers for, or was not issued by the CA on disk is issued again from that CA, so
// clients that already trust ca.pem keep working.
class CertificateAuthority {
 public:
  explicit CertificateAuthority(std::filesystem::path dataDir);

  // Loads or creates the files. `hosts` are DNS names or IP addresses the server certificate must
  // cover; "localhost", "127.0.0.1" and "::1" are always included.
  bool ensure(const std::vector<std::string>& hosts, std::string* error);

  std::filesystem::path caCertificatePath() const { return dir_ / "ca.pem"; }
  std::filesystem::path caKeyPath() const { return dir_ / "ca-key.pem"; }
  std::filesystem::path serverCertificatePath() const { return dir_ / "server.pem"; }
  std::filesystem::path serverKeyPath() const { return dir_ / "server-key.pem"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace vistrel::server
