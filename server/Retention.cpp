/*
 * Deletes expired sessions in batches on a background thread; stop() sets a flag under the mutex,
 * which both the batch loop and the wait between passes check, then joins the thread.
 */
#include "server/Retention.h"

#include <iostream>

namespace vistrel::server {

size_t Retention::sweep() {
  if (days_ <= 0) return 0;
  auto cutoff = clock_() - std::chrono::hours(24) * days_;
  size_t total = 0;
  while (total < kMaxPerPass) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    size_t deleted = store_.deleteSessionsBefore(cutoff, kBatch);
    total += deleted;
    // A batch that is not full ends the pass: 100, 100 and 40 deleted stop it at 240.
    if (deleted < kBatch) break;
  }
  return total;
}

void Retention::start(std::chrono::milliseconds period) {
  if (days_ <= 0 || thread_.joinable()) return;
  thread_ = std::thread([this, period] {
    for (;;) {
      size_t deleted = sweep();
      if (deleted > 0)
        std::cerr << "retention: deleted " << deleted << " session(s) inactive for more than " << days_
                  << " days" << std::endl;
      std::unique_lock lock(mutex_);
      // Waiting on the flag, not on time alone, lets stop() cut the period short.
      if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
  });
}

void Retention::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vistrel::server
