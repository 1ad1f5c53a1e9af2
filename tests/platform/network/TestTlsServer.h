#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace phone::testing {

// A private certificate authority and a server certificate for localhost / 127.0.0.1 signed by it,
// made with the openssl command line in a temporary directory.
struct TestCertificates {
  std::string dir;
  std::string caCert;
  std::string serverCert;
  std::string serverKey;

  static TestCertificates make(const std::string& name);
  void remove() const;
};

// An HTTPS server on a loopback port with a few routes:
//   GET /hello      "hi" with header X-Test: yes
//   POST|PUT /echo  the body back, with the request's method in X-Method and Content-Type copied
//   GET /status/N   status N, empty body
//   GET /headers    the request's headers, one "Name: value" line each
//   GET /redirect   302 to /hello
//   GET /stall      answers only once release() is called after it arrived (or after 30 s)
//   GET /big        1 MiB of 'x'
//   POST /redirect-to?url=U   307 to U
//   GET /drip       50 bytes, one every 100 ms
class TestTlsServer {
 public:
  explicit TestTlsServer(const TestCertificates& certs);
  ~TestTlsServer();

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  void release();
  int stalledRequests() const { return stalled_.load(); }
  // Waits until `count` stalled requests have arrived, at most `seconds`.
  bool waitForStalledRequests(int count, double seconds);

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t releases_ = 0;
  bool closing_ = false;
  std::atomic<int> stalled_{0};
};

}  // namespace phone::testing
