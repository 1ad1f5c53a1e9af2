/*
 * Starts a Chromium child, talks to it over two pipes and turns that message stream into blocking
 * calls for tests. start() must succeed before the page calls, because it opens the pipes and
 * attaches the session they use. Those calls go through call(), which numbers a message, hands it
 * to send() and reads with receive() until the answer of that number comes. Events met on the way
 * are queued in pendingEvents_, where navigate() looks for the page's load. stop() undoes start()
 * and also runs from the destructor.
 */
#include "server/dashboard/HeadlessBrowser.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vistrel::server::test {
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// EVP_DecodeBlock counts '=' padding as zero bytes, so the padding has to come off its result.
// "TWE=" gives n = 3 with one '=', which leaves the two bytes "Ma". Bad input gives an empty
// string, which screenshot() takes as a failure.
std::string decodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace

HeadlessBrowser::~HeadlessBrowser() {
  stop();
}

bool HeadlessBrowser::start(int width, int height, std::string* error) {
  char profileTemplate[] = "/tmp/vt-chromium-XXXXXX";
  if (!mkdtemp(profileTemplate)) {
    *error = "cannot make a profile directory";
    return false;
  }
  profile_ = profileTemplate;
  int commands[2], answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    *error = "cannot make pipes";
    return false;
  }
  std::vector<std::string> args = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--ignore-certificate-errors",  // the test server's own CA only
                                   "--autoplay-policy=no-user-gesture-required",
                                   "--mute-audio",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.string(),
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   "about:blank"};
  // Chromium refuses to run as root with its sandbox on. The insertion has to come before argv is
  // built, because argv points into the strings of args.
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All four pipe ends are close-on-exec, so of them the browser keeps just the two placed at 3
  // and 4.
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // The browser's temporary files go inside the profile, so stop() removes them even after a kill.
  std::vector<std::string> env;
  // If the directory can't be made, ec is set and the inherited TMPDIR is passed on; otherwise it
  // is dropped, so that the new entry is the only one.
  std::error_code ec;
  fs::create_directory(profile_ / "tmp", ec);
  for (char** e = environ; *e; ++e)
    if (ec || std::string_view(*e).substr(0, 7) != "TMPDIR=") env.emplace_back(*e);
  if (!ec) env.push_back("TMPDIR=" + (profile_ / "tmp").string());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "chromium", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(devnull);
  ::close(commands[0]);
  ::close(answers[1]);
  // With the child's ends closed here, receive() sees end of file when the browser exits. Both
  // fields are set before rc is checked, so that stop() closes them after a failed spawn too.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps stop() from waiting on or killing some
    // other process.
    pid_ = -1;
    *error = "cannot start chromium";
    return false;
  }

  auto targets = call("Target.getTargets", json::object(), error, false);
  if (!targets) return false;
  std::string targetId;
  for (const auto& info : (*targets)["targetInfos"]) {
    if (info.value("type", "") == "page") targetId = info.value("targetId", "");
  }
  if (targetId.empty()) {
    auto created = call("Target.createTarget", {{"url", "about:blank"}}, error, false);
    if (!created) return false;
    targetId = (*created)["targetId"];
  }
  // With flatten, the page's messages share this pipe and carry a top-level sessionId, which
  // call() adds unless onPage is false, as it must be until this answer comes.
  auto attached = call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, error, false);
  if (!attached) return false;
  sessionId_ = (*attached)["sessionId"];
  // Lifecycle events name the document they belong to, which the plain load event does not.
  return call("Page.enable", json::object(), error).has_value() &&
         call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, error).has_value() &&
         call("Runtime.enable", json::object(), error).has_value();
}

// Each step checks and resets its own field, so a second call, or one after a half-finished
// start(), does only what is left. The profile goes last, once the browser has exited and no
// longer writes there.
void HeadlessBrowser::stop() {
  if (toBrowser_ >= 0) {
    if (pid_ > 0) send({{"id", nextId_++}, {"method", "Browser.close"}});
    ::close(toBrowser_);
    toBrowser_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    // waitpid gives 0 while the child still runs. After 10 s the child is killed, and the blocking
    // waitpid collects it so that no zombie stays.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (secondsSince(start) > 10) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (fromBrowser_ >= 0) {
    ::close(fromBrowser_);
    fromBrowser_ = -1;
  }
  if (!profile_.empty()) {
    std::error_code ec;
    fs::remove_all(profile_, ec);
    profile_.clear();
  }
}

// JSON escapes control characters, so the NUL added here is the only one in the message. A pipe
// may take just part of a large text, hence the loop. Once the browser is gone, this returns false
// only where SIGPIPE is ignored; otherwise the signal ends the process.
bool HeadlessBrowser::send(const json& message) {
  std::string text = message.dump() + '\0';
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(toBrowser_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<json> HeadlessBrowser::receive(double timeoutSeconds) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Whole messages already in buffer_ come first, even when the time is up. One read may bring
    // several messages or part of one; the rest stays in buffer_ for the next call.
    size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      json message = json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      return message;
    }
    double left = timeoutSeconds - secondsSince(start);
    if (left <= 0) return std::nullopt;
    pollfd fd{fromBrowser_, POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would spin
    // without waiting.
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<json> HeadlessBrowser::call(const std::string& method, const json& params, std::string* error,
                                          bool onPage, double timeoutSeconds) {
  int id = nextId_++;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (onPage) message["sessionId"] = sessionId_;
  if (!send(message)) {
    if (error) *error = method + ": the browser went away";
    return std::nullopt;
  }
  auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < timeoutSeconds) {
    auto answer = receive(timeoutSeconds - secondsSince(start));
    if (!answer) break;
    // A message without an id is an event and is kept for navigate(). An answer with another id,
    // such as a late one to a command that timed out, is dropped below.
    if (!answer->contains("id")) {
      pendingEvents_.push_back(*answer);
      continue;
    }
    if ((*answer)["id"] != id) continue;
    if (answer->contains("error")) {
      if (error) *error = method + ": " + (*answer)["error"].dump();
      return std::nullopt;
    }
    return answer->value("result", json::object());
  }
  if (error) *error = method + ": no answer";
  return std::nullopt;
}

bool HeadlessBrowser::navigate(const std::string& url, std::string* error, double timeoutSeconds) {
  // Events still on their way from an earlier document (its load, or the blank page's at start) are
  // told apart by their loader: only this navigation's document, or one that replaced it in the same
  // frame (a page that moves on by itself, as the login does), ends the wait.
  pendingEvents_ = json::array();
  auto result = call("Page.navigate", {{"url", url}}, error, true, timeoutSeconds);
  if (!result) return false;
  if (result->contains("errorText")) {
    if (error) *error = "navigate: " + (*result)["errorText"].dump();
    return false;
  }
  // A change of the fragment only: the document stays, with no load of its own.
  if (!result->contains("loaderId")) return true;
  const std::string frameId = result->value("frameId", "");
  std::vector<std::string> loaders = {result->value("loaderId", "")};
  // Set once the frame has switched to the requested document. Until then another loader is an
  // older document and is ignored; afterwards it is a successor. With A requested, frameNavigated
  // for A and then B makes loaders {A, B}, and a load of either ends the wait.
  bool committed = false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The first pass covers events that call() queued while it waited for the Page.navigate
    // answer, since a fast page may have loaded by then. Later passes see just the event received
    // below.
    for (const auto& event : pendingEvents_) {
      const std::string method = event.value("method", "");
      const json params = event.value("params", json::object());
      if (method == "Page.frameNavigated") {
        const json frame = params.value("frame", json::object());
        if (frame.value("id", "") != frameId) continue;
        std::string loader = frame.value("loaderId", "");
        if (loader == loaders.front())
          committed = true;
        else if (committed)
          loaders.push_back(loader);
      } else if (method == "Page.lifecycleEvent" && params.value("name", "") == "load" &&
                 params.value("frameId", "") == frameId &&
                 std::find(loaders.begin(), loaders.end(), params.value("loaderId", "")) != loaders.end()) {
        pendingEvents_ = json::array();
        return true;
      }
    }
    pendingEvents_ = json::array();
    double left = timeoutSeconds - secondsSince(start);
    if (left <= 0) break;
    auto event = receive(left);
    if (!event) break;
    if (!event->contains("id")) pendingEvents_.push_back(*event);
  }
  if (error)
    *error = "navigate: no load event for " + url + " in " +
             std::to_string(static_cast<int>(timeoutSeconds)) + " s" +
             (committed ? " (the document came)" : " (no document came)");
  return false;
}

std::optional<json> HeadlessBrowser::evaluate(const std::string& expression, std::string* error) {
  auto result = call("Runtime.evaluate",
                     {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, error);
  if (!result) return std::nullopt;
  if (result->contains("exceptionDetails")) {
    if (error) *error = "evaluate: " + (*result)["exceptionDetails"].dump();
    return std::nullopt;
  }
  // An undefined result has no "value" field and comes back as JSON null, so nullopt stays
  // reserved for failures.
  return (*result)["result"].value("value", json(nullptr));
}

bool HeadlessBrowser::waitFor(const std::string& expression, double timeoutSeconds) {
  auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < timeoutSeconds) {
    // A failed evaluate(), such as a lookup on an element that isn't there yet, counts as not yet
    // true and is tried again. A promise would pass at once, since Boolean() sees the object and
    // not its outcome.
    auto value = evaluate("Boolean(" + expression + ")");
    if (value && *value == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the browser runs on real time
  }
  return false;
}

bool HeadlessBrowser::screenshot(const fs::path& file, std::string* error) {
  auto shot = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, error);
  if (!shot || !(*shot)["data"].is_string()) return false;
  std::string png = decodeBase64((*shot)["data"]);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << png;
  return out.good() && !png.empty();
}

}  // namespace vistrel::server::test
