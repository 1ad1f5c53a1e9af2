/*
 * Lets a test talk HTTPS to a running server and read its JSON replies. The client wraps one
 * httplib object, so the certificate check, the timeouts and the bearer token, once set, apply to
 * the requests made through it. An upload body is built separately, together with the boundary
 * that divides its parts. Both must reach post(), the text as body and contentType() as content
 * type, because a receiver can split the parts only with the same boundary.
 */
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vistrel::server::test {

// An HTTPS client that verifies the server against its own CA, as the SDK does.
class TestClient {
 public:
  TestClient(const std::string& host, int port, const std::filesystem::path& caPath) : client_(host, port) {
    client_.set_ca_cert_path(caPath.c_str());
    client_.enable_server_certificate_verification(true);
    client_.set_connection_timeout(10);
    client_.set_read_timeout(30);
    client_.set_write_timeout(30);
  }

  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& contentType = "application/json") {
    return client_.Post(path.c_str(), body, contentType.c_str());
  }
  httplib::Result postJson(const std::string& path, const nlohmann::json& body) {
    return post(path, body.dump());
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return client_.Get(path.c_str(), headers);
  }
  // Browse API calls (and every other request) carry "Authorization: Bearer <token>".
  void setBearer(const std::string& token) { client_.set_bearer_token_auth(token); }
  httplib::SSLClient& raw() { return client_; }

 private:
  httplib::SSLClient client_;
};

// Never throws: a request without a response gives JSON null, and a body that does not parse gives
// a discarded value.
inline nlohmann::json bodyOf(const httplib::Result& result) {
  if (!result) return nullptr;
  return nlohmann::json::parse(result->body, nullptr, false);
}

// A segment upload body laid out byte for byte as the SDK sends it.
struct MultipartBody {
  std::string boundary;
  std::string body;
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

inline MultipartBody segmentUploadBody(const std::vector<std::pair<std::string, std::string>>& jsonParts,
                                       const std::string* video) {
  std::mt19937 random(std::random_device{}());
  char boundary[40];
  // Two 32-bit numbers give 16 hex digits; with the 9 characters before them and the terminator
  // that is 26 of the 40 bytes.
  std::snprintf(boundary, sizeof boundary, "Boundary+%08X%08X", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  MultipartBody out{boundary, {}};
  for (const auto& [name, json] : jsonParts) {
    out.body += "--" + out.boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    out.body += json + "\r\n";
  }
  // A null video leaves the part out, while an empty string still sends a part with no content.
  if (video) {
    out.body += "--" + out.boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=\"video_data\"; filename=\"sample.mp4\"\r\n";
    out.body += "Content-Type: video/mp4\r\n\r\n";
    out.body += *video + "\r\n";
  }
  // The two extra dashes mark the end of the whole body, not the start of another part.
  out.body += "--" + out.boundary + "--\r\n";
  return out;
}

}  // namespace vistrel::server::test
