// Fuzz target for the reference server's request bodies as its endpoints read them: JSON bodies of the
// check, init, identify and analytics requests and the multipart segment upload, each sent over a real
// loopback connection to the contract endpoints, so the HTTP library's multipart parser feeds them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server/ContractEndpoints.h"
#include "server/Faults.h"
#include "server/ServerOptions.h"
#include "server/SessionStore.h"

namespace {

struct Server {
  std::filesystem::path dir;
  vistrel::server::ServerOptions options;
  vistrel::server::SessionStore store;
  std::unique_ptr<vistrel::server::Faults> faults;
  std::unique_ptr<vistrel::server::ContractEndpoints> contract;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string rid = "r", sid = "s";

  Server() {
    dir = std::filesystem::temp_directory_path() / ("vt-fuzz-server-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    options.dataDir = dir;
    options.port = 0;
    std::string error;
    if (!store.open(dir, &error)) std::abort();
    faults = std::make_unique<vistrel::server::Faults>(dir / "faults.json", options.faults);
    port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    contract = std::make_unique<vistrel::server::ContractEndpoints>(options, store, *faults,
                                                                    "127.0.0.1:" + std::to_string(port));
    contract->install(http);
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
    // One recording, so uploads name a segment the server knows and reach the multipart reader.
    httplib::Client client("127.0.0.1", port);
    auto answer =
        client.Post("/rec/init/mobile", R"({"key": "fuzz-key", "vid": "fuzzvisitor"})", "application/json");
    if (answer && answer->status == 200) {
      auto json = nlohmann::json::parse(answer->body, nullptr, false);
      if (json.is_object()) {
        rid = json.value("rid", "");
        sid = json.value("sid", "");
      }
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("vt-fuzz-server-" + std::to_string(::getpid())), ec);
    });
  }
};

Server& server() {
  static auto* s = new Server();  // lives for the whole run; the process ends with the fuzzer
  return *s;
}

// Sends one request and reads the answer until the server closes the connection.
void sendRequest(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kPaths[] = {"/rec/check/mobile", "/rec/init/mobile", "/rec/identify",
                                       "/rec/events/ios", "/write"};
  const std::string path = kPaths[bytes[0] % 5];
  const std::string body(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const bool upload = path == "/write";
  std::string request =
      "POST " + path + (upload ? "?rid=" + server().rid + "&sid=" + server().sid : "") + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1\r\nConnection: close\r\n";
  request += upload ? "Content-Type: multipart/form-data; boundary=vtfuzz\r\n"
                    : "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendRequest(server().port, request);
  return 0;
}
