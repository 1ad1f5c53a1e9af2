// Three server processes on one PostgreSQL index and one data directory, one of them killed while
// 200 simulated clients upload: nothing acknowledged is lost or stored twice.
#include "server/Database.h"
#include "server/ThrowAwayPostgres.h"

#include <httplib.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace vistrel::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::postgresBin;
using test::ThrowAwayPostgres;

// A file that does not exist yet reads as an empty string. The polling loops below depend on that,
// because they start reading before the other process has created its file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lowercase hex, the form the acknowledgement log is compared with. EVP_Digest sets length to 32
// for SHA-256, so the result has 64 characters.
std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    char hex[3];
    // The zero padding keeps two digits for each byte: 10 becomes "0a", not "a".
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// One vistrel-server process.
class ServerProcess {
 public:
  // An ASSERT that fails returns from the test early, and this still ends the process. After an
  // explicit kill() it does nothing.
  ~ServerProcess() { kill(SIGKILL); }

  // Launches the server and waits up to 300 x 100 ms, about 30 seconds, for it to print its port.
  // The object tracks one pid, so an earlier process must have been ended with kill() before a
  // restart. On false the child may still be running, and kill() or the destructor ends it.
  bool start(const fs::path& dataDir, const std::string& database, const fs::path& log) {
    fs::path out = log.string() + ".out";
    std::error_code ec;
    // Without this, a restart could read the port line of the previous run before the shell has
    // truncated the file.
    fs::remove(out, ec);
    const char* binary = std::getenv("VT_SERVER_BINARY");  // as the other server tests
    // Standard output is replaced on each start because the port is read from it, while the log is
    // appended to, so server1.log keeps both runs. The config file is looked up beside the data
    // directory, so both must share a parent.
    std::string command = std::string(binary && *binary ? binary : VT_SERVER_BINARY) + " --data-dir '" +
                          dataDir.string() + "' --port 0 --database '" + database +
                          "' --database-connections 4" + " --config '" +
                          (dataDir.parent_path() / "server.json").string() + "' >'" + out.string() +
                          "' 2>>'" + log.string() + "'";
    pid_ = ::fork();
    // "exec" makes the server replace the shell and keep its pid, so signals sent to pid_ reach
    // the server itself. If that fails, _exit leaves without running the test program's exit
    // handlers in the child.
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      std::string text = slurp(out);
      if (size_t at = text.find("listening on https://127.0.0.1:"); at != std::string::npos) {
        // 31 is the length of the text searched for, so the number starts right after the colon.
        port_ = std::stoi(text.substr(at + 31));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Waits until the process is really gone, so its data directory can be used by a new start()
  // straight away. Resetting pid_ makes a second call harmless and keeps a reused pid from being
  // signalled.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(SharedIndex, ThreeServersOneKilledLoseAndDuplicateNothing) {
  auto bin = postgresBin();
  if (!bin) GTEST_SKIP() << "PostgreSQL is not installed (initdb and pg_ctl not found): install postgresql";
  // Declared before the servers and so destroyed after them: on an early return the servers die
  // first, then their database stops.
  ThrowAwayPostgres postgres;
  std::string error;
  ASSERT_TRUE(postgres.start(*bin, error)) << error;

  std::string pattern = (fs::temp_directory_path() / "vt-shared-index-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real directory name.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  fs::path root = pattern;
  fs::path dataDir = root / "data";
  // Every simulated client comes from 127.0.0.1: no cap on its waiting connections here.
  const std::string token = "shared-index-dashboard-token-0123";
  // These temporary streams close at the end of their statements, so both files are complete
  // before a server reads them.
  std::ofstream(root / "dashboard-token") << token;
  std::ofstream(root / "server.json")
      << json{{"connections", {{"perClient", 1000}, {"workers", 64}}},
              {"dashboard", {{"tokenFile", (root / "dashboard-token").string()}}}}
             .dump();

  // The first server makes the CA; the others find it.
  ServerProcess servers[3];
  // start() returns only once a server is listening, so the servers come up one after another.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(servers[i].start(dataDir, postgres.url(), root / ("server" + std::to_string(i) + ".log")))
        << slurp(root / ("server" + std::to_string(i) + ".log"));

  fs::path acks = root / "acks.jsonl", figures = root / "figures.json";
  std::string load =
      std::string(VT_BINARY_DIR) + "/server/vistrel-load --ca '" + (dataDir / "ca.pem").string() +
      "' --clients 200 --segments 6 --segments-per-session 3 --segment-bytes 16384 --events 1" +
      " --seconds 120 --json --ack-log '" + acks.string() + "'";
  for (auto& s : servers) load += " --server 127.0.0.1:" + std::to_string(s.port());
  load += " >'" + figures.string() + "' 2>&1";
  // std::system blocks until the load ends, so it runs on its own thread and leaves this one free
  // to kill a server. Keep ASSERTs out of the lines before join(): returning with a joinable
  // thread would terminate the test program.
  std::thread driver([&] { EXPECT_EQ(std::system(load.c_str()), 0) << slurp(figures); });
  // Mid-run: wait until a good part is acknowledged, then kill one server.
  for (int i = 0; i < 600; ++i) {
    std::string text = slurp(acks);
    // One line stands for one acknowledged segment. After 600 x 50 ms, about 30 seconds, the kill
    // goes ahead even with fewer than 300.
    if (std::count(text.begin(), text.end(), '\n') >= 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  servers[1].kill(SIGKILL);
  driver.join();
  // Parsing without exceptions turns broken output into a value that is not an object, so the next
  // check can print the raw text. Error output goes to the same file and would also end up here.
  json result = json::parse(slurp(figures), nullptr, false);
  ASSERT_TRUE(result.is_object()) << slurp(figures);
  EXPECT_EQ(result["sessionsNotContinued"], 0) << result;
  std::printf("load: %s\n", result.dump().c_str());

  // The killed server comes back and reconciles what it left on disk.
  ASSERT_TRUE(servers[1].start(dataDir, postgres.url(), root / "server1.log"));

  auto db = openPostgres(postgres.url(), &error);
  ASSERT_TRUE(db) << error;
  // The key is session, segment index and start time. A list of rids is kept, not just one, so
  // that a segment stored twice shows up as a list of two.
  std::map<std::tuple<std::string, int64_t, std::string>, std::vector<std::string>>
      stored;  // segment -> rids
  std::set<std::pair<std::string, std::string>> indexed;
  Statement rows =
      db->prepare("SELECT sid, rid, segment_index, time_start FROM recordings WHERE stored_at IS NOT NULL");
  while (rows.step()) {
    std::string sid = *rows.text(0), rid = *rows.text(1);
    stored[{sid, rows.integer(2), rows.text(3).value_or("")}].push_back(rid);
    indexed.insert({sid, rid});
  }
  // A failed step ends the loop just as the last row does. Unchecked, a partial result would look
  // like lost segments.
  ASSERT_FALSE(rows.failed()) << db->lastError();

  std::ifstream lines(acks);
  std::string line;
  size_t acknowledged = 0;
  std::set<std::tuple<std::string, int64_t, std::string>> segments;
  while (std::getline(lines, line)) {
    json ack = json::parse(line);
    ++acknowledged;
    auto segment = std::make_tuple(ack["sid"].get<std::string>(), ack["index"].get<int64_t>(),
                                   ack["timeStart"].get<std::string>());
    segments.insert(segment);
    auto it = stored.find(segment);
    // This must stop the test, since the lines below dereference the iterator.
    ASSERT_NE(it, stored.end()) << "acknowledged but not stored: " << line;
    ASSERT_EQ(it->second.size(), 1u) << "stored twice: " << line;
    // Hashing the file on disk shows that the acknowledged bytes are there, not only their index
    // row.
    EXPECT_EQ(sha256(slurp(dataDir / "sessions" / std::get<0>(segment) / it->second[0] / "video.mp4")),
              ack["sha256"])
        << line;
  }
  // An empty or short log would pass the loop above without proving much, hence this floor.
  EXPECT_GE(acknowledged, 1000u);
  std::printf("acknowledged %zu segments, stored %zu\n", acknowledged, stored.size());

  // Index and files agree: each stored recording has its files, each recording on disk is indexed.
  size_t onDisk = 0;
  for (const auto& session : fs::directory_iterator(dataDir / "sessions")) {
    for (const auto& entry : fs::directory_iterator(session.path())) {
      std::string name = entry.path().filename().string();
      // Entries that are not recordings; any other name in a session directory is taken as a rid.
      if (name == "analytics" || name[0] == '.') continue;
      ++onDisk;
      EXPECT_TRUE(indexed.count({session.path().filename().string(), name})) << entry.path();
    }
  }
  // With every directory found in the index, equal counts mean the two sets match. Five
  // directories against six indexed pairs would mean one recording without files.
  EXPECT_EQ(onDisk, indexed.size());

  // The browse API reads the shared index as it reads SQLite.
  httplib::SSLClient browse("127.0.0.1", servers[0].port());
  browse.set_ca_cert_path((dataDir / "ca.pem").c_str());
  browse.enable_server_certificate_verification(true);
  browse.set_bearer_token_auth(token);
  auto listed = browse.Get("/api/sessions");
  ASSERT_TRUE(listed && listed->status == 200);
  json total = json::parse(listed->body)["total"];
  std::set<std::string> sids;
  // Several segments share a session, and the set counts each session once.
  for (const auto& [segment, rids] : stored) sids.insert(std::get<0>(segment));
  ASSERT_TRUE(total.is_number()) << listed->body;
  EXPECT_GE(total.get<size_t>(),
            sids.size());  // an init answered by a server killed just then leaves an empty session
  const std::string sid = *sids.begin();
  auto detail = browse.Get(("/api/sessions/" + sid).c_str());
  ASSERT_TRUE(detail && detail->status == 200);
  size_t storedInSession = 0;
  // Adds 1 for each segment key of this session, so it matches the recording count only while each
  // key has a single rid.
  for (const auto& [segment, rids] : stored) storedInSession += std::get<0>(segment) == sid;
  EXPECT_EQ(json::parse(detail->body)["storedRecordings"], storedInSession);
  // Each call waits for its server to exit, so none is still writing when the directory is
  // removed.
  for (auto& s : servers) s.kill(SIGTERM);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace vistrel::server
