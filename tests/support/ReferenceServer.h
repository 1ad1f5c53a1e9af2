#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vistrel::testing {

// Runs the real `vistrel-server` binary as a child process for integration tests, with a private
// temporary data directory, and tells the test where to reach it.
//
//   vistrel::testing::ReferenceServer server({.configJson = R"({"check": {"options": {"mobileFramerate":
//   4}}})"}); ASSERT_TRUE(server.start()) << server.lastError();
//   // point the SDK's manager base at server.baseUrl(), trust server.caPath()
//   ...
//   auto sids = server.sessionIds();   // what reached the disk
//
// What it does:
// - start(): writes the configuration JSON (server/README.md lists its keys) to a file, starts the binary
//   with `--data-dir <tmp>/data --port 0 --bind 127.0.0.1 --config <file>` plus `extraArgs`, and waits
//   until the server prints "listening on https://HOST:PORT". The first start makes the server's CA;
//   its certificate is at caPath() and stays the same across restarts of this fixture.
// - The server's request log (stderr) goes to logPath(); stdout to a file next to it, so the server can
//   never block on a full pipe.
// - stop() ends it with SIGTERM (SIGKILL after 10 s); crash() kills it with SIGKILL at once, which is
//   what a durability test wants. start() after either brings it back on the same data directory and,
//   by default, the same port, so hosts the SDK has cached stay valid.
// - The destructor stops the server and removes the temporary directory (set VT_KEEP_SERVER_DATA=1 in
//   the environment to keep it for a look after a failure).
// - The child gets SIGTERM when the thread that started it ends: start it from the test's own thread.
//
// Dashboard login: with no login configured, the server makes a token at start and prints a login link
// with it; dashboardToken() is that token (empty when the test configured its own login). Browse API
// calls send it as "Authorization: Bearer <token>".
//
// Fault switches: setFaults() writes DATA/faults.json, which the server reads before every request, so
// the next request sees the change. Examples:
//   R"({"closeUploads": true})"              uploads: connection dropped mid-body (transport error)
//   R"({"closeUploads": true, "times": 1})"  only the next upload; the retry gets through
//   R"({"fail": ["check", "init"]})"         answer 500 {"ok": false}; also "identify", "events", "all"
//   R"({"refuseChecks": true})"              checks answer 403 {"ok": false}
//   R"({"delayMs": 200})"                    every answer waits 200 ms
// clearFaults() removes the file. "closeUploads" gives the upload a transport error; "fail": ["write"]
// answers it with 500 instead.
//
// Stored data, for assertions (see server/README.md for the layout):
//   DATA/sessions/<sid>/<rid>/{event_data.json,session_data.json,record_data.json,video.mp4,query.json}
//   DATA/sessions/<sid>/analytics/<n>.json   (n from 1)
// The key inside a stored session_data.json is masked: its first four characters followed by "****".
//
// This class uses only the process and the file system, no server internals.
class ReferenceServer {
 public:
  struct Options {
    std::string configJson = "{}";       // content of the --config file
    std::vector<std::string> extraArgs;  // further command-line flags, e.g. {"--framerate", "5"}
    double startTimeoutSeconds = 120;  // a restart after a crash recovers its files first; machines get busy
  };

  ReferenceServer();
  explicit ReferenceServer(Options options);
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Starts the server; false (with lastError() and the log tail) when it did not come up in time.
  bool start();
  // Graceful stop; true when the process ended. Does nothing when it is not running.
  bool stop();
  // SIGKILL, as a crash would.
  void crash();
  // stop() then start(): same data directory, same port.
  bool restart() { return stop() && start(); }
  bool running();
  // The --config file of the next start(): restart() with another check answer.
  void setConfigJson(std::string json) { options_.configJson = std::move(json); }
  // On the next start(), ask for a free port again instead of reusing the last one.
  void forgetPort() { port_ = 0; }

  int port() const { return port_; }
  std::string host() const { return host_; }                             // "127.0.0.1"
  std::string hostPort() const;                                          // "127.0.0.1:PORT": the writer host
  std::string baseUrl() const { return "https://" + hostPort() + "/"; }  // the manager base
  std::filesystem::path caPath() const { return dataDir() / "ca.pem"; }
  std::filesystem::path dataDir() const { return root_ / "data"; }
  std::filesystem::path logPath() const { return root_ / "server.log"; }
  std::string log() const;
  // The token the server made at this start for its dashboard (see above).
  const std::string& dashboardToken() const { return dashboardToken_; }
  // The server logs a request after answering it: a test that saw the answer waits for its line (at
  // most `seconds`) instead of reading the log at once.
  bool waitForLog(const std::string& text, double seconds = 10) const;
  const std::string& lastError() const { return error_; }

  std::filesystem::path sessionDir(const std::string& sid) const { return dataDir() / "sessions" / sid; }
  std::filesystem::path recordingDir(const std::string& sid, const std::string& rid) const {
    return sessionDir(sid) / rid;
  }
  // Sessions and recordings present on disk, sorted; recordingIds leaves out "analytics".
  std::vector<std::string> sessionIds() const;
  std::vector<std::string> recordingIds(const std::string& sid) const;
  // Analytics batch files of the session, as texts, in batch order.
  std::vector<std::string> analyticsBatches(const std::string& sid) const;
  // Whole content of a file under the data directory; empty when missing.
  std::string readFile(const std::filesystem::path& relativeToDataDir) const;

  bool setFaults(const std::string& faultsJson);
  bool clearFaults();

  // The binary: the VT_SERVER_BINARY environment variable when set, else the build's VT_SERVER_BINARY.
  static std::string binaryPath();

 private:
  Options options_;
  std::filesystem::path root_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
  std::string dashboardToken_;
};

}  // namespace vistrel::testing
