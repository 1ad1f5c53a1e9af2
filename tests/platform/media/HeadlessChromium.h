/*
 * Spawns a headless Chromium and exchanges JSON messages with it, each ended by a NUL byte, over a
 * pair of pipes. The constructor opens the page; evaluateUntil finds that page among the browser's
 * targets, attaches to it and polls an expression until its value changes or time runs out.
 * Underneath, send numbers and writes a message, and call reads into one shared buffer until the
 * reply with that number turns up. The buffer and the id counter have no lock, so an object
 * belongs to one thread at a time.
 */
#pragma once

// Chromium driven over its DevTools pipe, so a test can wait in real time for what a page reports (media
// loads and decodes in real time, which a virtual-time budget does not wait for).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vt_media_test {

class HeadlessChromium {
 public:
  HeadlessChromium(const std::string& url, const std::string& profileDir) {
    // A browser that died must fail the test, not kill it on the next write.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // On an early return pid_ and both descriptors keep their -1, so started() is false and the
    // destructor has nothing to close.
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes replies
    // and events to descriptor 4.
    posix_spawn_file_actions_adddup2(&actions, in[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--mute-audio",
                                     "--allow-file-access-from-files",
                                     "--user-data-dir=" + profileDir,
                                     "--remote-debugging-pipe",
                                     url};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null entry ends the list.
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The browser's temporary files go inside the profile, which the test removes, even after a kill.
    std::string tmp = profileDir + "/tmp";
    // An existing profile directory is accepted, but tmp must be created right here; otherwise the
    // browser keeps the inherited TMPDIR.
    bool ownTmp = (mkdir(profileDir.c_str(), 0700) == 0 || errno == EEXIST) && mkdir(tmp.c_str(), 0700) == 0;
    std::vector<std::string> env;
    // An inherited TMPDIR is left out so that the entry added below is the only one.
    for (char** e = environ; *e; ++e)
      if (!ownTmp || std::string_view(*e).substr(0, 7) != "TMPDIR=") env.emplace_back(*e);
    if (ownTmp) env.push_back("TMPDIR=" + tmp);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "chromium", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. Keeping out[1] open here would hide the end of file when the
    // browser dies.
    close(in[0]);
    close(out[1]);
    toChrome_ = in[1];
    fromChrome_ = out[0];
  }

  ~HeadlessChromium() {
    if (pid_ > 0) {
      send("Browser.close", nlohmann::json::object(), "");
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // waitpid gives 0 while the browser still runs. After 10 seconds it is killed, and the
      // blocking wait then reaps it so that no zombie stays.
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (toChrome_ >= 0) close(toChrome_);
    if (fromChrome_ >= 0) close(fromChrome_);
  }

  bool started() const { return pid_ > 0; }

  // Evaluates `expression` (giving a string) in the page until it gives something else than `pending`,
  // or the time runs out; the last value.
  std::string evaluateUntil(const std::string& expression, const std::string& pending, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    // Local to the call, so each evaluateUntil attaches anew: one round gets the session, later
    // rounds evaluate in it.
    std::string session;
    std::string value = pending;
    while (std::chrono::steady_clock::now() < deadline) {
      if (session.empty()) {
        nlohmann::json targets = call("Target.getTargets", nlohmann::json::object(), "", deadline);
        for (auto& t : targets["result"]["targetInfos"]) {
          if (t["type"] == "page") {
            nlohmann::json attached =
                call("Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}}, "", deadline);
            session = attached["result"].value("sessionId", "");
            break;
          }
        }
      } else {
        nlohmann::json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                                session, deadline);
        // Indexing adds null for absent keys, so an empty or error reply gives a non-string here
        // and value stays as it was.
        const auto& v = r["result"]["result"]["value"];
        if (v.is_string()) value = v.get<std::string>();
        if (value != pending) return value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached only when time ran out, with value still equal to `pending`.
    return value;
  }

 private:
  int send(const std::string& method, const nlohmann::json& params, const std::string& session) {
    nlohmann::json message = {{"id", ++nextId_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    // A pipe may take only part of the text per write. Failure gives -1, which no id can be, as
    // ids start at 1.
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = write(toChrome_, text.data() + done, text.size() - done);
      if (n <= 0) return -1;
      done += static_cast<std::size_t>(n);
    }
    return nextId_;
  }

  // Sends and waits for the reply with the same id; events in between are dropped.
  nlohmann::json call(const std::string& method, const nlohmann::json& params, const std::string& session,
                      std::chrono::steady_clock::time_point deadline) {
    int id = send(method, params, session);
    if (id < 0) return {};
    while (std::chrono::steady_clock::now() < deadline) {
      auto end = buffer_.find('\0');
      if (end != std::string::npos) {
        // Parsing without exceptions turns malformed text into a value that is no object, which is
        // skipped like an event. Bytes after the NUL stay buffered for the next round or call.
        nlohmann::json m = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (m.is_object() && m.value("id", -1) == id) return m;
        continue;
      }
      pollfd p{fromChrome_, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked again even when the browser is
      // silent.
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fromChrome_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
  }

  pid_t pid_ = -1;
  int toChrome_ = -1;
  int fromChrome_ = -1;
  int nextId_ = 0;
  std::string buffer_;
};

}  // namespace vt_media_test
