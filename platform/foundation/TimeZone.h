#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"

namespace phone {

// A time zone: its offset from GMT and abbreviation at a date. Named zones are read from the system's
// zone database (/usr/share/zoneinfo); after the last recorded transition the last rule stays.
class TimeZone {
 public:
  // The device's zone: the one set with setDefault, else $TZ (a zone name), else /etc/localtime,
  // else GMT.
  static TimeZone current();
  static void setDefault(std::optional<TimeZone> zone);

  static std::optional<TimeZone> named(const std::string& name);
  static TimeZone gmt();
  // A fixed offset; abbreviation "GMT+2", "GMT-5:30", "GMT" for 0.
  static TimeZone fixed(int secondsFromGMT);

  const std::string& name() const;
  int secondsFromGMT(Date date) const;
  // "CEST", "PST"; zones without a letter abbreviation read as "GMT+3".
  std::string abbreviation(Date date) const;
  bool isDaylightSavingTime(Date date) const;

  struct Rules;

 private:
  explicit TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;
};

}  // namespace phone
