/*
 * Keeps a private certificate authority and a server certificate signed by it on disk, reusing
 * them while they are usable and making new ones otherwise. ensure settles the CA pair first,
 * because the server certificate is checked against it and signed with its key. Loaded and new
 * objects live in owning pointers and pass as PEM text through memory BIOs to and from the durable
 * file helpers. When making or saving a key or certificate fails, ensure stops and returns false.
 */
#include "server/CertificateAuthority.h"

#include "server/DurableFile.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

namespace vistrel::server {
namespace fs = std::filesystem;

namespace {

// One deleter type with an overload per OpenSSL type, so each owning pointer calls the matching
// free function.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

// stillValid asks for 30 days to be left, so an ensure call replaces a CA after about 3620 days
// and a server certificate after about 795.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 825;

// Reports the oldest queued OpenSSL error and clears the rest, so that they do not show up in the
// message of a later failure.
std::string opensslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buffer[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return what + ": " + buffer;
}

// inet_pton accepts only a complete address, so "::1" counts and "[::1]" or "localhost" does not.
// Sixteen bytes hold the larger of the two, an IPv6 address.
bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

KeyPtr newKey() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

// Returns null both for a file that cannot be read and for text that is not a PEM certificate;
// ensure answers either by making a new one.
X509Ptr loadCertificate(const fs::path& path) {
  auto text = durable::readFile(path);
  if (!text) return nullptr;
  // The BIO reads from text without copying it, so text must outlive it; being declared first, it
  // is destroyed last.
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr loadKey(const fs::path& path) {
  auto text = durable::readFile(path);
  if (!text) return nullptr;
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The data belongs to the BIO and has no terminating zero, so it is copied by length while the BIO
// still exists.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

bool saveCertificate(X509* cert, const fs::path& path, std::string* error) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), cert) != 1) {
    if (error) *error = opensslError("cannot encode certificate");
    return false;
  }
  return durable::replaceFile(path, bioText(bio.get()), 0644, error);
}

bool saveKey(EVP_PKEY* key, const fs::path& path, std::string* error) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so the 0600 mode below is what limits who can read
  // it.
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    if (error) *error = opensslError("cannot encode key");
    return false;
  }
  return durable::replaceFile(path, bioText(bio.get()), 0600, error);
}

// The context gives OpenSSL both certificates: a subject key identifier of "hash" is computed from
// the public key in cert, and an authority key identifier is taken from issuer. The key must
// therefore be set beforehand. X509_add_ext stores a copy, so ext is freed here.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Builds the certificate body; the caller adds extensions and signs.
X509Ptr newCertificate(EVP_PKEY* key, const std::string& commonName, long days) {
  X509Ptr cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;  // positive, as serial numbers must be
  std::unique_ptr<BIGNUM, Free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return nullptr;
  // An hour of slack for clocks that are slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  // The name is the certificate's own, not a copy, so the entries are added in place and it must
  // not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vistrel reference server"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  return cert;
}

// Addresses and DNS names are separate kinds of entry in a certificate, so each needs its own
// check. The split matches the one ensure uses when it writes the entries.
bool coversHost(X509* cert, const std::string& host) {
  if (isIpAddress(host)) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
  return X509_check_host(cert, host.c_str(), host.size(), 0, nullptr) == 1;
}

bool stillValid(X509* cert) {
  // Reissue a month early rather than at the last second.
  time_t soon = time(nullptr) + 30L * 24 * 3600;
  // X509_cmp_time returns 0 for a time it cannot read, which fails both comparisons and so leads
  // to a new certificate.
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

}  // namespace

CertificateAuthority::CertificateAuthority(fs::path dataDir) : dir_(std::move(dataDir)) {}

// Safe to call on each start: with both pairs usable it writes nothing. extraHosts are added to
// the three loopback names, without empty or repeated ones.
bool CertificateAuthority::ensure(const std::vector<std::string>& extraHosts, std::string* error) {
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
  for (const auto& h : extraHosts) {
    if (!h.empty() && std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
  }

  X509Ptr ca = loadCertificate(caCertificatePath());
  KeyPtr caKey = loadKey(caKeyPath());
  bool caUsable = ca && caKey && X509_check_private_key(ca.get(), caKey.get()) == 1 && stillValid(ca.get());
  if (!caUsable) {
    caKey = newKey();
    if (!caKey) {
      if (error) *error = opensslError("cannot make CA key");
      return false;
    }
    ca = newCertificate(caKey.get(), "Vistrel reference server CA", kCaDays);
    // The CA is its own issuer. pathlen:0 lets it sign server certificates but no further CAs.
    // Signing comes last because the signature covers everything set before it.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
      if (error) *error = opensslError("cannot make CA certificate");
      return false;
    }
    // Key first: a CA certificate on disk without its key would be useless after a crash.
    if (!saveKey(caKey.get(), caKeyPath(), error) || !saveCertificate(ca.get(), caCertificatePath(), error)) {
      return false;
    }
  }

  X509Ptr server = loadCertificate(serverCertificatePath());
  KeyPtr serverKey = loadKey(serverKeyPath());
  // A CA made just now rules out the old server certificate. Each wanted host must be covered, so
  // adding one causes a new certificate, while dropping one does not.
  bool serverUsable = caUsable && server && serverKey &&
                      X509_check_private_key(server.get(), serverKey.get()) == 1 &&
                      X509_verify(server.get(), caKey.get()) == 1 && stillValid(server.get()) &&
                      std::all_of(hosts.begin(), hosts.end(),
                                  [&](const std::string& h) { return coversHost(server.get(), h); });
  if (serverUsable) return true;

  serverKey = newKey();
  if (!serverKey) {
    if (error) *error = opensslError("cannot make server key");
    return false;
  }
  std::string san;
  for (const auto& h : hosts) {
    if (!san.empty()) san += ",";
    san += (isIpAddress(h) ? "IP:" : "DNS:") + h;
  }
  server = newCertificate(serverKey.get(), hosts.front(), kServerDays);
  // "keyid:always" fails if the CA has no subject key identifier, so the one added to the CA above
  // is required here.
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      !addExtension(server.get(), ca.get(), NID_subject_alt_name, san) ||
      X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
    if (error) *error = opensslError("cannot make server certificate");
    return false;
  }
  // A crash between the two writes leaves a new key beside an old certificate; the next call sees
  // that they do not match and issues both again.
  return saveKey(serverKey.get(), serverKeyPath(), error) &&
         saveCertificate(server.get(), serverCertificatePath(), error);
}

}  // namespace vistrel::server
