/*
 * Converts between dates and ISO-8601 text. Formatting shifts the instant by the zone's offset for
 * that date and splits the local time into days and a remainder; parsing reads strictly from left
 * to right, checks the ranges and subtracts the offset again.
 */
#include "platform/foundation/Iso8601.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace phone {

std::string Iso8601::format(Date date, const TimeZone& zone) {
  int offset = zone.secondsFromGMT(date);
  double local = date.secondsSince1970 + offset;
  // Must come before the cast below, which is undefined for infinities and NaN.
  if (!std::isfinite(local)) return "";
  auto ms = static_cast<long long>(std::floor(local * 1000.0 + 1e-6));
  // Integer division rounds towards zero, so negative values are rounded down by hand. For ms -1,
  // secs is -1 and milli 999; days then becomes -1 and rem 86399, giving 1969-12-31T23:59:59.999.
  long long secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int milli = static_cast<int>(ms - secs * 1000);
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  long long rem = secs - days * 86400;
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600,
                (rem / 60) % 60, rem % 60, milli);
  std::string out = buf;
  if (offset == 0) return out + "Z";
  int a = std::abs(offset) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
  return out + buf;
}

std::optional<Date> Iso8601::parse(std::string_view s) {
  std::size_t i = 0;
  // Reads exactly `n` digits and moves `i` only on success.
  auto digits = [&](std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  // Consumes the character only on a match, so it also serves to probe for optional parts.
  auto expect = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, se;
  if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d) || !expect('T') ||
      !digits(2, h) || !expect(':') || !digits(2, mi) || !expect(':') || !digits(2, se))
    return std::nullopt;
  double fraction = 0;
  if (expect('.')) {
    double scale = 0.1;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A point must be followed by at least one digit.
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (expect('Z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om = 0;
    if (!digits(2, oh)) return std::nullopt;
    if (expect(':')) {
      // After a colon the minutes are required; without one, leftover text must begin with them,
      // so "+0230" and "+02" both pass.
      if (!digits(2, om)) return std::nullopt;
    } else if (i < s.size()) {
      if (!digits(2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // ok() rejects dates such as 30 February before the conversion to days. Second 60 is allowed for
  // leap seconds and runs into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  long long days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  // The text holds local time, so the offset is subtracted: 1970-01-01T02:00:00+02:00 gives 7200 -
  // 7200 = 0.
  double t = static_cast<double>(days) * 86400 + h * 3600 + mi * 60 + se + fraction - offset;
  return Date{t};
}

}  // namespace phone
