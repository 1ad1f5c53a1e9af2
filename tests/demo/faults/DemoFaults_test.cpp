// The demo host as an operator would torture it: killed with SIGKILL at random moments while the reference
// server answers with its fault switches (or is killed itself), launch after launch on one app container.
// Every segment video that ever reached the app's cache with a frame in it is counted by content hash and
// must be stored by the server exactly once in the end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/media/AVURLAsset.h"
#include "support/ReferenceServer.h"

namespace {

namespace fs = std::filesystem;
using vistrel::testing::ReferenceServer;

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// FNV-1a over the whole file: the same bytes, the same segment.
std::uint64_t contentHash(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

fs::path demoBinary() {
  return fs::path(VT_BINARY_DIR) / "examples/demo/vistrel-demo";
}

// The demo as a child process; stdout and stderr go to `log`. Environment and arguments are prepared
// before fork: only async-signal-safe calls between fork and exec.
class DemoProcess {
 public:
  DemoProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
              const fs::path& cwd, const fs::path& log) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    std::string binary = demoBinary().string();
    argv.push_back(binary.data());
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string dir = cwd.string(), logPath = log.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~DemoProcess() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits up to `seconds`; the exit status, or -1 while it still runs.
  int wait(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        status_ =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  // SIGKILL unless it already ended; true when it was killed.
  bool kill() {
    if (wait(0) >= 0) return false;
    ::kill(pid_, SIGKILL);
    wait(10);
    return true;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

constexpr const char* kDashboardToken = "demo-faults-dashboard-token-0123456789";

class DemoFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(demoBinary()) || std::string(VT_SERVER_BINARY).empty())
      GTEST_SKIP() << "vistrel-demo or vistrel-server is not built";
    char tmpl[] = "/tmp/vt-demo-faults-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root = tmpl;
    // One dashboard token for every start, so a demo run that outlives a server crash still reads the API.
    std::ofstream(root / "dashboard-token") << kDashboardToken;
    server = std::make_unique<ReferenceServer>(ReferenceServer::Options{
        .extraArgs = {"--framerate", "4", "--can-switch-rendering-mode", "on", "--dashboard-token-file",
                      (root / "dashboard-token").string()}});
    ASSERT_TRUE(server->start()) << server->lastError();
  }
  void TearDown() override {
    server.reset();
    if (!root.empty() && !std::getenv("VT_KEEP_SERVER_DATA")) fs::remove_all(root);
  }

  std::vector<std::string> env() const {
    return {"VISTREL_MANAGER_HOST_PRODUCTION=" + server->hostPort(),
            "VISTREL_CA_BUNDLE=" + server->caPath().string(),
            "VISTREL_DASHBOARD_TOKEN=" + std::string(kDashboardToken)};
  }

  // Content hashes of the segment videos the server stored, with how often each was stored.
  std::map<std::uint64_t, int> storedVideos(
      std::map<std::uint64_t, std::vector<fs::path>>* where = nullptr) const {
    std::map<std::uint64_t, int> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(server->dataDir() / "sessions", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "video.mp4") continue;
      std::uint64_t h = contentHash(readBytes(it->path()));
      ++out[h];
      if (where) (*where)[h].push_back(it->path().parent_path());
    }
    return out;
  }

  // Segment videos in the app's cache that hold at least one playable frame: finished ones and ones cut
  // short by the kill (still fragmented).
  struct CachedVideos {
    std::set<std::uint64_t> finished, partial;
    int unplayable = 0;
  };
  CachedVideos cachedVideos(const fs::path& container) const {
    CachedVideos out;
    fs::path sessions = container / "Library/Application Support/com.Vistrel.Vistrel/s";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sessions, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind("v_", 0) != 0 || name.find('.') != std::string::npos || !it->is_regular_file()) continue;
      std::string bytes = readBytes(it->path());
      if (!phone::AVURLAsset::URLAssetWithURL(it->path().string())->isReadable()) {
        ++out.unplayable;  // killed before its first frame reached the file: nothing was recorded
        continue;
      }
      (bytes.find("moof") != std::string::npos ? out.partial : out.finished).insert(contentHash(bytes));
    }
    return out;
  }

  fs::path root;
  std::unique_ptr<ReferenceServer> server;
};

// A relative container works like any other, and a recording that fails says so with its exit status.
TEST_F(DemoFaults, ARelativeContainerRecordsAndAFailedRecordingExitsNonZero) {
  fs::create_directories(root / "cwd");
  DemoProcess ok({"--container", "app-container"}, env(), root / "cwd", root / "relative.log");
  ASSERT_EQ(ok.wait(120), 0) << readBytes(root / "relative.log");
  EXPECT_GT(storedVideos().size(), 0u);
  EXPECT_TRUE(fs::is_directory(root / "cwd/app-container/Library"));

  ASSERT_TRUE(server->setFaults(R"({"fail": ["write"]})"));
  DemoProcess failing({"--container", (root / "failing").string()}, env(), root, root / "failing.log");
  int status = failing.wait(120);
  std::string log = readBytes(root / "failing.log");
  EXPECT_NE(status, 0) << log;
  EXPECT_NE(status, -1) << log;
  EXPECT_NE(log.find("FAILED"), std::string::npos) << log;
  ASSERT_TRUE(server->clearFaults());
}

TEST_F(DemoFaults, RandomKillsAndServerFaultsLoseNoSegmentAndStoreNoneTwice) {
  struct Round {
    const char* name;
    const char* faults;  // null: none; "crash": the server is killed and restarted mid-run
  };
  const Round rounds[] = {
      {"no fault", nullptr},
      {"uploads answered 500", R"({"fail": ["write"]})"},
      {"uploads cut mid-body", R"({"closeUploads": true})"},
      {"recording inits answered 500", R"({"fail": ["init"]})"},
      {"every request answered 500", R"({"fail": ["all"]})"},
      {"every answer 400 ms late", R"({"delayMs": 400})"},
      {"analytics answered 500", R"({"fail": ["events"]})"},
      {"checks refused (403)", R"({"refuseChecks": true})"},
      {"server killed and restarted", "crash"},
      {"no fault", nullptr},
  };
  fs::path container = root / "app-container";
  // One whole run first: kills fall anywhere in a run, however fast this build runs the demo.
  auto started = std::chrono::steady_clock::now();
  DemoProcess calibration({"--container", container.string(), "--badge", "calibration"}, env(), root,
                          root / "calibration.log");
  ASSERT_EQ(calibration.wait(300), 0) << readBytes(root / "calibration.log");
  double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> killAfter(0.06 * runSeconds, 1.05 * runSeconds);
  std::set<std::uint64_t> everFinished, everPartial;
  std::vector<std::pair<std::set<std::uint64_t>, std::set<std::uint64_t>>> seenByRound;
  std::vector<std::string> notes;
  int killed = 0, unplayable = 0;

  for (const Round& round : rounds) {
    bool crash = round.faults && std::string(round.faults) == "crash";
    if (round.faults && !crash) {
      ASSERT_TRUE(server->setFaults(round.faults));
    } else {
      ASSERT_TRUE(server->clearFaults());
    }
    double at = killAfter(random);
    // Every run draws its own badge: no two runs record the same pixels, so a content hash names a segment.
    std::string badge = "round " + std::to_string(seenByRound.size()) + " " + round.name;
    DemoProcess demo({"--container", container.string(), "--badge", badge}, env(), root, root / "rounds.log");
    if (crash) {
      std::this_thread::sleep_for(std::chrono::duration<double>(at / 2));
      server->crash();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(server->start()) << server->lastError();
    }
    if (demo.wait(crash ? at / 2 : at) < 0) {
      demo.kill();
      ++killed;
    }
    CachedVideos cached = cachedVideos(container);
    unplayable += cached.unplayable;
    everFinished.insert(cached.finished.begin(), cached.finished.end());
    everPartial.insert(cached.partial.begin(), cached.partial.end());
    seenByRound.emplace_back(cached.finished, cached.partial);
    char line[160];
    std::snprintf(line, sizeof line, "killed after %.2f s", at);
    notes.emplace_back(line);
  }

  // A last launch without faults and without a kill sends what is left.
  ASSERT_TRUE(server->clearFaults());
  DemoProcess last({"--container", container.string(), "--badge", "last run"}, env(), root,
                   root / "last.log");
  int status = last.wait(180);
  ASSERT_GE(status, 0) << "the last run did not end";
  EXPECT_EQ(status, 0) << readBytes(root / "last.log");

  std::map<std::uint64_t, std::vector<fs::path>> where;
  std::map<std::uint64_t, int> stored = storedVideos(&where);
  // The same segment stored twice: the same video for the same segment start. (Segments drawn as empty
  // wireframe canvases share their bytes with each other; their starts tell them apart.)
  std::size_t storedTwice = 0;
  for (const auto& [hash, dirs] : where) {
    std::map<std::string, std::vector<fs::path>> bySegment;
    for (const auto& dir : dirs) {
      auto record = phone::Json::parse(readBytes(dir / "record_data.json")).value_or(phone::Value());
      bySegment[record["timeStart"].description() + "#" + record["index"].description()].push_back(dir);
    }
    for (const auto& [segment, copies] : bySegment) {
      if (copies.size() < 2) continue;
      storedTwice += copies.size() - 1;
      for (const auto& dir : copies)
        std::printf("stored twice: %s (%s)\n", dir.string().c_str(), segment.c_str());
    }
  }
  auto lostOf = [&](const std::set<std::uint64_t>& seen) {
    std::size_t lost = 0;
    for (auto h : seen) lost += stored.count(h) ? 0 : 1;
    return lost;
  };

  std::printf(
      "\nfault injection: %zu rounds (a whole run takes %.2f s), %d killed, %zu videos stored, %zu stored "
      "twice\n",
      std::size(rounds), runSeconds, killed, stored.size(), storedTwice);
  std::printf("%-32s %-22s %9s %9s %6s\n", "fault", "kill", "finished", "partial", "lost");
  for (std::size_t i = 0; i < seenByRound.size(); ++i) {
    const auto& [finished, partial] = seenByRound[i];
    std::printf("%-32s %-22s %9zu %9zu %6zu\n", rounds[i].name, notes[i].c_str(), finished.size(),
                partial.size(), lostOf(finished) + lostOf(partial));
  }
  std::printf("videos in the cache with a frame: %zu finished, %zu cut short by a kill; %d without a frame\n",
              everFinished.size(), everPartial.size(), unplayable);

  EXPECT_GT(killed, 0);
  EXPECT_GT(everFinished.size() + everPartial.size(), 0u);
  EXPECT_EQ(lostOf(everFinished), 0u);
  EXPECT_EQ(lostOf(everPartial), 0u);
  EXPECT_EQ(storedTwice, 0u);
  CachedVideos left = cachedVideos(container);
  EXPECT_TRUE(left.finished.empty() && left.partial.empty()) << readBytes(root / "last.log");
}

}  // namespace
