/*
 * Runs the server as a child process through fork, execv and signals, and reads its results back
 * from the files it leaves. start() writes the configuration, forks, then polls the child's stdout
 * file for the listening line, from which it takes the host, the port and the login token. pid_ is
 * the state that start, running, stop and crash share: above 0 it names a child not yet reaped,
 * and the call that reaps it sets -1 again. host_ and port_ outlive the process, so a later
 * start() asks for the same address. The queries on stored data need only the directory, not a
 * running server.
 */
#include "support/ReferenceServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace vistrel::testing {
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeWhole(const fs::path& path, const std::string& text) {
  // The temporary file sits in the same directory, because a rename is atomic only within one file
  // system.
  fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);  // whole: the server never reads a half-written file
  return !ec;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  // With the error code, a directory that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory() && !name.empty() && name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

ReferenceServer::ReferenceServer() : ReferenceServer(Options{}) {}

ReferenceServer::ReferenceServer(Options options) : options_(std::move(options)) {
  std::string pattern = (fs::temp_directory_path() / "vt-reference-server-XXXXXX").string();
  // mkdtemp replaces the X characters in place. On failure root_ stays empty, which start()
  // reports and the destructor checks before it removes anything.
  if (::mkdtemp(pattern.data())) root_ = pattern;
}

ReferenceServer::~ReferenceServer() {
  stop();
  const char* keep = std::getenv("VT_KEEP_SERVER_DATA");
  std::error_code ec;
  if (!root_.empty() && !(keep && *keep && std::string(keep) != "0")) fs::remove_all(root_, ec);
}

std::string ReferenceServer::binaryPath() {
  if (const char* env = std::getenv("VT_SERVER_BINARY"); env && *env) return env;
#ifdef VT_SERVER_BINARY
  return VT_SERVER_BINARY;
#else
  return {};
#endif
}

std::string ReferenceServer::hostPort() const {
  return host_ + ":" + std::to_string(port_);
}

std::string ReferenceServer::log() const {
  return slurp(logPath());
}

// The log is read before the deadline is checked, so even 0 seconds gives one look. Restarts
// append to the same log, so a line from an earlier run matches as well.
bool ReferenceServer::waitForLog(const std::string& text, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ReferenceServer::start() {
  error_.clear();
  if (pid_ > 0) return true;
  if (root_.empty()) {
    error_ = "cannot make a temporary directory";
    return false;
  }
  std::string binary = binaryPath();
  if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
    error_ = "server binary not found: '" + binary + "'";
    return false;
  }
  fs::path config = root_ / "config.json";
  fs::path out = root_ / "server.stdout";
  if (!writeWhole(config, options_.configJson)) {
    error_ = "cannot write " + config.string();
    return false;
  }
  std::error_code ec;
  // The last run's output holds a listening line too. Left in place, it could be read below before
  // the new child has truncated the file, and start() would report success too early.
  fs::remove(out, ec);

  std::vector<std::string> args = {
      binary,   "--data-dir", dataDir().string(), "--port",       std::to_string(port_),
      "--bind", host_,        "--config",         config.string()};
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  // Built before the fork, since allocating memory is not allowed in the child there. The pointers
  // lead into the strings of `args`, which must not change from here on; execv needs the closing
  // null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string outPath = out.string(), logFile = logPath().string();
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, its death signal will never come. The changed
    // parent id shows this, and the child leaves instead of running on alone.
    if (::getppid() != parent) ::_exit(127);
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (o < 0 || e < 0) ::_exit(127);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    // The test's own sockets and pipes must not stay open in the server.
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;

  const std::string marker = "listening on https://";
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.startTimeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = slurp(out);
    size_t at = text.find(marker);
    size_t end = at == std::string::npos ? std::string::npos : text.find('\n', at);
    if (end != std::string::npos) {
      std::string hostPort = text.substr(at + marker.size(), end - at - marker.size());
      size_t colon = hostPort.rfind(':');
      if (colon != std::string::npos) {
        host_ = hostPort.substr(0, colon);
        port_ = std::atoi(hostPort.c_str() + colon + 1);
        // The login link is printed with the listening line, in the same write.
        const std::string tokenMarker = "/dashboard/login#token=";
        size_t token = text.find(tokenMarker, end);
        size_t tokenEnd = token == std::string::npos ? token : text.find('\n', token);
        dashboardToken_ = tokenEnd == std::string::npos ? std::string()
                                                        : text.substr(token + tokenMarker.size(),
                                                                      tokenEnd - token - tokenMarker.size());
        if (port_ > 0) return true;
      }
      error_ = "unexpected first line: " + text;
      crash();
      return false;
    }
    int status = 0;
    // A child that has already ended, also one whose execv failed, is reported at once instead of
    // after the whole timeout.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "server exited during start; log:\n" + tail(log(), 4000);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = "server did not report listening in time; log:\n" + tail(log(), 4000);
  crash();
  return false;
}

bool ReferenceServer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// False means the server ignored SIGTERM for ten seconds and was killed; it is gone then too, but
// restart() does not go on to start().
bool ReferenceServer::stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  crash();
  return false;
}

void ReferenceServer::crash() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait is short. It also makes sure that the process
  // has ended before a caller starts the next one on the same data.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<std::string> ReferenceServer::sessionIds() const {
  return entries(dataDir() / "sessions");
}

std::vector<std::string> ReferenceServer::recordingIds(const std::string& sid) const {
  auto names = entries(sessionDir(sid));
  names.erase(std::remove(names.begin(), names.end(), "analytics"), names.end());
  return names;
}

std::vector<std::string> ReferenceServer::analyticsBatches(const std::string& sid) const {
  std::vector<std::string> batches;
  // Counting keeps batch 10 after batch 9, where sorting names would put it before 2. The first
  // gap ends the list: files 1, 2 and 4 give two batches.
  for (int n = 1;; ++n) {
    fs::path file = sessionDir(sid) / "analytics" / (std::to_string(n) + ".json");
    if (!fs::exists(file)) break;
    batches.push_back(slurp(file));
  }
  return batches;
}

std::string ReferenceServer::readFile(const fs::path& relative) const {
  return slurp(dataDir() / relative);
}

bool ReferenceServer::setFaults(const std::string& faultsJson) {
  std::error_code ec;
  // Faults may be set before the first start(), when the server has not made its data directory
  // yet.
  fs::create_directories(dataDir(), ec);
  return writeWhole(dataDir() / "faults.json", faultsJson);
}

bool ReferenceServer::clearFaults() {
  std::error_code ec;
  // Removing a file that is not there is no error, so clearing twice still returns true.
  fs::remove(dataDir() / "faults.json", ec);
  return !ec;
}

}  // namespace vistrel::testing
