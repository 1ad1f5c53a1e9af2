/*
 * Checks how attributed strings count their text and keep attributes in runs through edits.
 * Positions are UTF-16 units although the text is stored as UTF-8, so the offset conversions come
 * first. The later tests edit a string and then list its colour runs to see where they split,
 * merged or moved.
 */
#include "platform/graphics/NSAttributedString.h"

#include <gtest/gtest.h>

#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/Utf16.h"

namespace phone {
namespace {

struct Seen {
  Value value;
  NSRange range;
};

// Collects the colour stretches in text order. A stretch without a colour is listed too, with a
// null value.
std::vector<Seen> colourRuns(const NSAttributedString& s) {
  std::vector<Seen> out;
  s.enumerateAttribute(NSForegroundColorAttributeName, {0, s.length()},
                       [&](const Value& v, NSRange r, bool&) {
                         out.push_back({v, r});
                       });
  return out;
}

TEST(NSAttributedStringTest, LengthsAndRangesCountUtf16Units) {
  const std::string text = "h\xc3\xa9llo \xf0\x9f\x98\x80!";  // é is one unit, the emoji two
  EXPECT_EQ(utf16Length(text), 9u);
  // The é takes two bytes but one unit, so unit 2 is byte 3. The emoji spans units 6 and 7 and
  // bytes 7 to 10, which puts the exclamation mark at unit 8 and byte 11.
  EXPECT_EQ(utf8OffsetForUtf16Index(text, 2), 3u);
  EXPECT_EQ(utf8OffsetForUtf16Index(text, 8), 11u);
  EXPECT_EQ(utf16IndexForUtf8Offset(text, 11), 8u);
  // An index past the end gives the byte size of the text.
  EXPECT_EQ(utf8OffsetForUtf16Index(text, 100), text.size());
  NSAttributedString s(text);
  EXPECT_EQ(s.length(), 9u);
  EXPECT_EQ(s.attributedSubstringFromRange({6, 2})->string(), "\xf0\x9f\x98\x80");
}

TEST(NSAttributedStringTest, AttributeEditsSplitAndMergeRuns) {
  auto s = std::make_shared<NSMutableAttributedString>(
      "red and blue", Dictionary{{Value(NSForegroundColorAttributeName), Value(UIColor::redColor())}});
  s->addAttribute(NSForegroundColorAttributeName, Value(UIColor::blueColor()), {8, 4});
  // The font covers the whole string, so it adds no boundary and the colour runs stay at two.
  s->addAttribute(NSFontAttributeName, Value(UIFont::systemFontOfSize(20)), {0, 12});
  auto runs = colourRuns(*s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].range, (NSRange{0, 8}));
  EXPECT_EQ(runs[1].range, (NSRange{8, 4}));
  EXPECT_TRUE(runs[1].value.objectAs<UIColor>()->isEqual(*UIColor::blueColor()));

  // Setting the same colour again merges everything back into one run per value.
  s->addAttribute(NSForegroundColorAttributeName, Value(UIColor::redColor()), {8, 4});
  EXPECT_EQ(s->runs().size(), 1u);
  NSRange effective;
  s->attributeAtIndex(NSForegroundColorAttributeName, 3, &effective);
  // The effective range is the whole merged run around index 3, not just that character.
  EXPECT_EQ(effective, (NSRange{0, 12}));

  s->removeAttribute(NSForegroundColorAttributeName, {0, 3});
  runs = colourRuns(*s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].value.isNull());
  EXPECT_EQ(runs[0].range, (NSRange{0, 3}));
  // Ranges beyond the end are clipped, never an error.
  s->addAttribute(NSForegroundColorAttributeName, Value(UIColor::greenColor()), {10, 50});
  EXPECT_EQ(colourRuns(*s).back().range, (NSRange{10, 2}));
  EXPECT_TRUE(s->attributesAtIndex(99).empty());
}

TEST(NSAttributedStringTest, AppendAndReplaceKeepRunsInPlace) {
  auto s = std::make_shared<NSMutableAttributedString>(
      "abc", Dictionary{{Value(NSForegroundColorAttributeName), Value(UIColor::redColor())}});
  s->appendAttributedString(NSAttributedString(
      "def", Dictionary{{Value(NSForegroundColorAttributeName), Value(UIColor::blueColor())}}));
  EXPECT_EQ(s->string(), "abcdef");
  // The new text takes the attributes of the character it replaces: the red run grows from 3 to 5
  // units, and the blue one moves from 3 to 5.
  s->replaceCharactersInRange({1, 1}, "XYZ");
  EXPECT_EQ(s->string(), "aXYZcdef");
  auto runs = colourRuns(*s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].range, (NSRange{0, 5}));
  EXPECT_EQ(runs[1].range, (NSRange{5, 3}));
  s->replaceCharactersInRange({0, 8}, "");
  EXPECT_EQ(s->length(), 0u);
  EXPECT_TRUE(s->runs().empty());

  NSAttributedString a("x"), b("x");
  EXPECT_TRUE(a.isEqual(b));
  // The characters match but the attributes differ, which is enough to make the strings unequal.
  EXPECT_FALSE(a.isEqual(NSAttributedString("x", Dictionary{{Value(NSFontAttributeName), Value(1)}})));
}

}  // namespace
}  // namespace phone
