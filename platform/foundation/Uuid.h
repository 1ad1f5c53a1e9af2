#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace phone {

// A 128-bit universally unique identifier.
class Uuid {
 public:
  // Version 4 (random) from the kernel's generator.
  static Uuid random();
  // The 8-4-4-4-12 hexadecimal form, either case; nothing else.
  static std::optional<Uuid> parse(std::string_view text);

  // Canonical upper-case form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;

  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace phone
