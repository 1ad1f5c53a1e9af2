#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace vistrel::server::test {

// A TCP (optionally TLS) connection that sends exactly the bytes a test gives it: duplicate or
// endless headers, a byte at a time, or nothing at all. httplib's client cannot send such requests.
class RawConnection {
 public:
  RawConnection(const std::string& host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // TLS handshake, verifying the server against its CA as every client does.
  bool handshake(const std::filesystem::path& caPath) {
    if (fd_ < 0) return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, caPath.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    return SSL_connect(ssl_) == 1;
  }

  bool send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      int n = ssl_ ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                   : static_cast<int>(::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the peer closes or `seconds` pass; what arrived.
  std::string readAll(double seconds) {
    std::string out;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (readSome(out, deadline)) {
    }
    return out;
  }

  // Reads one answer: headers and a body of the announced Content-Length, at most `seconds`.
  std::string readAnswer(double seconds) {
    std::string out;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (true) {
      size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = out.find("Content-Length: ");
        size_t length = at < end ? std::stoul(out.substr(at + 16)) : 0;
        if (out.size() >= end + 4 + length) return out;
      }
      if (!readSome(out, deadline)) return out;
    }
  }

  // True when the peer closed the connection (or reset it) within `seconds`.
  bool closedWithin(double seconds) {
    std::string ignored;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (readSome(ignored, deadline)) {
    }
    return closed_;
  }

 private:
  // False at the deadline, or when the peer closed (then closed_ is set).
  bool readSome(std::string& out, std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || closed_) return false;
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    char buffer[16384];
    int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
                 : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
    if (n <= 0) {
      if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) return true;
      closed_ = true;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool closed_ = false;
};

// The status code of a raw HTTP answer; 0 when there is none.
inline int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace vistrel::server::test
