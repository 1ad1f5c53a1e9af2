#pragma once

#include "server/SessionStore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel::server {

// Deletes the sessions whose last activity is older than the retention, on the server's own clock
// (never the times clients report): once at start, then every `period`. A pass deletes in bounded
// batches, letting uploads in between, and at most `kMaxPerPass` sessions; the rest waits for the
// next pass.
class Retention {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Retention(
      SessionStore& store, int days, Clock clock = [] { return std::chrono::system_clock::now(); })
      : store_(store), days_(days), clock_(std::move(clock)) {}
  ~Retention() { stop(); }
  Retention(const Retention&) = delete;
  Retention& operator=(const Retention&) = delete;

  // One pass now; how many sessions it deleted.
  size_t sweep();
  // Passes on a thread of its own, the first at once.
  void start(std::chrono::milliseconds period = std::chrono::hours(1));
  void stop();

  static constexpr size_t kBatch = 100;
  static constexpr size_t kMaxPerPass = 10000;

 private:
  SessionStore& store_;
  int days_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vistrel::server
