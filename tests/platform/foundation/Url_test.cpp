/*
 * Pins down how URLs are split into parts, decoded, changed and put together again. Parsing is
 * strict and returns nothing for malformed text, while accessors come in encoded and decoded forms
 * that must not be mixed up. The query tests follow items through decoding, editing and
 * re-encoding, and the last test covers whole URLs and file URLs.
 */
#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

namespace phone {
namespace {

TEST(UrlComponentsTest, SplitsEveryPart) {
  auto c = UrlComponents::parse("https://me:pw@Example.com:8443/a%20b/c?q=shoes&page=2#top");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->scheme(), "https");
  EXPECT_EQ(c->percentEncodedUser(), "me");
  EXPECT_EQ(c->percentEncodedPassword(), "pw");
  // The host keeps the letter case it was written in.
  EXPECT_EQ(c->host(), "Example.com");
  EXPECT_EQ(c->port(), 8443);
  EXPECT_EQ(c->percentEncodedPath(), "/a%20b/c");
  // Only this accessor decodes; the encoded path above still holds %20, which is what lets the
  // full string come back unchanged.
  EXPECT_EQ(c->path(), "/a b/c");
  EXPECT_EQ(c->percentEncodedQuery(), "q=shoes&page=2");
  EXPECT_EQ(c->fragment(), "top");
  EXPECT_EQ(c->string(), "https://me:pw@Example.com:8443/a%20b/c?q=shoes&page=2#top");

  auto v6 = UrlComponents::parse("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  // The brackets only separate the address from the port and are not part of the host.
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->port(), 8080);
  // A path without scheme or host is still accepted, and the missing parts read as absent rather
  // than as empty strings.
  auto relative = UrlComponents::parse("/only/path?x");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->host());
  EXPECT_FALSE(relative->scheme());
}

TEST(UrlComponentsTest, RejectsWhatIsNotAUrl) {
  // Among these are an escape cut short, a port above 65535, a port with letters, an unclosed
  // bracket, a raw non-ASCII letter and a second #.
  const char* bad[] = {"http://a.com/with space", "http://a.com/%zz",      "http://a.com/%4",
                       "http://a.com:99999/",     "http://a.com:12ab/",    "http://[::1/",
                       "http://a.com/\xc3\xa9",   "http://a.com/{x}",      "http://a.com/?q=\"x\"",
                       "http://a b.com/",         "http://a.com/#frag#two"};
  for (const char* text : bad) EXPECT_FALSE(UrlComponents::parse(text)) << text;
}

TEST(UrlComponentsTest, QueryItemsDecodeAndReencode) {
  auto c = UrlComponents::parse("https://a.io/s?q=red%20shoes&flag&empty=&plus=a+b&eq=x=y&t=%2Fp");
  ASSERT_TRUE(c);
  // "flag" has no equals sign and so no value, whereas "empty=" has an empty one. A plus stays a
  // plus instead of becoming a space, and only the first equals sign splits "eq=x=y".
  std::vector<QueryItem> expected = {{"q", "red shoes"}, {"flag", std::nullopt}, {"empty", ""},
                                     {"plus", "a+b"},    {"eq", "x=y"},          {"t", "/p"}};
  EXPECT_EQ(c->queryItems(), expected);

  // Masking one value and rebuilding, as the network capture does.
  std::vector<QueryItem> items = *c->queryItems();
  items[0].value = "-***-";
  c->setQueryItems(items);
  // Items left alone may still be spelled differently after the rebuild: + becomes %2B and the
  // second = becomes %3D, while %2F turns into a plain slash. The decoded values stay the same.
  EXPECT_EQ(c->string(), "https://a.io/s?q=-***-&flag&empty=&plus=a%2Bb&eq=x%3Dy&t=/p");
  EXPECT_EQ(c->queryItems()->at(3).value, "a+b");  // reads back as given
  EXPECT_EQ(c->queryItems()->at(4).value, "x=y");

  c->setQueryItems(std::vector<QueryItem>{{"a b", "c&d"}, {"é", "#"}});
  EXPECT_EQ(c->percentEncodedQuery(), "a%20b=c%26d&%C3%A9=%23");
  // Setting no items drops the question mark as well.
  c->setQueryItems(std::nullopt);
  EXPECT_EQ(c->string(), "https://a.io/s");

  EXPECT_FALSE(UrlComponents::parse("https://a.io/")->queryItems());
  // A bare question mark means a query with no items, which is distinct from having no query.
  EXPECT_EQ(UrlComponents::parse("https://a.io/?")->queryItems(), std::vector<QueryItem>{});
}

TEST(UrlComponentsTest, PercentCoding) {
  // The second argument names extra characters to leave alone, here the slash. The é is escaped as
  // its two UTF-8 bytes.
  EXPECT_EQ(UrlComponents::percentEncode("a b/c~é", "/"), "a%20b/c~%C3%A9");
  EXPECT_EQ(UrlComponents::percentDecode("a%20b%2f%C3%A9"), "a b/\xc3\xa9");
  EXPECT_FALSE(UrlComponents::percentDecode("bad%2"));
  EXPECT_FALSE(UrlComponents::percentDecode("bad%g0"));
}

TEST(UrlTest, AbsoluteStringHostAndFiles) {
  auto u = Url::parse("https://api.example.com/v1/users?id=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->absoluteString(), "https://api.example.com/v1/users?id=1");
  EXPECT_EQ(u->host(), "api.example.com");
  EXPECT_EQ(u->query(), "id=1");
  EXPECT_FALSE(u->isFileUrl());
  // The component goes at the end of the path, before the query, and its space is escaped.
  EXPECT_EQ(u->appendingPathComponent("a b").absoluteString(), "https://api.example.com/v1/users/a%20b?id=1");
  EXPECT_FALSE(Url::parse("not a url"));

  // Takes a plain file path, not an encoded one; path() reverses the encoding, so the two agree.
  Url f = Url::fileUrl("/data/Application Support/props");
  EXPECT_EQ(f.absoluteString(), "file:///data/Application%20Support/props");
  EXPECT_TRUE(f.isFileUrl());
  EXPECT_EQ(f.path(), "/data/Application Support/props");
  EXPECT_EQ(f.appendingPathComponent("x.plist").path(), "/data/Application Support/props/x.plist");
}

}  // namespace
}  // namespace phone
