/*
 * Checks how a network event masks headers, sanitises addresses and turns itself into its stored
 * forms, without sending a request. Filters are set through VTURLSessionTasksObserver, which keeps
 * them as static state, and the event's static functions then apply them to the headers or address
 * passed in. The last test fills an event by hand and follows it through the recording dictionary,
 * the analytics dictionary, the archive and the sink.
 */
#include "src/events/network/VTModelNetworkRequestEvent.h"

#include <gtest/gtest.h>

#include "src/events/VTURLSessionTasksObserver.h"
#include "src/events/network/VTRegularExpression.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel::testing {
namespace {

using phone::Array;
using phone::Dictionary;
using phone::Value;

class NetworkEventTest : public SessionTest {
 protected:
  void SetUp() override {
    // The filters outlive a test and address filters accumulate, so they are reset both before and
    // after each one.
    SessionTest::SetUp();
    VTURLSessionTasksObserver::resetFiltersForTesting();
  }
  void TearDown() override {
    VTURLSessionTasksObserver::resetFiltersForTesting();
    SessionTest::TearDown();
  }
  // A compiled pattern wrapped as a Value can stand beside plain strings in a filter list or serve
  // as a dictionary key.
  static Value re(const char* pattern) { return Value(VTRegularExpression::withPattern(pattern)); }
  static std::string maskedOf(const Array& headers, const std::string& name) {
    for (const auto& h : headers)
      if (h["name"].string() == name) return h["value"].string();
    return "<absent>";
  }
};

TEST_F(NetworkEventTest, DefaultHeaderPatternsEmptySecretsAndKeepOrder) {
  Dictionary headers{{"Authorization", "Bearer x"},
                     {"X-Api-Key", "k"},
                     {"Cookie", "c=1"},
                     {"X-CSRF-Token", "t"},
                     {"Accept", "text/html"}};
  // Masking empties the value but keeps the entry, so five headers in give five out.
  Array out = VTModelNetworkRequestEvent::headersToArray(headers);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["name"], Value("Authorization"));
  EXPECT_EQ(out[4]["name"], Value("Accept"));
  for (const char* secret : {"Authorization", "X-Api-Key", "Cookie", "X-CSRF-Token"})
    EXPECT_EQ(maskedOf(out, secret), "") << secret;
  EXPECT_EQ(maskedOf(out, "Accept"), "text/html");
}

// Found by fuzzing: a broken UTF-8 byte in a name made every pattern miss and left the value unmasked.
TEST_F(NetworkEventTest, HeaderNamesWithBrokenBytesAreStillMasked) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the A of
  // Authorization would be read as part of it. The three names cover a stray continuation byte, a
  // byte that UTF-8 never uses and a lead byte with nothing after it.
  Array out = VTModelNetworkRequestEvent::headersToArray(Dictionary{{"\xac"
                                                                     "Authorization",
                                                                     "Bearer x"},
                                                                    {"X-Api-Key\xff", "k"},
                                                                    {"Accept\xc3", "*/*"}});
  EXPECT_EQ(maskedOf(out,
                     "\xac"
                     "Authorization"),
            "");
  EXPECT_EQ(maskedOf(out, "X-Api-Key\xff"), "");
  // A broken byte alone is no reason to mask: this name matches no pattern and keeps its value.
  EXPECT_EQ(maskedOf(out, "Accept\xc3"), "*/*");
}

TEST_F(NetworkEventTest, GivenHeaderListReplacesTheDefaults) {
  // The string matches whatever its case, the pattern matches by prefix, and 42 is dropped as
  // neither. Authorization then passes unmasked, because the given list takes the place of the
  // default patterns.
  VTURLSessionTasksObserver::setHeaderFilters(Array{"accept", re("^X-Sess"), 42}, Value(), Value());
  Array out = VTModelNetworkRequestEvent::headersToArray(
      Dictionary{{"Authorization", "Bearer x"}, {"Accept", "*/*"}, {"X-Session", "s"}});
  EXPECT_EQ(maskedOf(out, "Authorization"), "Bearer x");
  EXPECT_EQ(maskedOf(out, "Accept"), "");
  EXPECT_EQ(maskedOf(out, "X-Session"), "");
  // A missing list keeps what is there.
  VTURLSessionTasksObserver::setHeaderFilters(Value(), Value(), Value());
  EXPECT_EQ(VTURLSessionTasksObserver::stringHeaderFilters(), std::vector<std::string>{"ACCEPT"});
  EXPECT_EQ(VTURLSessionTasksObserver::regexHeaderFilters().size(), 1u);
}

TEST_F(NetworkEventTest, AddressSanitising) {
  // The missing first argument leaves header filters alone; the second maps text or patterns to
  // replacements, and the third names query parameters to mask.
  VTURLSessionTasksObserver::setHeaderFilters(
      Value(), Dictionary{{"Secret.Example", "host.example"}, {re("/users/[0-9]+"), "/users/ID"}},
      Array{"q", re("^tok")});
  // Traced: q is masked while page stays; %20 is not re-encoded; token matches ^tok and Q matches
  // q despite its case. In the fourth, the host matches regardless of case and both /users/12 and
  // /users/7 become /users/ID. The last is not a valid address and comes back whole, with even q
  // untouched.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://a.test/search?q=shoes&page=2", "https://a.test/search?q=-***-&page=2"},
      {"https://a.test/p?page=2&x=%20y", "https://a.test/p?page=2&x=%20y"},
      {"https://a.test/p?token=abc&Q=1", "https://a.test/p?token=-***-&Q=-***-"},
      {"https://SECRET.example/users/12/friends/users/7", "https://host.example/users/ID/friends/users/ID"},
      {"not a url?q=1", "not a url?q=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(VTModelNetworkRequestEvent::sanitizedURL(c.in), c.out) << c.in;
}

TEST_F(NetworkEventTest, FiltersOfTheWrongKindAreIgnoredAndAddressFiltersAddUp) {
  // A string, a list and a dictionary each stand where another kind belongs, so the five default
  // header patterns survive and no address filter appears.
  VTURLSessionTasksObserver::setHeaderFilters(Value("nope"), Value(Array{"x"}), Value(Dictionary{}));
  EXPECT_EQ(VTURLSessionTasksObserver::regexHeaderFilters().size(), 5u);
  EXPECT_TRUE(VTURLSessionTasksObserver::stringURLFilters().empty());
  // The pair with the value 3 is dropped since its replacement is not text, so a from this call
  // and d from the next make 2. Parameter names are stored in upper case.
  VTURLSessionTasksObserver::setHeaderFilters(Value(), Dictionary{{"a", "b"}, {"c", 3}}, Array{"p"});
  VTURLSessionTasksObserver::setHeaderFilters(Value(), Dictionary{{"d", "e"}}, Array{"r"});
  EXPECT_EQ(VTURLSessionTasksObserver::stringURLFilters().size(), 2u);
  EXPECT_EQ(VTURLSessionTasksObserver::stringURLQueryParamFilters(), (std::vector<std::string>{"P", "R"}));
}

TEST_F(NetworkEventTest, JsonFormsAndArchiveRoundTrip) {
  sink->now = 4200;
  auto e = std::make_shared<VTModelNetworkRequestEvent>();
  e->url = "https://a.test/x";
  e->method = "GET";
  e->requestHeaders = Array{Dictionary{{"name", "Accept"}, {"value", "*/*"}}};
  e->initiator = "NSURLSessionDataTask";
  // This value is exact in a float, so the comparisons below need no tolerance.
  e->duration = 150.5f;
  e->status = "ok";
  e->statusCode = 404;
  EXPECT_EQ(e->eventType(), VTEventTypeNetworkRequest);

  Dictionary rec = e->eventRecordingDictionary();
  std::vector<std::string> keys;
  for (const auto& k : rec.keys()) keys.push_back(k.string());
  // The order is part of the check. The unset response headers and error leave no key, while
  // protocol and cached appear with their defaults.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"time", "id", "props", "url", "method", "request_headers", "initiator",
                                      "duration", "status", "statusCode", "protocol", "cached"}));
  EXPECT_EQ(rec["time"], Value(4200));
  EXPECT_EQ(rec["protocol"], Value("n/a"));
  EXPECT_EQ(rec["cached"], Value(0));
  EXPECT_DOUBLE_EQ(rec["duration"].doubleValue(), 150.5);

  Dictionary an = e->eventAnalyticsDictionary();
  EXPECT_EQ(an["type"], Value("request"));
  EXPECT_EQ(an["value"], Value(404));
  EXPECT_EQ(an["pageUrl"], Value("https://a.test/x"));
  EXPECT_EQ(an["props"]["method"], Value("GET"));

  // Restoring goes through the base class, so the cast proves that the archive brought back the
  // concrete type. Unset fields must return as absent, not as empty values.
  auto back = std::dynamic_pointer_cast<VTModelNetworkRequestEvent>(
      VTModelEvent::eventWithArchivedValue(e->archivedValue()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, e->url);
  EXPECT_EQ(back->requestHeaders, e->requestHeaders);
  EXPECT_FALSE(back->responseHeaders);
  EXPECT_EQ(back->duration, e->duration);
  EXPECT_EQ(back->statusCode, e->statusCode);
  EXPECT_FALSE(back->error);
  EXPECT_EQ(back->timestamp(), e->timestamp());

  // Only to the recording list.
  e->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
  EXPECT_TRUE(sink->analytics.empty());
  EXPECT_NE(e->description().find("statusCode = 404"), std::string::npos);
}

}  // namespace
}  // namespace vistrel::testing
