#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Value.h"

namespace phone {

// Random numbers from the kernel's generator, suitable for identifiers. Thread-safe.
class Random {
 public:
  static std::uint32_t next32();
  // Uniform in [0, upperBound) without modulo bias; 0 when upperBound is 0.
  static std::uint32_t uniform(std::uint32_t upperBound);
  static void fill(void* buffer, std::size_t length);
  static Data bytes(std::size_t length);
};

}  // namespace phone
