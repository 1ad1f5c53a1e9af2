/*
 * Runs a headless browser as a child process and exchanges JSON messages with it over two pipes,
 * each message ended by a null byte. launch starts a reader thread that forks the child, then
 * hands each answer to the Reply stored under its id and other messages to the event handler. The
 * same thread runs timers and timeouts, so a callback that blocks there delays all the others.
 * mutex_ guards the pending calls and timers, writeMutex_ the sending descriptor, and callbacks
 * run with both released. close ends the browser, joins the reader and then removes the profile.
 */
#include "platform/webkit/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/foundation/DispatchQueue.h"

extern char** environ;

namespace phone {

namespace {

// An unanswered call lets go of its PendingWork after this long, though it still waits for its
// reply.
constexpr double kWorkHoldSeconds = 2.0;
// How long a closing browser gets before SIGKILL, counted from the close request and afresh once
// its pipe has ended.
constexpr double kCloseGraceSeconds = 3.0;

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A profile directory named after this process, so the ones a killed process left behind can go.
std::string tempProfile() {
  const char* env = std::getenv("TMPDIR");
  std::filesystem::path base = env && *env ? env : "/tmp";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("vt-webview-", 0) != 0) continue;
    // The prefix is 11 characters long, and strtol stops at the next dash: "vt-webview-4321-abc"
    // gives 4321.
    long pid = std::strtol(name.c_str() + 11, nullptr, 10);
    // Signal 0 only tests whether the process exists. ESRCH alone means it is gone; with EPERM it
    // lives under another user, and its directory stays.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ec);
  }
  std::string path = (base / ("vt-webview-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so path then holds the real name.
  if (!mkdtemp(path.data())) return {};
  return path;
}

}  // namespace

std::unique_ptr<DevToolsPipe> DevToolsPipe::launch(const std::string& executable, EventHandler events,
                                                   std::string* error) {
  std::unique_ptr<DevToolsPipe> pipe(new DevToolsPipe());
  pipe->events_ = std::move(events);
  std::string profile = tempProfile();
  if (profile.empty()) {
    if (error) *error = "cannot make a browser profile directory";
    return nullptr;
  }
  // The reader thread starts the child: the browser's death signal follows the thread that forked it.
  pipe->reader_ = std::thread([p = pipe.get(), executable, profile] { p->run(executable, profile); });
  {
    // startDone_ is set whether or not the start worked, so this wait ends in both cases; alive_
    // tells which it was.
    std::unique_lock lock(pipe->mutex_);
    pipe->started_.wait(lock, [&] { return pipe->startDone_; });
  }
  if (!pipe->alive_) {
    if (error) *error = "cannot start the browser " + executable;
    pipe->close();
    return nullptr;
  }
  // The first answer tells the browser is listening.
  std::mutex m;
  std::condition_variable cv;
  bool answered = false, ok = false;
  std::string why;
  pipe->call(
      "Browser.getVersion", Json::object(), "",
      [&](const Json* result, const std::string& e) {
        std::lock_guard l(m);
        answered = true;
        ok = result != nullptr;
        why = e;
        // Notified with m held: otherwise launch could wake, see answered and return, destroying
        // cv while it is still being notified. The captures by reference hold because launch waits
        // for this reply, which also comes on a timeout or when the browser ends.
        cv.notify_all();
      },
      30);
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return answered; });
  }
  if (!ok) {
    if (error) *error = "the browser did not answer: " + why;
    pipe->close();
    return nullptr;
  }
  return pipe;
}

DevToolsPipe::~DevToolsPipe() {
  close();
}

bool DevToolsPipe::start(const std::string& executable, const std::string& profile) {
  profile_ = profile;
  int commands[2], answers[2];
  // Close-on-exec keeps these ends out of other programs the host starts, where a stray copy would
  // hold a pipe open.
  if (pipe2(commands, O_CLOEXEC) != 0) return false;
  if (pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return false;
  }
  std::vector<std::string> args = {executable,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--hide-scrollbars",
                                   "--mute-audio",
                                   "--force-color-profile=srgb",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile};
  // The browser refuses to run as root with its sandbox on.
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  // The argument and environment arrays are built before the fork because the child must not
  // allocate. Their pointers reach into args and env, which must not change from here on.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The browser's own temporary files (its singleton socket's folder) go inside the profile, so they go
  // with it, also when the browser was killed and could not remove them.
  std::string tmp = profile + "/tmp";
  std::vector<std::string> env;
  if (::mkdir(tmp.c_str(), 0700) == 0 || errno == EEXIST) {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp);
  } else {
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Copied to 10 or higher first, so that filling 3 and 4, where the browser expects its pipes,
    // cannot overwrite an end still needed. If answers[1] were 3, a direct dup2 of commands[0]
    // onto 3 would close it. The dup2 copies do not carry close-on-exec, so they survive the exec.
    int in = fcntl(commands[0], F_DUPFD, 10);
    int out = fcntl(answers[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // None of the host's own descriptors stay open in the browser.
    if (syscall(SYS_close_range, 5U, ~0U, 0U) != 0)
      for (int fd = 5; fd < 4096; ++fd) ::close(fd);
    execve(argv[0], argv.data(), envp.data());
    // start does not notice a failed exec. It shows when the answer pipe ends and the first call
    // in launch fails.
    _exit(127);
  }
  // The parent also closes the child's ends: while it held its own answers[1], read could not
  // report the end of the pipe.
  if (devnull >= 0) ::close(devnull);
  ::close(commands[0]);
  ::close(answers[1]);
  if (pid < 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    return false;
  }
  pid_ = pid;
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  return true;
}

void DevToolsPipe::run(std::string executable, std::string profile) {
  bool ok = start(executable, profile);
  {
    std::lock_guard lock(mutex_);
    alive_ = ok;
    startDone_ = true;
  }
  started_.notify_all();
  if (!ok) return;

  std::string buffer;
  std::chrono::steady_clock::time_point closeAsked{};
  bool killed = false, reaped = false;
  int status = 0;
  for (;;) {
    pollfd fd{fromBrowser_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle pipe can delay timers, timeouts and the check of
    // closing_.
    int n = ::poll(&fd, 1, 50);
    if (n > 0) {
      char chunk[1 << 16];
      ssize_t got = ::read(fromBrowser_, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0, end;
      // A read can hold several messages or stop inside one. After "A", a null byte and "B", A is
      // dispatched and B stays in the buffer until its own null byte arrives.
      while ((end = buffer.find('\0', start)) != std::string::npos) {
        dispatch(buffer.substr(start, end - start));
        start = end + 1;
      }
      buffer.erase(0, start);
    } else if (n < 0 && errno != EINTR) {
      break;
    } else if (n == 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Ended, and all it wrote is read: a process it left behind may hold the pipe open for ever.
      reaped = true;
      break;
    }
    expire(false, "");
    if (closing_) {
      auto now = std::chrono::steady_clock::now();
      if (closeAsked == std::chrono::steady_clock::time_point{}) closeAsked = now;
      if (!killed && secondsBetween(closeAsked, now) > kCloseGraceSeconds) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
    }
  }
  {
    // Cleared under the lock before the last expire: a call or timer added at the same moment is
    // either already listed, and ended below, or sees alive_ false and is turned away.
    std::lock_guard lock(mutex_);
    alive_ = false;
  }
  expire(true, "the browser went away");
  // Its pipe is gone: a browser that does not end soon after (one that lives on, or is stuck shutting
  // down) is of no use and must not keep close() waiting.
  auto gone = std::chrono::steady_clock::now();
  // Unless close was asked for, the browser is killed on the first pass. Waiting for it here also
  // keeps it from staying a zombie.
  while (!reaped && ::waitpid(pid_, &status, WNOHANG) == 0) {
    if (!closing_ || secondsBetween(gone, std::chrono::steady_clock::now()) > kCloseGraceSeconds) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fromBrowser_);
  fromBrowser_ = -1;
}

bool DevToolsPipe::write(const std::string& text) {
  // Held for the whole message, because a pipe may take it in pieces and those of two callers must
  // not mix.
  std::lock_guard lock(writeMutex_);
  if (toBrowser_ < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(toBrowser_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void DevToolsPipe::call(const std::string& method, Json params, const std::string& sessionId, Reply reply,
                        double timeoutSeconds) {
  std::int64_t id;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (!alive_ || closing_) {
      refused = true;
      id = 0;
    } else {
      // Registered before it is sent, since the reader thread may get the answer before write
      // returns.
      id = nextId_++;
      auto now = std::chrono::steady_clock::now();
      pending_[id] = Pending{reply, now,
                             now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(timeoutSeconds)),
                             std::make_shared<PendingWork>()};
    }
  }
  // This reply runs on the caller's thread, before call returns, so callers must not hold a lock
  // that the reply takes.
  if (refused) {
    if (reply) reply(nullptr, method + ": the browser is not running");
    return;
  }
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  static const bool trace = std::getenv("VT_DEVTOOLS_TRACE") != nullptr;
  if (trace) fprintf(stderr, "devtools -> %lld %s\n", static_cast<long long>(id), method.c_str());
  if (!write(message.dump() + '\0')) {
    Reply r;
    {
      std::lock_guard lock(mutex_);
      // The reader may have expired the entry meanwhile. Whoever removes it from pending_ under
      // the lock calls the reply, so it is called only once.
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        r = std::move(it->second.reply);
        pending_.erase(it);
      }
    }
    if (r) r(nullptr, method + ": the browser went away");
  }
}

void DevToolsPipe::dispatch(const std::string& text) {
  static const bool trace = std::getenv("VT_DEVTOOLS_TRACE") != nullptr;
  if (trace) fprintf(stderr, "devtools <- %.300s\n", text.c_str());
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and is dropped below.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto idIt = message.find("id");
  if (idIt != message.end() && idIt->is_number_integer()) {
    Reply reply;
    // Let go of the clock only after the reply has posted what it posts.
    std::shared_ptr<PendingWork> work;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(idIt->get<std::int64_t>());
      // An answer that comes after its call has timed out finds no entry and is dropped.
      if (it == pending_.end()) return;
      reply = std::move(it->second.reply);
      work = std::move(it->second.work);
      pending_.erase(it);
    }
    if (!reply) return;
    if (auto e = message.find("error"); e != message.end()) {
      reply(nullptr, e->is_object() ? e->value("message", e->dump()) : e->dump());
    } else {
      // A missing result becomes an empty object, so a null pointer always means failure to the
      // reply.
      static const Json empty = Json::object();
      auto r = message.find("result");
      reply(r != message.end() ? &*r : &empty, "");
    }
    return;
  }
  if (!events_) return;
  std::string method = message.value("method", "");
  if (method.empty()) return;
  static const Json none = Json::object();
  auto p = message.find("params");
  events_(method, p != message.end() ? *p : none, message.value("sessionId", ""));
}

void DevToolsPipe::after(double seconds, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (alive_ && !closing_) {
      timers_.emplace_back(
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(seconds)),
          std::move(work));
      return;
    }
  }
  // With no reader to run the timer, the work is done at once on the caller's thread instead of
  // being lost.
  if (work) work();
}

void DevToolsPipe::expire(bool all, const std::string& why) {
  // Gathered under the lock and run after it, so callbacks can use call and after themselves. held
  // keeps the PendingWork of failed calls until their replies have run.
  std::vector<std::pair<Reply, std::string>> failed;
  std::vector<std::shared_ptr<PendingWork>> held;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    for (auto it = timers_.begin(); it != timers_.end();) {
      // With all set, timers run early rather than being dropped.
      if (all || now >= it->first) {
        due.push_back(std::move(it->second));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (all || now >= it->second.deadline) {
        failed.emplace_back(std::move(it->second.reply), all ? why : "no answer in time");
        held.push_back(std::move(it->second.work));
        it = pending_.erase(it);
        continue;
      }
      // A call with a 30 second timeout gives up its hold after 2 seconds and fails after 30.
      if (it->second.work && secondsBetween(it->second.sent, now) > kWorkHoldSeconds) it->second.work.reset();
      ++it;
    }
  }
  for (auto& [reply, text] : failed)
    if (reply) reply(nullptr, text);
  for (auto& work : due)
    if (work) work();
}

void DevToolsPipe::close() {
  // Nothing left to end or remove, so a repeated close, such as the destructor's, does nothing.
  if (!reader_.joinable() && toBrowser_ < 0 && profile_.empty()) return;
  closing_ = true;
  if (alive_) write(Json{{"id", 0}, {"method", "Browser.close"}}.dump() + '\0');
  {
    // Taking writeMutex_ lets a write in progress finish before its descriptor is closed; later
    // ones see -1 and fail.
    std::lock_guard lock(writeMutex_);
    if (toBrowser_ >= 0) {
      ::close(toBrowser_);
      toBrowser_ = -1;
    }
  }
  // From one of its own callbacks the reader cannot wait for itself: it ends once the browser has gone.
  if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) return;
  if (reader_.joinable()) reader_.join();
  // Removed only after the join, when the browser has been reaped and no longer writes there. A
  // close from a callback returns before this, leaving the join and the removal to a later close
  // on another thread.
  if (!profile_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
  }
}

}  // namespace phone
