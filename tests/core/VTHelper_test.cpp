/*
 * Checks the helpers that make identifiers, convert dictionaries to strings, swallow exceptions
 * and format times, and then the internal properties dictionary, which takes its framework name
 * from the shared helper instance. The time test sets the process's TZ variable and a virtual
 * clock before asking for results, so its expected values do not depend on the machine.
 */
#include "core/VTHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/foundation/Clock.h"
#include "src/net/VTInternalProperties.h"
#include "tests/support/TestWorld.h"

#include <set>
#include <stdexcept>

using namespace vistrel;
using phone::Array;
using phone::Dictionary;
using phone::Value;

TEST(VTHelper, IdentifiersUseTheAlphabet) {
  const std::string& alphabet = VTHelper::identifierAlphabet();
  ASSERT_EQ(alphabet.size(), 64u);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string e = VTHelper::uniqueEventID(), u = VTHelper::randomUserIdentifier();
    ASSERT_EQ(e.size(), 10u);
    ASSERT_EQ(u.size(), 20u);
    EXPECT_EQ(e.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(u.find_first_not_of(alphabet), std::string::npos);
    // Twenty characters from 64 symbols give 2^120 identifiers, so a repeat within 200 draws
    // points to a broken generator. The shorter event IDs are checked for length and alphabet but
    // not for repeats.
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  const std::string uuid = VTHelper::uniqueIdentifier();
  EXPECT_EQ(VTHelper::canonicalUUID(uuid), uuid);  // 8-4-4-4-12 hexadecimal, upper case
  EXPECT_EQ(uuid[14], '4');                        // version 4
  // Index 14 opens the third group (8+1+4+1) and index 19 the fourth. The fourth starts with the
  // variant bits 10xx, which leaves 8, 9, A or B.
  EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
}

TEST(VTHelper, StringsOnlyDictionary) {
  Value strings(Dictionary{{"a", "x\ny"}});
  EXPECT_EQ(VTHelper::dictionaryWithStringsOnlyWithDictionary(strings), strings);  // unchanged, newline kept
  // One non-string key or value sends the whole dictionary through conversion, so even the plain
  // string loses its newline. The key 7 becomes "7", and the null entry is dropped instead of
  // turned into text.
  Value mixed(Dictionary{{"n", 42}, {"s", "line\nbreak"}, {7, "seven"}, {"d", 1.5}, {"z", Value()}});
  Value out = VTHelper::dictionaryWithStringsOnlyWithDictionary(mixed);
  EXPECT_EQ(out["n"], Value("42"));
  EXPECT_EQ(out["s"], Value("linebreak"));
  EXPECT_EQ(out["7"], Value("seven"));
  EXPECT_EQ(out["d"], Value("1.5"));
  EXPECT_FALSE(out.dictionary().contains("z"));
  EXPECT_TRUE(VTHelper::dictionaryWithStringsOnlyWithDictionary(Value(Array{})).isNull());
}

TEST(VTHelper, GuardedSwallowsFailures) {
  vistrel::testing::allowSwallowedFailures("C.m");
  EXPECT_EQ(VTHelper::guarded(
                "C", "m", []() -> int { throw std::runtime_error("boom"); }, -1),
            -1);
  EXPECT_EQ(VTHelper::guarded(
                "C", "m", [] { return 3; }, -1),
            3);
  // An int is not a std::exception, so the guard has to catch every type.
  EXPECT_NO_THROW(VTHelper::guardedVoid("C", "m", [] { throw 5; }));
}

TEST(VTHelper, TimeHelpers) {
  setenv("TZ", "Europe/Berlin", 1);
  // The C library may keep the old zone until tzset reads TZ again.
  tzset();
  // 2020-05-17T07:41:07.123Z is 09:41 in Berlin (summer time).
  EXPECT_EQ(VTHelper::timeStringISO8601FromDate(phone::Date{1589701267.1234}),
            "2020-05-17T09:41:07.123+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  // Fractions are cut to milliseconds, not rounded: .9999 gives .999 and stays in the same second.
  // A zero offset is written as Z.
  EXPECT_EQ(VTHelper::timeStringISO8601FromDate(phone::Date{1589701267.9999}), "2020-05-17T07:41:07.999Z");
  EXPECT_EQ(VTHelper::timeStringISO8601FromDate(std::nullopt), "");
  EXPECT_EQ(VTHelper::localTimeZoneAbbreviation(), "UTC");

  phone::Clock::useVirtual(phone::Date{1.7e9});
  // With the clock at 1.7e9 the distance is 1.2345 s, or 1234.5 at timescale 1000, cut to 1234.
  phone::MediaTime t = VTHelper::cmtimeIntervalFromDate(phone::Date{1.7e9 - 1.2345});
  EXPECT_EQ(t.value, 1234);
  EXPECT_EQ(t.timescale, 1000);
  EXPECT_EQ(VTHelper::interfaceOrientationNumberFromInterfaceOrientation(4), 1);  // landscape left
  EXPECT_EQ(VTHelper::interfaceOrientationNumberFromInterfaceOrientation(3), 3);
  EXPECT_EQ(VTHelper::interfaceOrientationNumberFromInterfaceOrientation(2), 2);
  EXPECT_EQ(VTHelper::interfaceOrientationNumberFromInterfaceOrientation(1), 0);
  EXPECT_EQ(VTHelper::interfaceOrientationNumberFromInterfaceOrientation(0), 0);
}

TEST(VTHelper, InternalPropertiesCarryTheBuildAndFramework) {
  VTHelper::sharedInstance().setSdkFramework(std::string("flutter"));
  phone::Dictionary d = VTInternalProperties::internalPropertiesDictionary();
  // The fingerprint key must be present with a null value, while an unset framework version is
  // left out altogether.
  EXPECT_TRUE(d.contains("fingerprint"));
  EXPECT_TRUE(d.get("fingerprint").isNull());
  EXPECT_EQ(d.get("sdk_version"), Value("1.7.10"));
  EXPECT_EQ(d.get("sdk_build_id"), Value("3670"));
  EXPECT_EQ(d.get("sdk_build_type"), Value("RELEASE"));
  EXPECT_EQ(d.get("sdk_build_flavor"), Value("STANDARD"));
  EXPECT_EQ(d.get("sdk_framework"), Value("flutter"));
  EXPECT_FALSE(d.contains("sdk_framework_version"));
  EXPECT_TRUE(d.get("userAgent").string().rfind("Vistrel/1.7.10 (", 0) == 0);
  VTHelper::sharedInstance().setSdkFramework(std::nullopt);
}
