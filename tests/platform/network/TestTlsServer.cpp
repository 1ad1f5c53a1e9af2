/*
 * Runs an HTTPS server inside the test process, with a certificate chain made afresh by the
 * openssl command. The constructor registers the routes, binds a free loopback port and then
 * serves from its own thread, returning once the server is running. Handlers for /stall run on
 * server threads and meet the test thread through m_ and cv_: they count their arrival, then sleep
 * until release(), the destructor or a timeout lets them go. The certificate files must exist
 * before the server is constructed.
 */
#include "TestTlsServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace phone::testing {

namespace {

// The command's output is discarded, so the failure message carries the command itself. ASSERT_EQ
// returns only from this helper, so make() carries on with its next step after a failure.
void run(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

}  // namespace

TestCertificates TestCertificates::make(const std::string& name) {
  std::string tmpl = ::testing::TempDir() + "/" + name + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  TestCertificates c;
  c.dir = mkdtemp(buf.data());
  c.caCert = c.dir + "/ca.pem";
  c.serverCert = c.dir + "/server.pem";
  c.serverKey = c.dir + "/server.key";
  const std::string d = c.dir;
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + c.caCert +
      " -days 2 -subj '/CN=" + name +
      " Test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req " + ec + " -keyout " + c.serverKey + " -out " + d + "/server.csr -subj /CN=localhost");
  {
    // The inner scope closes the stream, so the extensions are on disk before the signing command
    // reads them. The alternative names cover both localhost, which url() uses, and the bare
    // address.
    std::ofstream ext(d + "/ext.cnf");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  run("openssl x509 -req -in " + d + "/server.csr -CA " + c.caCert + " -CAkey " + d +
      "/ca.key -CAcreateserial -out " + c.serverCert + " -days 2 -extfile " + d + "/ext.cnf");
  return c;
}

void TestCertificates::remove() const {
  // The error_code overload keeps a failed deletion from throwing, and an empty dir is skipped.
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

TestTlsServer::TestTlsServer(const TestCertificates& certs)
    : server_(certs.serverCert.c_str(), certs.serverKey.c_str()) {
  server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Test", "yes");
    res.set_content("hi", "text/plain");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Method", req.method);
    res.set_content(req.body, req.get_header_value("Content-Type").empty()
                                  ? "application/octet-stream"
                                  : req.get_header_value("Content-Type"));
  };
  server_.Post("/echo", echo);
  server_.Put("/echo", echo);
  server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
  });
  server_.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
    std::string out;
    for (const auto& [name, value] : req.headers) out += name + ": " + value + "\n";
    res.set_content(out, "text/plain");
  });
  server_.Get("/redirect",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
  });
  server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m_);
    // Counted under the lock and announced at once, so waitForStalledRequests() sees the arrival
    // before this handler goes to sleep.
    ++stalled_;
    cv_.notify_all();
    // Only a release after this request arrived lets it go: the server outlives single tests.
    const auto generation = releases_;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return releases_ != generation || closing_; });
    res.set_content("late", "text/plain");
  });
  // 307 keeps the method and body: the client must decide whether the body may go to the new place.
  server_.Post("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", req.get_param_value("url"));
  });
  server_.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    // The offset is the number of bytes sent so far, so calls at offsets 0 to 49 each send one
    // byte and the call at 50 ends the body, after about five seconds.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 50) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write("x", 1);
    });
  });
  server_.set_keep_alive_timeout(1);  // idle connections of the client must not hold up stop()
  // Binding comes before the thread starts, so port_ is set before anyone can ask for a URL.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();  // stop() before the accept loop would be lost
}

// stalled_ is never lowered, so count is a total over the server's whole life: after two earlier
// stalls, waiting for one more means passing 3. Returns false if the time runs out first.
bool TestTlsServer::waitForStalledRequests(int count, double seconds) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stalled_.load() >= count; });
}

void TestTlsServer::release() {
  {
    // Changing the counter under the lock prevents a lost wakeup between a handler's check and its
    // sleep.
    std::lock_guard lock(m_);
    ++releases_;
  }
  cv_.notify_all();
}

TestTlsServer::~TestTlsServer() {
  {
    std::lock_guard lock(m_);
    // Set before stop() so that stalled handlers finish now instead of holding up the join for up
    // to 30 seconds.
    closing_ = true;
  }
  cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace phone::testing
