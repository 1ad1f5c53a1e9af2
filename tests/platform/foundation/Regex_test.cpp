/*
 * Exercises compiling, searching and replacing with regular expressions, and a separate
 * replacement that takes its search text literally and ignores case. Positions and lengths are
 * checked as offsets into the subject, and replacement results are checked together with the
 * number of replacements. Several cases use accented letters or invalid UTF-8 to pin down how text
 * outside ASCII is handled.
 */
#include "platform/foundation/Regex.h"

#include <gtest/gtest.h>

namespace phone {
namespace {

TEST(RegexTest, CompilesWithOptionsAndReportsErrors) {
  std::string error;
  EXPECT_FALSE(Regex::compile("([a-z]", Regex::None, &error));
  EXPECT_FALSE(error.empty());
  auto headers = Regex::compile(".*token.*", Regex::CaseInsensitive);
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->matches("X-CSRF-Token"));
  EXPECT_FALSE(Regex::compile(".*token.*")->matches("X-CSRF-Token"));
  // Ignoring case has to work for Ä and ä as well, not just for ASCII letters.
  EXPECT_TRUE(Regex::compile("ÄPFEL", Regex::CaseInsensitive)->matches("grüne äpfel"));
}

TEST(RegexTest, FirstMatchAnywhereWithGroups) {
  auto re = Regex::compile("/users/([0-9]+)(/x)?");
  std::optional<Regex::Match> m = re->firstMatch("GET /users/42/profile");
  ASSERT_TRUE(m);
  // "GET " takes four places, so the match starts at 4, and "/users/42" is 9 long. The digits
  // follow the seven characters of "/users/", at 4 + 7 = 11.
  EXPECT_EQ(m->range.location, 4u);
  EXPECT_EQ(m->range.length, 9u);
  ASSERT_EQ(m->groups.size(), 2u);
  EXPECT_EQ(m->groups[0]->location, 11u);
  // An optional group that took no part still has its slot, left empty, so group numbers do not
  // shift.
  EXPECT_FALSE(m->groups[1]);
  EXPECT_FALSE(re->firstMatch("/users/"));
  // A start beyond the end of the subject gives no match.
  EXPECT_FALSE(re->firstMatch("/users/1", 99));
  // Invalid UTF-8 in the subject does not stop matching elsewhere.
  EXPECT_TRUE(Regex::compile("abc")->matches("\xff\xfe abc"));
}

TEST(RegexTest, ReplaceAllExpandsTemplates) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* tmpl;
    const char* out;
    std::size_t count;
  };
  // With only one group, "$12" is group 1 followed by a literal 2. A backslash keeps the dollar as
  // text, and a group that does not exist expands to nothing. "x*" matches the empty string before
  // a, before b and at the end of "ab", hence three replacements.
  const Case cases[] = {
      {"/users/[0-9]+", "https://a.io/users/12/posts/users/7", "/users/ID",
       "https://a.io/users/ID/posts/users/ID", 2},
      {"(\\w+)@(\\w+)", "me@host you@there", "$2 at $1", "host at me there at you", 2},
      {"(a)", "a", "$12", "a2", 1},
      {"(a)", "a", "\\$1 $0 $9", "$1 a ", 1},
      {"x*", "ab", "-", "-a-b-", 3},
      {"é", "été", "e", "ete", 2},
      {"nothing", "text", "z", "text", 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that the count is written even when nothing matched.
    std::size_t count = 99;
    EXPECT_EQ(Regex::compile(c.pattern)->replaceAll(c.text, c.tmpl, &count), c.out) << c.pattern;
    EXPECT_EQ(count, c.count) << c.pattern;
  }
}

TEST(RegexTest, PlainCaseInsensitiveReplacement) {
  std::size_t count = 0;
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("https://API.Example.com/api/v1", "api", "svc", &count),
            "https://svc.Example.com/svc/v1");
  EXPECT_EQ(count, 2u);
  // Pattern characters are plain text here.
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("a.b.c", ".", "$1"), "a$1b$1c");
  // ß is not treated as equal to SS, so the second word stays.
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("STRASSE straße", "STRASSE", "x"), "x straße");
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("ÉCOLE école", "école", "s"), "s s");
  // An empty search text changes nothing, instead of matching between all the letters.
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("abc", "", "x"), "abc");
  // The literals are split because a b straight after \xff would be read as another hex digit. The
  // invalid byte must match itself while the letters around it still ignore case.
  EXPECT_EQ(Regex::replaceOccurrencesCaseInsensitive("A\xff"
                                                     "b a\xff"
                                                     "B",
                                                     "a\xff"
                                                     "b",
                                                     "-"),
            "- -");
}

}  // namespace
}  // namespace phone
