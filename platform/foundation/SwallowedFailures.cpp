/*
 * Keeps a process-wide count of caught exceptions and the text of the latest 32, under one mutex.
 * A caller can read count(), run something, and pass that number to since() to get what was noted
 * in between.
 */
#include "platform/foundation/SwallowedFailures.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace phone {

namespace {

constexpr std::size_t kKept = 32;

struct Log {
  std::atomic<std::uint64_t> count{0};
  std::mutex m;
  std::deque<SwallowedFailure> recent;
};

Log& log() {
  static auto* l = new Log();  // never destroyed: queue threads may still note during exit
  return *l;
}

// Rethrowing is how the type behind an exception_ptr is reached; a null pointer gives an empty
// text.
std::string describe(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(not a std::exception)";
  }
}

}  // namespace

void SwallowedFailures::note(std::string_view where, const std::exception_ptr& failure) noexcept {
  auto& l = log();
  std::string what;
  try {
    what = describe(failure);
  } catch (...) {
  }
  std::lock_guard lock(l.m);
  // Numbered under the lock, so `recent` stays in ascending index order.
  const auto index = l.count.fetch_add(1) + 1;
  try {
    l.recent.push_back({index, std::string(where), std::move(what)});
    if (l.recent.size() > kKept) l.recent.pop_front();
  } catch (...) {
    // Out of memory: the count still tells.
  }
}

std::uint64_t SwallowedFailures::count() noexcept {
  auto& l = log();
  // Waits for a note in progress, so a failure is not counted here before its entry is stored.
  std::lock_guard lock(l.m);
  return l.count.load();
}

std::vector<SwallowedFailure> SwallowedFailures::since(std::uint64_t index) {
  auto& l = log();
  std::lock_guard lock(l.m);
  std::vector<SwallowedFailure> out;
  for (const auto& f : l.recent)
    if (f.index > index) out.push_back(f);
  return out;
}

}  // namespace phone
