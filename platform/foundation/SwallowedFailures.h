#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

// Failures caught at an edge that must never throw (a queue item, a timer, an SDK operation) are noted
// here, so work that was dropped stays visible: tests fail on one they did not expect. Thread-safe.
struct SwallowedFailure {
  std::uint64_t index = 0;  // 1 for the first failure of the process
  std::string where;        // "Class.method" or "queue <label>"
  std::string what;         // the exception's message, if it had one
};

class SwallowedFailures {
 public:
  static void note(std::string_view where, const std::exception_ptr& failure) noexcept;
  // How many were noted so far.
  static std::uint64_t count() noexcept;
  // Those after `index` (only the latest few are kept).
  static std::vector<SwallowedFailure> since(std::uint64_t index);
};

}  // namespace phone
