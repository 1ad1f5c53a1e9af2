/*
 * Represents an instant as a single double, so differences, shifts and comparisons are plain
 * arithmetic on seconds, fractions included.
 */
#pragma once

namespace phone {

// A wall-clock instant, seconds since 1970-01-01 UTC.
struct Date {
  double secondsSince1970 = 0;

  double timeIntervalSince(const Date& other) const { return secondsSince1970 - other.secondsSince1970; }
  Date addingTimeInterval(double seconds) const { return Date{secondsSince1970 + seconds}; }
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

}  // namespace phone
