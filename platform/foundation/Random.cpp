#include "platform/foundation/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace phone {

void Random::fill(void* buffer, std::size_t length) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator no identifier would be safe to hand out.
      std::fprintf(stderr, "random: getrandom failed\n");
      std::abort();
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
}

std::uint32_t Random::next32() {
  std::uint32_t v;
  fill(&v, sizeof v);
  return v;
}

std::uint32_t Random::uniform(std::uint32_t upperBound) {
  if (upperBound < 2) return 0;
  // Reject the low values that would make some results more likely.
  std::uint32_t min = (0u - upperBound) % upperBound;
  for (;;) {
    std::uint32_t r = next32();
    if (r >= min) return r % upperBound;
  }
}

Data Random::bytes(std::size_t length) {
  Data d(length);
  if (length) fill(d.data(), length);
  return d;
}

}  // namespace phone
