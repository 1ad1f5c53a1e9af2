#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace phone {

class PendingWork;

// A headless browser process driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
// commands go to the child's fd 3, answers come from its fd 4, each message JSON ended by a NUL byte).
// One reader thread owns the child: it starts it, reads every message and hands answers and events to
// the callbacks, on that thread. Calls may come from any thread.
class DevToolsPipe {
 public:
  using Json = nlohmann::json;
  // `result` is null when the call failed; `error` then says why.
  using Reply = std::function<void(const Json* result, const std::string& error)>;
  using EventHandler =
      std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;

  // Starts `executable` with a fresh profile; waits (bounded) for the first answer. Null with `error` set
  // when the browser cannot be started.
  static std::unique_ptr<DevToolsPipe> launch(const std::string& executable, EventHandler events,
                                              std::string* error);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends one command; `reply` is called exactly once: with the result, or with an error when the browser
  // answers with one, goes away or stays silent for `timeoutSeconds`.
  void call(const std::string& method, Json params, const std::string& sessionId, Reply reply,
            double timeoutSeconds = 30);
  // Runs `work` on the reader thread after `seconds` of real time, or at once when the browser goes away.
  void after(double seconds, std::function<void()> work);
  bool alive() const { return alive_; }
  // Closes the browser (politely, then by force) and ends the reader; pending calls fail.
  void close();

 private:
  struct Pending {
    Reply reply;
    std::chrono::steady_clock::time_point sent, deadline;
    // Holds the virtual clock while the browser works on it; let go after a while so a stuck page
    // cannot hold it for good.
    std::shared_ptr<PendingWork> work;
  };

  DevToolsPipe() = default;
  void run(std::string executable, std::string profile);
  bool start(const std::string& executable, const std::string& profile);
  bool write(const std::string& text);
  void dispatch(const std::string& text);
  void expire(bool all, const std::string& why);

  EventHandler events_;
  std::thread reader_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> closing_{false};
  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1;
  std::string profile_;

  std::mutex writeMutex_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool startDone_ = false;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers_;
};

}  // namespace phone
