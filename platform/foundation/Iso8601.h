#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/TimeZone.h"

namespace phone {

// ISO-8601 texts of the form yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ: milliseconds (truncated), the offset as
// "+02:00", or "Z" when the zone is at GMT; Gregorian calendar, POSIX digits.
class Iso8601 {
 public:
  static std::string format(Date date, const TimeZone& zone = TimeZone::current());
  // Reads that form; the fraction is optional (any number of digits) and the offset may be "Z",
  // "+hh:mm", "+hhmm" or "+hh". Nothing else is accepted.
  static std::optional<Date> parse(std::string_view text);
};

}  // namespace phone
