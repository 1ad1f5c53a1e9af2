/*
 * Checks that dates turn into ISO 8601 text in a given zone and back again, with one instant in
 * May 2020 as the common reference. Time zones are tested along the way, because the offset in the
 * text and the daylight saving state depend on both the zone and the date. The device zone is
 * shared state, so the test that sets it also clears it.
 */
#include "platform/foundation/Iso8601.h"

#include <gtest/gtest.h>

#include "platform/foundation/TimeZone.h"

namespace phone {
namespace {

// 2020-05-17T07:41:07.123Z
constexpr double kMay2020 = 1589701267.123;

TEST(Iso8601Test, FormatsWithMillisecondsAndOffset) {
  struct Case {
    double seconds;
    TimeZone zone;
    const char* text;
  };
  // The same instant moves with the offset: 07:41 less 5:30 gives 02:11. For -0.5 the time must
  // round down to the previous day at 23:59:59.500, not towards zero, and 951782400 falls on the
  // leap day of 2000.
  const Case cases[] = {
      {kMay2020, TimeZone::fixed(7200), "2020-05-17T09:41:07.123+02:00"},
      {kMay2020, TimeZone::gmt(), "2020-05-17T07:41:07.123Z"},
      {kMay2020, TimeZone::fixed(-(5 * 3600 + 30 * 60)), "2020-05-17T02:11:07.123-05:30"},
      {kMay2020 + 0.0009, TimeZone::gmt(), "2020-05-17T07:41:07.123Z"},  // truncated, not rounded
      {0, TimeZone::gmt(), "1970-01-01T00:00:00.000Z"},
      {-0.5, TimeZone::gmt(), "1969-12-31T23:59:59.500Z"},
      {951782400, TimeZone::gmt(), "2000-02-29T00:00:00.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Iso8601::format(Date{c.seconds}, c.zone), c.text);
}

TEST(Iso8601Test, NamedZonesFollowDaylightSaving) {
  std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(Iso8601::format(Date{kMay2020}, *berlin), "2020-05-17T09:41:07.123+02:00");
  EXPECT_EQ(berlin->abbreviation(Date{kMay2020}), "CEST");
  EXPECT_TRUE(berlin->isDaylightSavingTime(Date{kMay2020}));
  Date january{1579000000};
  // Date, time and milliseconds take 23 characters, so the rest is just the offset.
  EXPECT_EQ(Iso8601::format(january, *berlin).substr(23), "+01:00");
  EXPECT_EQ(berlin->abbreviation(january), "CET");
  EXPECT_EQ(berlin->name(), "Europe/Berlin");

  std::optional<TimeZone> dubai = TimeZone::named("Asia/Dubai");  // numeric abbreviation in the database
  ASSERT_TRUE(dubai);
  // Minutes appear only when needed: four hours give GMT+4, while 3 hours and 1800 seconds west
  // give GMT-3:30.
  EXPECT_EQ(dubai->abbreviation(Date{kMay2020}), "GMT+4");
  EXPECT_EQ(TimeZone::fixed(-(3 * 3600 + 1800)).abbreviation(Date{0}), "GMT-3:30");

  // Relative paths, unknown names and absolute paths all give no zone, even where a file exists at
  // that path.
  EXPECT_FALSE(TimeZone::named("../../etc/passwd"));
  EXPECT_FALSE(TimeZone::named("No/Such_Zone"));
  EXPECT_FALSE(TimeZone::named("/etc/localtime"));
}

TEST(Iso8601Test, DeviceZoneCanBeSet) {
  TimeZone::setDefault(TimeZone::fixed(3600));
  EXPECT_EQ(Iso8601::format(Date{kMay2020}), "2020-05-17T08:41:07.123+01:00");
  // Clears the override so later tests do not inherit it; a named zone must still be available.
  TimeZone::setDefault(std::nullopt);
  EXPECT_FALSE(TimeZone::current().name().empty());
}

TEST(Iso8601Test, ParsesAndRejects) {
  struct Case {
    const char* text;
    double seconds;
  };
  // Fractions are optional and the offset may be Z, hh:mm, hhmm or hh. 09:41:07+0200 and
  // 04:41:07-03 are both 07:41:07 UTC.
  const Case good[] = {
      {"2020-05-17T09:41:07.123+02:00", kMay2020}, {"2020-05-17T07:41:07.123Z", kMay2020},
      {"2020-05-17T07:41:07Z", 1589701267},        {"2020-05-17T09:41:07+0200", 1589701267},
      {"2020-05-17T04:41:07-03", 1589701267},
  };
  for (const Case& c : good) {
    std::optional<Date> d = Iso8601::parse(c.text);
    ASSERT_TRUE(d) << c.text;
    // Doubles of this size are about 2.4e-7 apart, so exact equality would be too strict.
    EXPECT_NEAR(d->secondsSince1970, c.seconds, 1e-6) << c.text;
  }
  // Covers a missing time or zone, impossible months, days and hours, a point without digits,
  // trailing text, a space for the T and a one-digit offset hour.
  const char* bad[] = {"",
                       "2020-05-17",
                       "2020-05-17T07:41:07",
                       "2020-13-17T07:41:07Z",
                       "2020-02-30T07:41:07Z",
                       "2020-05-17T07:41:07.Z",
                       "2020-05-17T07:41:07Zjunk",
                       "2020-05-17 07:41:07Z",
                       "2020-05-17T25:41:07Z",
                       "2020-05-17T07:41:07+2:00"};
  for (const char* text : bad) EXPECT_FALSE(Iso8601::parse(text)) << text;
  Date now{1'700'000'123.456};
  // The value has just three decimals, so cutting to milliseconds loses nothing and the round trip
  // must match.
  EXPECT_NEAR(Iso8601::parse(Iso8601::format(now, TimeZone::fixed(-7200)))->secondsSince1970,
              1'700'000'123.456, 1e-6);
}

}  // namespace
}  // namespace phone
