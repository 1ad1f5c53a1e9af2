/*
 * Finds the installed PostgreSQL programs and runs a private cluster with them for the length of a
 * test. postgresBin() comes first: no value means there is nothing to run, while an empty path
 * means the programs are found through PATH. Its result goes to start(), which creates the
 * cluster, launches it and gives the reason if a step fails. url() is of use only after start()
 * has returned true, and the destructor stops the cluster before deleting its directory.
 */
#pragma once
// A throw-away PostgreSQL cluster for the server tests that need a shared index.
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vistrel::server::test {
namespace pg_detail {
namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binding to port 0 lets the system choose, and getsockname tells which port it chose. The socket
// is closed again, so the number is not reserved. Returns 0 if either call fails.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// PostgreSQL's server programs: VT_POSTGRES_BIN, else Debian's versioned directory, else PATH.
inline std::optional<fs::path> postgresBin() {
  if (const char* env = std::getenv("VT_POSTGRES_BIN"); env && *env) return fs::path(env);
  std::error_code ec;
  std::optional<fs::path> best;
  // With the error code, a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // best already ends in "bin", so its parent is compared: of directories 15 and 16, the latter
    // wins.
    if (fs::exists(entry.path() / "bin" / "initdb") && (!best || entry.path() > best->parent_path()))
      best = entry.path() / "bin";
  }
  if (best) return best;
  if (std::system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") == 0)
    return fs::path();
  return std::nullopt;
}

// A throw-away PostgreSQL cluster in a temporary directory on a free loopback port. initdb refuses
// to run as root, so as root the cluster belongs to "nobody".
class ThrowAwayPostgres {
 public:
  ~ThrowAwayPostgres() {
    // An immediate stop skips the clean shutdown, which is fine for data about to be deleted.
    if (started_) run(pgctl() + " -D '" + data_.string() + "' -m immediate stop >/dev/null 2>&1");
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  bool start(const fs::path& bin, std::string& error) {
    bin_ = bin;
    std::string pattern = (fs::temp_directory_path() / "vt-postgres-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail(error, "no temporary directory");
    root_ = pattern;
    data_ = root_ / "data";
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (!nobody) return fail(error, "running as root and there is no user \"nobody\" to run PostgreSQL");
      asUser_ = "runuser -u nobody -- ";
      // mkdtemp gives access to the owner only; this also lets other users pass through to paths
      // inside, without listing them.
      fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
      if (::chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return fail(error, "cannot chown");
    }
    port_ = freePort();
    std::string log = (root_ / "postgres.log").string();
    // Trust authentication and the user name match url(), which carries no password.
    if (run(asUser_ + tool("initdb") + " -D '" + data_.string() + "' -A trust -U vistrel --no-sync >'" + log +
            "' 2>&1") != 0)
      return fail(error, "initdb failed: " + slurp(log));
    // The server's own log is written by the cluster's owner.
    std::string serverLog = (root_ / "server.log").string();
    // The whole string goes inside double quotes for pg_ctl, hence the single quotes here. The
    // Unix socket is placed in the temporary directory, and fsync is off because the data need not
    // survive a crash.
    std::string options = "-p " + std::to_string(port_) + " -k '" + root_.string() +
                          "' -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=100";
    // With -w, pg_ctl returns only when the server is ready or 30 seconds have passed, so clients
    // can connect right after start().
    if (run(pgctl() + " -D '" + data_.string() + "' -o \"" + options + "\" -l '" + serverLog +
            "' -w -t 30 start >/dev/null 2>&1") != 0)
      return fail(error, "pg_ctl start failed: " + slurp(serverLog));
    started_ = true;
    return true;
  }

  std::string url() const { return "postgresql://vistrel@127.0.0.1:" + std::to_string(port_) + "/postgres"; }

 private:
  static bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
  }
  static int run(const std::string& command) { return std::system(command.c_str()); }
  // With an empty bin_ the bare name is left for the shell to find on PATH.
  std::string tool(const char* name) const { return bin_.empty() ? name : (bin_ / name).string(); }
  std::string pgctl() const { return asUser_.empty() ? tool("pg_ctl") : asUser_ + tool("pg_ctl"); }

  fs::path bin_, root_, data_;
  std::string asUser_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace pg_detail

using pg_detail::postgresBin;
using pg_detail::ThrowAwayPostgres;

}  // namespace vistrel::server::test
