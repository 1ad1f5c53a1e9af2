#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace phone {

// Work waiting for a media-time deadline before it is handed to its queue (DispatchQueue::after).
// On the real clock a thread hands it over when due; on the virtual clock whoever advances the clock
// does, synchronously, so tests see it in deadline order. Internal to the dispatch machinery.
class DelayedWork {
 public:
  static DelayedWork& shared();

  // `post` hands the work to its queue; it runs once, when the media time reaches `deadline`.
  void schedule(double deadline, std::function<void()> post);
  // Hands over everything due now, earliest first.
  void fireDue();
  std::optional<double> nextDeadline() const;
  // Deadlines of one clock mean nothing on another: switching drops the waiting work.
  void clockChanged();

 private:
  DelayedWork() = default;
  void run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::multimap<std::pair<double, std::uint64_t>, std::function<void()>> items_;
  std::uint64_t seq_ = 0;
  bool threadStarted_ = false;
  // Serialises hand-overs so two advancing threads keep deadline order.
  std::mutex fireMutex_;
};

}  // namespace phone
