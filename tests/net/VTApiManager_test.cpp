/*
 * Checks how the API manager builds its requests and judges the replies, from JSON posts and
 * recording calls to the multipart upload of a segment, and how hosts and time-outs are
 * configured. Most tests use a scripted manager that records each request and answers from a
 * script: they make a call, use settle() to let the completion arrive, then compare the recorded
 * URL and body and the captured outcome. Hosts come from environment variables, which take effect
 * only after the deployment settings are reloaded.
 */
#include "src/net/VTApiManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/network/NSURLSession.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEvent.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/session/VTArchive.h"
#include "src/session/VTRecordingSegment.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::ScriptedApiManager;
using testing::SessionTest;

// The marker keeps an absent body apart from an empty one, which would both print as nothing.
std::string text(const std::optional<phone::Data>& d) {
  return d ? std::string(d->begin(), d->end()) : std::string("<none>");
}

// What a completion delivered. The called flag is needed because success starts as false, so a
// completion that never ran would otherwise look like a reported failure.
struct Outcome {
  bool called = false;
  bool success = false;
  phone::Value response;
  phone::Value error;
};

// The returned completion writes through a reference, so the Outcome must live until the
// completion has run. Passing the same Outcome to a second call overwrites all four fields.
VTApiCompletion capture(Outcome& o) {
  return [&o](bool s, const phone::Value& r, const phone::Value& e) {
    o.called = true;
    o.success = s;
    o.response = r;
    o.error = e;
  };
}

class ApiManagerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Only the production host has a port, which lets tests see where the port is kept and where
    // it is dropped. The reload at the end is what makes the three variables take effect.
    setenv("VISTREL_MANAGER_HOST_PRODUCTION", "prod.test:9443", 1);
    setenv("VISTREL_MANAGER_HOST_BETA", "beta.test", 1);
    setenv("VISTREL_MANAGER_HOST_ALFA", "alfa.test", 1);
    VTApiDeploymentSettings::reload();
  }
  void TearDown() override {
    unsetenv("VISTREL_MANAGER_HOST_PRODUCTION");
    unsetenv("VISTREL_MANAGER_HOST_BETA");
    unsetenv("VISTREL_MANAGER_HOST_ALFA");
    // Reloading after the variables are removed keeps the test hosts out of the settings that
    // later tests read.
    VTApiDeploymentSettings::reload();
    SessionTest::TearDown();
  }

  // A finished segment whose settings are valid for sending, with a video file in place.
  std::shared_ptr<VTRecordingSegment> sendableSegment(const std::string& video = "MP4BYTES") {
    // The ids and writer hosts set here are the values that reappear in the upload and analytics
    // URLs, and tests remove single ones to provoke a refusal.
    auto settings = std::make_shared<VTModelSessionSettings>();
    settings->setVid(std::string("V1"));
    settings->setRid(std::string("R1"));
    settings->setSid(std::string("S1"));
    settings->setStoreGroup(std::string("G1"));
    settings->setRecordingOk(true);
    settings->setRecordingWriterHost(std::string("rec.test"));
    settings->setAnalyticsOk(true);
    settings->setAnalyticsWriterHost(std::string("an.test:444"));
    auto segment = VTRecordingSegment::initWithSessionSettings(settings, phone::MediaTime::make(0, 1000),
                                                               phone::Date{1.7e9}, 3);
    segment->setEndDate(phone::Date{1.7e9 + 5});
    // The fraction is deliberate: the upload URL must carry 4900, cut off and not rounded.
    segment->setVideoDuration(4900.9);
    segment->setVideoSize(phone::Size{224, 480});
    // An empty argument creates no file at all, which is how a test obtains a segment whose video
    // is missing.
    if (!video.empty()) writeBytes(segment->videoRecordingPath(), video);
    return segment;
  }
};

TEST_F(ApiManagerTest, JsonPostEnvelope) {
  phone::Dictionary query{{"a", 1}, {"b", "x y"}, {"c", "&"}};
  VTApiRequest r =
      VTApiManager::jsonPostRequest("https://h/p", query, phone::Dictionary{{"k", "v"}, {"n", 1.5}});
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://h/p?&b=x y&c=&");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Accept", "application/json"}));
  EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"User-Agent", "TestAgent/1.0"}));
  EXPECT_EQ(text(r.body), R"({"k":"v","n":1.5})");

  // A bare string is refused as a document, and a dictionary holding a date has no JSON form. In
  // both cases the request is still built, but its body stays unset. An array at the top level is
  // accepted.
  EXPECT_EQ(VTApiManager::jsonPostRequest("u", phone::Value(), phone::Value("fragment")).body, std::nullopt);
  EXPECT_EQ(VTApiManager::jsonPostRequest("u", phone::Value(), phone::Dictionary{{"d", phone::Date{1}}}).body,
            std::nullopt);
  EXPECT_EQ(text(VTApiManager::jsonPostRequest("u", phone::Value(), phone::Array{1, "a"}).body),
            R"([1,"a"])");
}

TEST_F(ApiManagerTest, SuccessRuleOfJsonPosts) {
  struct Case {
    ScriptedApiManager::Answer answer;
    bool success;
    bool hasResponse;
  };
  // A transport error or an error status fails. Otherwise the post succeeds unless the body is a
  // dictionary whose "ok" is false: a missing "ok", the text "YES", an empty body and even HTML
  // all count as success. Only a dictionary is passed on as the response, so "[1,2]" succeeds
  // without one.
  const Case cases[] = {
      {ScriptedApiManager::json(R"({"ok":false,"x":1})"), false, true},
      {ScriptedApiManager::json(R"({"ok":"YES"})"), true, true},
      {ScriptedApiManager::json("{}"), true, true},
      {ScriptedApiManager::json(""), true, false},
      {ScriptedApiManager::json("[1,2]"), true, false},
      {ScriptedApiManager::json("<html>"), true, false},
      {ScriptedApiManager::failure(), false, false},
      {ScriptedApiManager::status(500, "<html>busy</html>"), false, false},
      // An error status is a failure whatever the body says, and its body is never read as settings.
      {ScriptedApiManager::status(503, R"({"ok":true})"), false, false},
      {ScriptedApiManager::status(500, R"({"ok":false,"error":"injected failure"})"), false, false},
      {ScriptedApiManager::status(307, R"({"ok":true})"), false, false},
  };
  for (const auto& c : cases) {
    // The script refers to the loop's case directly, so the reply has to be settled within the
    // same iteration.
    api->setScript([&](const VTApiRequest&, bool) { return c.answer; });
    Outcome o;
    api->postPath("https://h/p", phone::Value(), phone::Dictionary{}, capture(o));
    settle();
    ASSERT_TRUE(o.called);
    EXPECT_EQ(o.success, c.success) << text(c.answer.body);
    EXPECT_EQ(o.response.isDictionary(), c.hasResponse) << text(c.answer.body);
  }
}

TEST_F(ApiManagerTest, RecordingCheck) {
  Outcome missing;
  // An empty key is refused on the spot: the completion has run before the call returns, with no
  // settle(), and no request goes out.
  api->sessionCheckWithWithKey(std::string(""), std::nullopt, std::nullopt, std::nullopt, {}, {},
                               capture(missing));
  EXPECT_TRUE(missing.called);
  EXPECT_FALSE(missing.success);
  EXPECT_TRUE(api->requests().empty());

  api->setScript([](const VTApiRequest&, bool) {
    return ScriptedApiManager::json(R"({"ok":true,"visitorUrl":"https://dash.test/v/1"})");
  });
  Outcome o;
  // The visitor id comes before the session id in the arguments but after it in the body, so "V"
  // must land under "vid" and "S" under "sid". Swapping two strings here would still compile.
  api->sessionCheckWithWithKey(std::string("K"), std::string("V"), std::string("S"), std::string("U"),
                               phone::Dictionary{{"name", "n"}}, phone::Dictionary{{"os", "x"}}, capture(o));
  settle();
  ASSERT_EQ(api->requests().size(), 1u);
  EXPECT_EQ(api->requests()[0].url, "https://prod.test:9443/rec/check/mobile");
  EXPECT_EQ(text(api->requests()[0].body),
            R"({"key":"K","sid":"S","vid":"V","uid":"U","props":{"name":"n"},"internalProps":{"os":"x"}})");
  EXPECT_TRUE(o.success);
  // The manager itself copies "visitorUrl" from the reply into the environment, in addition to
  // handing the reply to the completion.
  EXPECT_EQ(env->visitorURL, "https://dash.test/v/1");

  // Only the key when nothing else is known; a failed check clears the visitor URL.
  api->setScript([](const VTApiRequest&, bool) { return ScriptedApiManager::failure(); });
  api->sessionCheckWithWithKey(std::string("K"), std::nullopt, std::nullopt, std::nullopt, {}, {},
                               capture(o));
  settle();
  EXPECT_EQ(text(api->requests()[1].body), R"({"key":"K"})");
  EXPECT_FALSE(o.success);
  EXPECT_FALSE(env->visitorURL.has_value());
}

TEST_F(ApiManagerTest, RecordingInitUsesTheSessionsEnvironment) {
  auto settings = std::make_shared<VTModelSessionSettings>();
  Outcome refused;
  // Fresh settings have no ids and no writer host, so the call is refused before anything is sent.
  api->sessionInitWithWithSessionSettings(settings->apiTarget(), 1, 2, std::nullopt, capture(refused));
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(api->requests().empty());

  settings->setVid(std::string("V"));
  settings->setSid(std::string("S"));
  settings->setRecordingWriterHost(std::string("rec.test"));
  // The endpoint type stored with the session decides the host: the request goes to the beta host,
  // while the other tests here reach production.
  settings->setApiEndpointType(VTApiManagerEndpointTypeBeta);
  Outcome o;
  api->sessionInitWithWithSessionSettings(settings->apiTarget(), 375, 812.5, std::string(""), capture(o));
  settle();
  ASSERT_EQ(api->requests().size(), 1u);
  EXPECT_EQ(api->requests()[0].url, "https://beta.test/rec/init/mobile?lookup=find&sid=S");
  EXPECT_EQ(text(api->requests()[0].body),
            R"({"key":"test-key","vid":"V","writerHost":"rec.test","deviceWidth":375,"deviceHeight":812.5,)"
            R"("userAgent":null,"referer":null})");
  EXPECT_TRUE(o.success);
  // The link is taken from the reply and not built from the request, which is why it ends in S1
  // although the session id sent was S.
  EXPECT_EQ(env->sessionURL, "https://dash.test/play/S1");
}

TEST_F(ApiManagerTest, IdentifyAndAnalytics) {
  // The flag starts as true so that only the completion can turn it false. A missing visitor id is
  // refused at once, whereas a missing user id, as in the next call, is sent as null.
  bool identified = true;
  api->identifyUserWithVid(std::nullopt, std::string("U"), {}, [&](bool s) { identified = s; });
  EXPECT_FALSE(identified);
  api->identifyUserWithVid(std::string("V"), std::nullopt, {}, [&](bool s) { identified = s; });
  settle();
  EXPECT_TRUE(identified);
  EXPECT_EQ(api->requests().back().url, "https://prod.test:9443/rec/identify");
  EXPECT_EQ(text(api->requests().back().body), R"({"key":"test-key","vid":"V","uid":null})");

  auto segment = sendableSegment();
  auto e1 = VTModelEvent::create();
  auto e2 = VTModelEvent::create();
  Outcome o;
  // The null entry is skipped and the order kept: three entries go in, two events come out, with
  // e2 at index 1.
  api->sendAnalyticsEvents({e1, nullptr, e2}, segment->sessionSettings()->apiTarget(), capture(o));
  settle();
  EXPECT_TRUE(o.success);
  VTApiRequest r = api->requests().back();
  EXPECT_EQ(r.url, "https://an.test:444/rec/events/ios?rid=R1&sid=S1&vid=V1&group=G1&key=test-key");
  phone::Value body = parseJson(r.body);
  ASSERT_EQ(body.count(), 2u);
  EXPECT_EQ(body.at(0)["id"].string(), e1->eventID());
  EXPECT_EQ(body.at(1)["sourceType"].string(), "mobile");

  // Neither of the next two calls may add a request: the first has no events, the second has an
  // event but no recording id. The target is taken from the settings again after the id is
  // removed, so it reflects the change.
  size_t before = api->requests().size();
  Outcome refused;
  api->sendAnalyticsEvents({}, segment->sessionSettings()->apiTarget(), capture(refused));
  segment->sessionSettings()->setRid(std::nullopt);
  api->sendAnalyticsEvents({e1}, segment->sessionSettings()->apiTarget(), capture(refused));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(api->requests().size(), before);
}

TEST_F(ApiManagerTest, SegmentUploadBytes) {
  // The length is given because the data begins with a zero byte, where a plain C string would
  // end. The 9 bytes are 00, 01, the five letters, CR and LF; the closing CRLF checks that line
  // breaks inside the video are not mistaken for the multipart framing.
  auto segment = sendableSegment(std::string("\x00\x01VIDEO\r\n", 9));
  auto request = VTApiManager::segmentUploadRequest(segment->uploadPayload(), "Boundary+0000000A0000000B");
  ASSERT_TRUE(request);
  // The server host appears without its port: prod.test:9443 becomes prod.test. The duration
  // 4900.9 becomes 4900.
  EXPECT_EQ(request->url, "https://rec.test/write?rid=R1&group=G1&vid=V1&serverHost=prod.test&duration=4900");
  EXPECT_EQ(request->header("Content-Type"), "multipart/form-data; boundary=Boundary+0000000A0000000B");
  EXPECT_EQ(request->header("User-Agent"), "TestAgent/1.0");
  // The declared length covers the whole multipart body, framing included, and not just the video.
  EXPECT_EQ(request->header("Content-Length"), std::to_string(request->body->size()));

  std::string b = "Boundary+0000000A0000000B";
  std::string expected;
  // The parts must come in this order, each opened by two dashes and the boundary and ended by
  // CRLF.
  for (auto [name, doc] : {std::pair{"event_data", segment->eventDataDictionary()},
                           std::pair{"session_data", segment->sessionDataDictionary()},
                           std::pair{"record_data", segment->recordDataDictionary()}}) {
    expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                *phone::Json::write(doc) + "\r\n";
  }
  // The video comes last, with its own content type and file name. The final delimiter differs
  // from the others by the two dashes after the boundary, which mark the end of the body.
  expected += "--" + b +
              "\r\nContent-Disposition: form-data; name=\"video_data\"; filename=\"sample.mp4\"\r\n"
              "Content-Type: video/mp4\r\n\r\n" +
              std::string("\x00\x01VIDEO\r\n", 9) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(text(request->body), expected);

  // A document JSON cannot carry is left out; the rest still goes.
  segment->setVideoSize(phone::Size{NAN, 480});
  auto partial = VTApiManager::segmentUploadRequest(segment->uploadPayload(), b);
  ASSERT_TRUE(partial);
  EXPECT_EQ(text(partial->body).find("name=\"event_data\""), std::string::npos);
  EXPECT_NE(text(partial->body).find("name=\"session_data\""), std::string::npos);

  // Cut off again: 4.9 becomes 4, where rounding would give 5.
  segment->setVideoDuration(4.9);
  EXPECT_NE(VTApiManager::segmentUploadUrl(segment->uploadPayload())->find("&duration=4"), std::string::npos);
  std::string boundary = VTApiManager::makeBoundary();
  // 9 characters of "Boundary+" and 16 uppercase hexadecimal digits make 25. Two boundaries made
  // in a row must differ.
  ASSERT_EQ(boundary.size(), 25u);
  EXPECT_EQ(boundary.substr(0, 9), "Boundary+");
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", 9), std::string::npos) << boundary;
  EXPECT_NE(VTApiManager::makeBoundary(), boundary);
}

TEST_F(ApiManagerTest, SegmentUploadRefusalsAndAnswers) {
  auto noVideo = sendableSegment("");
  Outcome o;
  api->sendSessionRecordingSegment(noVideo->uploadPayload(), capture(o));
  settle();
  EXPECT_TRUE(o.called);
  EXPECT_FALSE(o.success);
  EXPECT_TRUE(api->requests().empty());

  // The file now exists but holds no bytes, and that is refused just like a missing file.
  writeBytes(noVideo->videoRecordingPath(), "");
  api->sendSessionRecordingSegment(noVideo->uploadPayload(), capture(o));
  settle();
  EXPECT_TRUE(api->requests().empty());

  // Uploads succeed on any answer without a transport error, "ok" false included.
  auto segment = sendableSegment();
  api->setScript([](const VTApiRequest&, bool upload) {
    EXPECT_TRUE(upload);
    return ScriptedApiManager::json(R"({"ok":false})");
  });
  api->sendSessionRecordingSegment(segment->uploadPayload(), capture(o));
  settle();
  EXPECT_TRUE(o.success);
  EXPECT_FALSE(o.response["ok"].boolValue());
  // An error status fails the upload even though the body says "ok" is true, so for uploads the
  // status counts and the body's "ok" does not.
  api->setScript([](const VTApiRequest&, bool) { return ScriptedApiManager::status(500, R"({"ok":true})"); });
  api->sendSessionRecordingSegment(segment->uploadPayload(), capture(o));
  settle();
  EXPECT_FALSE(o.success);
  api->setScript([](const VTApiRequest&, bool) { return ScriptedApiManager::failure("timed out"); });
  api->sendSessionRecordingSegment(segment->uploadPayload(), capture(o));
  settle();
  EXPECT_FALSE(o.success);
  // The transport's error text reaches the completion unchanged.
  EXPECT_EQ(o.error.string(), "timed out");
}

// The sessions that carry the key: safe redirects only, small answers, an overall deadline, and the
// deployment's request time-out in force.
TEST_F(ApiManagerTest, UrlSessionsAreHardenedForTheKeyTheyCarry) {
  setenv("VISTREL_REQUEST_TIMEOUT", "7", 1);
  VTApiDeploymentSettings::reload();
  // Created after the reload, so that its URL sessions are set up with the 7-second time-out.
  VTApiManager real;
  for (const auto& session : {real.apiUrlSession(), real.uploadApiUrlSession()}) {
    auto c = session->configuration();
    EXPECT_EQ(c->HTTPRedirectPolicy(), phone::NSURLSessionConfiguration::RedirectPolicy::FollowSafe);
    // 1 << 20 is 1,048,576 bytes, or 1 MiB.
    EXPECT_EQ(c->HTTPMaximumResponseBodyBytes(), 1u << 20);
    EXPECT_EQ(c->timeoutIntervalForRequest(), 7);
    EXPECT_LE(c->timeoutIntervalForResource(), 300);
    // Both sessions must be recognised as the library's own traffic.
    EXPECT_TRUE(VTHelper::isOwnTraffic(session.get()));
  }
  // Unset and reloaded so that the short time-out does not carry over into other tests.
  unsetenv("VISTREL_REQUEST_TIMEOUT");
  VTApiDeploymentSettings::reload();
}

TEST_F(ApiManagerTest, EndpointTypeAndBasePaths) {
  EXPECT_EQ(VTApiManager::apiManagerBasePathForEndpointType(0), "https://prod.test:9443/");
  EXPECT_EQ(VTApiManager::apiManagerBasePathForEndpointType(1), "https://beta.test/");
  EXPECT_EQ(VTApiManager::apiManagerBasePathForEndpointType(2), "https://alfa.test/");
  // A type outside 0 to 2 falls back to the production host.
  EXPECT_EQ(VTApiManager::apiManagerBasePathForEndpointType(7), "https://prod.test:9443/");

  auto manager = std::make_shared<VTApiManager>();
  // The choice is kept in the user defaults, so the test first sets a known starting value.
  manager->setApiManagerEndpointType(0);
  auto settings = std::make_shared<VTModelSessionSettings>();
  VTCacheManager::cacheInitialSessionSettings(settings);
  // Choosing the type already in use keeps the cached session settings. Switching from 0 to 1
  // below discards them, and choosing 1 a second time keeps the newly cached ones.
  manager->setApiManagerEndpointType(0);
  EXPECT_TRUE(VTCacheManager::cachedInitialSessionSettings());
  manager->setApiManagerEndpointType(1);
  EXPECT_EQ(manager->selectedApiManagerEndpointType(), 1);
  EXPECT_EQ(manager->apiManagerBasePath(), "https://beta.test/");
  EXPECT_FALSE(VTCacheManager::cachedInitialSessionSettings());
  VTCacheManager::cacheInitialSessionSettings(settings);
  manager->setApiManagerEndpointType(1);
  EXPECT_TRUE(VTCacheManager::cachedInitialSessionSettings());

  // The choice survives a restart.
  EXPECT_EQ(phone::UserDefaults::standard().integerForKey("VTApiManagerEndpointTypeDefaultsKey"), 1);
  // Resetting the standard defaults and creating a new manager stands in for a restart: the new
  // manager can know the value 1 only from what was stored.
  phone::UserDefaults::resetStandard();
  EXPECT_EQ(std::make_shared<VTApiManager>()->selectedApiManagerEndpointType(), 1);
  // Puts production back, since the stored choice would otherwise be picked up by managers created
  // later.
  manager->setApiManagerEndpointType(0);
}

TEST(ApiDeploymentSettingsTest, ConfigurationFileAndValidation) {
  VTApiDeploymentSettings base;
  // Covers a valid host with a port, two invalid hosts (one with a path, one with a user part)
  // that leave the base values in place, spaces around "=" being optional, a trailing comment
  // being cut from a value, and an unknown key being ignored.
  auto s = VTApiDeploymentSettings::parseConfiguration(
      "# comment\nmanager_host_production = rec.example.org:8443\nmanager_host_beta=evil.test/path?x=\n"
      "manager_host_alfa = user@host\nca_bundle = /etc/ca.pem # trailing\nunknown = 1\nrequest_timeout = "
      "2.5\n",
      base);
  EXPECT_EQ(s.managerHostProduction, "rec.example.org:8443");
  EXPECT_EQ(s.managerHostBeta, base.managerHostBeta);
  EXPECT_EQ(s.managerHostAlfa, base.managerHostAlfa);
  EXPECT_EQ(s.caBundlePath, "/etc/ca.pem");
  EXPECT_EQ(s.requestTimeoutSeconds, 2.5);
  // A time-out that is not a number leaves the setting without a value.
  EXPECT_FALSE(
      VTApiDeploymentSettings::parseConfiguration("request_timeout = soon", base).requestTimeoutSeconds);
  // Port 99999 is above the maximum of 65535, and "a:b" has a port that is not a number. The rest
  // lack a host or a port, or contain a space or a slash.
  for (const char* bad : {"", "a:b", "h:99999", "h:", ":80", "a b", "h/x"})
    EXPECT_FALSE(VTApiDeploymentSettings::isValidHost(bad)) << bad;
}

}  // namespace
}  // namespace vistrel
