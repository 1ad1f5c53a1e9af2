// Sessions against the reference server over real HTTPS on loopback.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "src/app/VTEnvironment.h"
#include "src/app/VistrelController.h"
#include "src/events/VTModelCustomEvent.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/session/VTArchive.h"
#include "src/session/VTSession.h"
#include "support/ReferenceServer.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::FakeVideoWriter;
using testing::ReferenceServer;
using testing::SessionTest;

// Events tracked by the event model go to the session under test.
class ForwardingSink : public VTModelEventSink {
 public:
  // While this is null, events are dropped and the time is 0. The pointer also keeps the session
  // alive, so a test that plays the end of the process has to clear it.
  std::shared_ptr<VTSession> session;
  std::int64_t currentSessionTimeMiliseconds() override {
    return session ? session->currentSessionTimeMiliseconds() : 0;
  }
  bool shouldTrackEventType(VTEventType) override { return true; }
  void trackEvent(const VTModelEventRef& e) override {
    if (session) session->trackEvent(e);
  }
  void trackAnalyticsEvent(const VTModelEventRef& e) override {
    if (session) session->trackAnalyticsEvent(e);
  }
  // These properties are added to tracked events. The first test finds "plan" with the value
  // "gold" in the stored event data.
  phone::Value globalEventProperties() override { return phone::Dictionary{{"plan", "gold"}}; }
};

// A real two-second H.264 MP4, made once with the ffmpeg command line.
const std::string& fixtureVideo() {
  // The static is filled on the first call and reused by later tests, so ffmpeg runs once per
  // process. A failed run leaves it empty, which SetUp turns into a test failure.
  static const std::string bytes = [] {
    // The process ID in the name keeps test processes running side by side from overwriting each
    // other's file.
    std::string path = ::testing::TempDir() + "/vt-fixture-" + std::to_string(::getpid()) + ".mp4";
    std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=224x480:d=2:r=4 -c:v libx264 "
        "-pix_fmt yuv420p '" +
        path + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return data;
  }();
  return bytes;
}

// "codec,width,height" of the first video stream, as ffprobe reads the file.
std::string probe(const std::filesystem::path& file) {
  // The options leave bare values on one line, such as "h264,224,480". Line endings are cut off
  // below so that the result can be compared exactly; if the command cannot be started, the result
  // is empty.
  std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
      "-of csv=p=0 '" +
      file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class ServerIntegrationTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A failed assertion here leaves SetUp early and the test body is skipped, but TearDown still
    // runs.
    ASSERT_FALSE(fixtureVideo().empty()) << "ffmpeg could not make the fixture video";
    // The frame rate and the group are not defaults to be guessed at: the first test looks for 4
    // in the parsed settings and for "grp" in the stored upload query.
    server = std::make_unique<ReferenceServer>(ReferenceServer::Options{
        .configJson = R"({"check": {"options": {"mobileFramerate": 4, "storeGroup": "grp"}}})"});
    ASSERT_TRUE(server->start()) << server->lastError();
    // Order matters from here on. The address is known once the server has started, the variables
    // must be set before the reload reads them, and the real API manager is created after that.
    setenv("VISTREL_MANAGER_HOST_PRODUCTION", server->hostPort().c_str(), 1);
    setenv("VISTREL_CA_BUNDLE", server->caPath().c_str(), 1);
    VTApiDeploymentSettings::reload();
    VTApiManager::setSharedInstance(std::make_shared<VTApiManager>());
    forward = std::make_shared<ForwardingSink>();
    VTModelEventSink::setShared(forward);
    writer = std::make_shared<FakeVideoWriter::Shared>();
    // The fake writer delivers real MP4 bytes, so the file stored by the server can be compared
    // byte for byte and read by ffprobe.
    writer->bytes = fixtureVideo();
    VTRecordingSegment::setVideoWriterFactory(FakeVideoWriter::factory(writer));
    env->key = "integration-key-1234";
  }
  void TearDown() override {
    SessionTest::TearDown();
    unsetenv("VISTREL_MANAGER_HOST_PRODUCTION");
    unsetenv("VISTREL_CA_BUNDLE");
    unsetenv("VISTREL_REQUEST_TIMEOUT");
    // Reloading after the variables are gone keeps later tests in this process from being pointed
    // at this server. The server itself goes last, after everything that could still use it.
    VTApiDeploymentSettings::reload();
    server.reset();
  }

  // The check, as the controller sends it; the reply's settings.
  std::shared_ptr<VTModelSessionSettings> check(std::optional<std::string> vid = std::nullopt) {
    // The callback writes to this local variable, so settle() has to run before the function
    // returns. A failed check leaves it null.
    std::shared_ptr<VTModelSessionSettings> settings;
    VTApiManager::sharedInstance()->sessionCheckWithWithKey(
        env->key, vid, std::nullopt, std::string("user-7"), phone::Dictionary{{"name", "Ann"}},
        env->internalPropertiesDictionary(), [&](bool ok, const phone::Value& response, const phone::Value&) {
          if (ok) settings = VTModelSessionSettings::initWithCheckDictionary(response);
        });
    settle();
    return settings;
  }

  // A session of two segments with events in both; sent at the end.
  std::shared_ptr<VTSession> recordTwoSegments(std::shared_ptr<VTModelSessionSettings> settings) {
    auto session = VTSession::initWithSessionSettings(settings, env->key);
    // The sink is pointed at the new session before the start, so events recorded during the start
    // already reach it.
    forward->session = session;
    session->setUserIdentifier(std::string("user-7"));
    session->markSessionStart();
    settle();
    // Each round lasts 2.5 s: three events half a second apart, then one more second. The clock is
    // moved before each event, so no two share a time.
    for (int segment = 0; segment < 2; ++segment) {
      for (int i = 0; i < 3; ++i) {
        phone::Clock::shared().advance(0.5);
        auto e = std::make_shared<testing::TaggedEvent>("VTModelCustomEvent", VTEventTypeCustom);
        session->trackEvent(e);
        session->trackAnalyticsEvent(e);
      }
      // Flushing in each round sends the analytics of the two segments in separate batches.
      session->flushAnalyticsEventsWithCompletionBlock(nullptr);
      settle();
      phone::Clock::shared().advance(1);
      // Only the first round rotates. A second rotation would open a third segment; the last one
      // is closed by finishing and sending the session.
      if (segment == 0) session->rotateRecordingSegment();
      settle();
    }
    session->markSessionFinished();
    session->sendSessionWithCompletionBlock(nullptr);
    settle();
    return session;
  }

  phone::Value stored(const std::string& sid, const std::string& rid, const std::string& file) {
    std::string text = server->readFile(std::filesystem::path("sessions") / sid / rid / file);
    // Text that does not parse becomes an empty value, so a test fails on the field it expects and
    // not inside this helper.
    return phone::Json::parse(text).value_or(phone::Value());
  }

  std::size_t storedSegments() {
    // Counts across all sessions, since a send at a later launch need not use the same sid as the
    // recording did.
    std::size_t n = 0;
    for (const auto& sid : server->sessionIds()) n += server->recordingIds(sid).size();
    return n;
  }

  std::unique_ptr<ReferenceServer> server;
  std::shared_ptr<ForwardingSink> forward;
  std::shared_ptr<FakeVideoWriter::Shared> writer;
};

TEST_F(ServerIntegrationTest, ASessionReachesTheServerWithItsDocuments) {
  auto settings = check();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->shouldRecordVideo());
  EXPECT_EQ(settings->framerate(), 4);
  EXPECT_EQ(settings->recordingWriterHost(), server->hostPort());
  // The check's answer also sets the visitor address on the host, built from the server's host and
  // the vid.
  EXPECT_EQ(env->visitorURL.value_or(""),
            "https://" + server->hostPort() + "/dashboard/visitors/" + *settings->vid());

  auto session = recordTwoSegments(settings);
  EXPECT_EQ(session->state(), VTSessionState::Sent);
  EXPECT_TRUE(session->allUploaded());
  ASSERT_TRUE(session->sessionSettings()->sid());
  std::string sid = *session->sessionSettings()->sid();
  // One sid with two recordings: the segments belong to the same session and differ by rid.
  ASSERT_EQ(server->sessionIds(), std::vector<std::string>{sid});
  auto rids = server->recordingIds(sid);
  ASSERT_EQ(rids.size(), 2u);
  EXPECT_NE(env->sessionURL.value_or("").find("/dashboard/sessions/" + sid), std::string::npos);

  // The recordings are not assumed to be listed in the order they were made, so the indexes are
  // gathered in a set and compared at the end.
  std::set<std::int64_t> indexes;
  for (const auto& rid : rids) {
    phone::Value record = stored(sid, rid, "record_data.json");
    indexes.insert(record["index"].integerValue());
    EXPECT_EQ(record["sourceType"].string(), "online");
    EXPECT_EQ(record["renderingMethod"].string(), "native");
    EXPECT_FALSE(record["analyticsOnly"].boolValue());
    EXPECT_TRUE(record["timeStart"].isString() && record["timeClose"].isString());

    phone::Value sessionData = stored(sid, rid, "session_data.json");
    EXPECT_EQ(sessionData["vid"].string(), *settings->vid());
    EXPECT_EQ(sessionData["sid"].string(), sid);
    EXPECT_EQ(sessionData["uid"].string(), "user-7");
    EXPECT_TRUE(sessionData["props"].isNull());
    EXPECT_EQ(sessionData["referer"].string(), "");
    EXPECT_EQ(sessionData["writerHost"].string(), server->hostPort());
    // The stored key is masked: the first four characters of "integration-key-1234" followed by
    // four asterisks.
    EXPECT_EQ(sessionData["key"].string(), "inte****");

    phone::Value eventData = stored(sid, rid, "event_data.json");
    ASSERT_EQ(eventData["custom_events"].count(), 3u);
    EXPECT_EQ(eventData["custom_events"].at(0)["props"]["plan"].string(), "gold");
    EXPECT_EQ(eventData["userid"].string(), "user-7");
    EXPECT_EQ(eventData["sdk_version"].string(), "1.7.10");
    EXPECT_EQ(eventData["platform"].string(), "TestPhone");
    for (const auto& t : eventData["custom_events"].array()) EXPECT_GE(t["time"].integerValue(), 0);

    phone::Value query = stored(sid, rid, "query.json");
    EXPECT_EQ(query["group"].string(), "grp");
    EXPECT_EQ(query["serverHost"].string(), "127.0.0.1");
    // Equal bytes show that the upload changed nothing. The probe then confirms a readable stream
    // with the size the fixture was made with.
    EXPECT_EQ(server->readFile(std::filesystem::path("sessions") / sid / rid / "video.mp4"), fixtureVideo());
    EXPECT_EQ(probe(server->recordingDir(sid, rid) / "video.mp4"), "h264,224,480");
  }
  EXPECT_EQ(indexes, (std::set<std::int64_t>{0, 1}));

  // Analytics arrive in batches: one flush per segment, each with its three events.
  auto batches = server->analyticsBatches(sid);
  // More than two batches are allowed, and some may be empty, so only the total of the events is
  // exact: two segments with three each.
  ASSERT_GE(batches.size(), 2u);
  std::size_t events = 0;
  for (const auto& b : batches) {
    phone::Value batch = phone::Json::parse(b).value_or(phone::Value());
    ASSERT_TRUE(batch.isArray()) << b;
    events += batch.count();
    // An empty batch has no first element to look at.
    if (batch.count()) {
      EXPECT_EQ(batch.at(0)["sourceType"].string(), "mobile");
    }
  }
  EXPECT_EQ(events, 6u);

  // Identify follows the user's properties.
  std::optional<bool> identified;
  // The optional result tells a refused identify from one that was never answered.
  VTApiManager::sharedInstance()->identifyUserWithVid(settings->vid(), std::string("user-7"),
                                                      phone::Dictionary{{"email", "a@b.c"}},
                                                      [&](bool ok) { identified = ok; });
  settle();
  EXPECT_EQ(identified, true);
}

TEST_F(ServerIntegrationTest, NothingIsLostWhileTheServerIsDownAndEverySegmentArrivesOnce) {
  auto settings = check();
  ASSERT_TRUE(settings);

  // Uploads fail three ways: 500, a dropped connection, and a server that is gone.
  ASSERT_TRUE(server->setFaults(R"({"fail": ["write", "events"]})"));
  // Both kinds of upload fail for the first session, so its videos and its six analytics events
  // have to wait on disk.
  auto first = recordTwoSegments(settings);
  EXPECT_FALSE(first->allUploaded());
  ASSERT_TRUE(server->setFaults(R"({"closeUploads": true})"));
  // This check passes the known vid, so the second session belongs to the same visitor as the
  // first.
  auto second = recordTwoSegments(check(settings->vid()));
  ASSERT_TRUE(server->clearFaults());
  EXPECT_EQ(storedSegments(), 0u);

  // Both sessions are on disk with their videos.
  for (const auto& s : {first, second}) {
    auto data = phone::FileManager::defaultManager().contentsOfFile(
        VTCacheManager::sessionDictCachePathWithSessionID(s->sessionID()));
    ASSERT_TRUE(data);
    auto back = VTArchive::unarchiveSession(*data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->recordingSegments().size(), 2u);
    for (const auto& seg : back->recordingSegments()) {
      EXPECT_TRUE(seg->isSegmentValidForSending());
      // The first session's analytics failed too; the second one's went through.
      EXPECT_EQ(seg->analyticsEvents().size(), s == first ? 3u : 0u);
    }
  }

  // A launch while the server is stopped: connection refused, nothing changes on disk.
  ASSERT_TRUE(server->stop());
  // Dropping the shared cache manager makes the next call create a new one, which has to find the
  // sessions on disk as a fresh launch would.
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();
  EXPECT_TRUE(std::filesystem::exists(VTCacheManager::sessionDictCachePathWithSessionID(first->sessionID())));
  EXPECT_TRUE(
      std::filesystem::exists(VTCacheManager::sessionDictCachePathWithSessionID(second->sessionID())));

  // The server is back: the next launch sends both, and each segment is stored once.
  ASSERT_TRUE(server->start()) << server->lastError();
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();
  // Two sessions with two segments each make four. A higher number would mean that something was
  // stored twice.
  EXPECT_EQ(storedSegments(), 4u);
  EXPECT_FALSE(std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + first->sessionID()));
  EXPECT_FALSE(std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + second->sessionID()));
  std::size_t analyticsEvents = 0;
  for (const auto& sid : server->sessionIds()) {
    for (const auto& rid : server->recordingIds(sid))
      EXPECT_EQ(stored(sid, rid, "record_data.json")["sourceType"].string(), "offline");
    for (const auto& b : server->analyticsBatches(sid)) analyticsEvents += phone::Json::parse(b)->count();
  }
  // Six analytics events of the first session arrive now, and six of the second had already got
  // through while its videos failed. Sending those again would raise the total above twelve.
  EXPECT_EQ(analyticsEvents, 12u);

  // Another launch finds nothing more to send.
  VTCacheManager::setSharedInstance(nullptr);
  // Both session directories are gone by now, so this launch has nothing to load and the count
  // must not move.
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();
  EXPECT_EQ(storedSegments(), 4u);
}

// Uploads that fail for many segments: finished segments keep none of their events in memory, and a
// launch after the process is gone sends every event of every segment, in order, once.
TEST_F(ServerIntegrationTest, EventsOfUnsentSegmentsWaitOnDiskAndArriveInOrderOnce) {
  constexpr int kSegments = 6, kEvents = 4;
  auto settings = check();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(server->setFaults(R"({"fail": ["write", "events"]})"));
  auto session = VTSession::initWithSessionSettings(settings, env->key);
  forward->session = session;
  session->markSessionStart();
  settle();
  for (int segment = 0; segment < kSegments; ++segment) {
    for (int i = 0; i < kEvents; ++i) {
      phone::Clock::shared().advance(0.5);
      auto e = std::make_shared<VTModelCustomEvent>();
      // The name holds the segment and the position, such as "e2-3" for the fourth event of the
      // third segment, so a lost, moved or repeated event shows up by name.
      e->eventName = "e" + std::to_string(segment) + "-" + std::to_string(i);
      // The clock moves 0.5 s before each event, so the times within a segment rise by 500 ms. The
      // strict comparison further down depends on that.
      e->setTimestamp(session->currentSessionTimeMiliseconds());
      session->trackEvent(e);
      session->trackAnalyticsEvent(e);
    }
    phone::Clock::shared().advance(1);
    // The last segment is left open here, which gives kSegments segments in total and not one
    // more.
    if (segment + 1 < kSegments) session->rotateRecordingSegment();
    settle();
    auto segments = session->recordingSegments();
    for (const auto& s : segments) {
      // The open segment is still collecting and may keep events in memory. The rule is for closed
      // ones: their events were moved to disk, so a long time without a server does not fill the
      // memory.
      if (s == session->activeRecordingSegment()) continue;
      EXPECT_EQ(s->eventsInMemory(), 0u) << "segment " << s->index();
      EXPECT_TRUE(s->hasSpilledEvents());
    }
  }
  session->markSessionFinished();
  session->sendSessionWithCompletionBlock(nullptr);
  settle();
  EXPECT_EQ(storedSegments(), 0u);
  for (const auto& s : session->recordingSegments()) EXPECT_EQ(s->eventsInMemory(), 0u);

  // The process goes: nothing of it but its files is left.
  const std::string sessionID = session->sessionID();
  forward->session = nullptr;
  session.reset();
  // A real exit would lose the record of which sessions are live. This process goes on, so the
  // mark has to be taken back by hand.
  VTCacheManager::setSessionLive(sessionID, false);
  ASSERT_TRUE(server->clearFaults());
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();
  EXPECT_FALSE(std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + sessionID));
  ASSERT_EQ(storedSegments(), static_cast<std::size_t>(kSegments));

  // Events are grouped by the index stored with each recording, because the order in which
  // recordings are listed is not relied upon.
  std::map<std::int64_t, std::vector<std::string>> bySegment;
  std::vector<std::string> analytics;
  for (const auto& sid : server->sessionIds()) {
    for (const auto& rid : server->recordingIds(sid)) {
      std::int64_t index = stored(sid, rid, "record_data.json")["index"].integerValue();
      // Starting at -1 lets a first event at time 0 pass. The strict comparison also catches an
      // event that was written twice.
      std::int64_t lastTime = -1;
      const phone::Value eventData = stored(sid, rid, "event_data.json");
      for (const auto& e : eventData["custom_events"].array()) {
        EXPECT_GT(e["time"].integerValue(), lastTime);
        lastTime = e["time"].integerValue();
        bySegment[index].push_back(e["name"].string());
      }
    }
    for (const auto& b : server->analyticsBatches(sid)) {
      const phone::Value batch = phone::Json::parse(b).value_or(phone::Value());
      for (const auto& e : batch.array()) analytics.push_back(e["name"].string());
    }
  }
  std::vector<std::string> all;
  for (int segment = 0; segment < kSegments; ++segment) {
    std::vector<std::string> expected;
    expected.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i)
      expected.push_back("e" + std::to_string(segment) + "-" + std::to_string(i));
    EXPECT_EQ(bySegment[segment], expected) << "segment " << segment;
    all.insert(all.end(), expected.begin(), expected.end());
  }
  // The analytics batches are joined in the order the server lists them and must give all 24
  // names, from "e0-0" to "e5-3", in recording order.
  EXPECT_EQ(analytics, all);
}

// The server's error answers carry {"ok": false}: neither recording nor a later launch may read them as
// "no video wanted" and drop what was recorded.
TEST_F(ServerIntegrationTest, ErrorAnswersLoseNoSegment) {
  // The first fault set fails only init, so a later launch passes its check and stops at the next
  // step. The second fails everything, so it stops at the check already.
  for (const char* faults : {R"({"fail": ["init"]})", R"({"fail": ["all"]})"}) {
    SCOPED_TRACE(faults);
    // The server keeps the recordings of the first round, so the second round has to count from a
    // new baseline.
    std::size_t before = storedSegments();
    // The check runs before the faults are set, because without its settings there would be
    // nothing to record with.
    auto settings = check();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(server->setFaults(faults));
    auto session = recordTwoSegments(settings);
    EXPECT_FALSE(session->allUploaded());
    // A launch while the server still fails: its check or init answers 500, the session stays.
    VTCacheManager::setSharedInstance(nullptr);
    VTCacheManager::sharedInstance()->loadSavedSessions();
    settle();
    EXPECT_TRUE(
        std::filesystem::exists(VTCacheManager::sessionDictCachePathWithSessionID(session->sessionID())));
    ASSERT_TRUE(server->clearFaults());
    VTCacheManager::setSharedInstance(nullptr);
    VTCacheManager::sharedInstance()->loadSavedSessions();
    settle();
    EXPECT_EQ(storedSegments(), before + 2);
    EXPECT_FALSE(
        std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + session->sessionID()));
  }
}

TEST_F(ServerIntegrationTest, RequestsThatTimeOutKeepTheSessionForLater) {
  // The variable is read by the reload, and the manager is replaced after it so that requests use
  // the one-second limit.
  setenv("VISTREL_REQUEST_TIMEOUT", "1", 1);
  VTApiDeploymentSettings::reload();
  VTApiManager::setSharedInstance(std::make_shared<VTApiManager>());
  auto settings = check();
  ASSERT_TRUE(settings);
  // Each answer now takes 4 s against a limit of 1 s, so requests end by timing out and not by an
  // error answer. The check above had to come first for that reason.
  ASSERT_TRUE(server->setFaults(R"({"delayMs": 4000})"));
  auto session = recordTwoSegments(settings);
  EXPECT_FALSE(session->allUploaded());
  ASSERT_TRUE(server->clearFaults());
  EXPECT_TRUE(
      std::filesystem::exists(VTCacheManager::sessionDictCachePathWithSessionID(session->sessionID())));

  // The short limit still applies to this launch. With the delay removed the answers arrive within
  // it, and both segments are stored.
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();
  unsetenv("VISTREL_REQUEST_TIMEOUT");
  EXPECT_FALSE(std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + session->sessionID()));
  EXPECT_EQ(storedSegments(), 2u);
}

// The host as the controller sees it: active, with a window, online.
class ActiveHost : public VTEnvironment {
 public:
  ApplicationState applicationState() override { return ApplicationState::Active; }
  // A fixed number is enough as the task's identifier, and the expiry handler is never called, so
  // background time does not run out in this test.
  std::uint64_t beginBackgroundTask(std::function<void()>) override { return 1; }
  void endBackgroundTask(std::uint64_t) override {}
  bool mainWindowHasPositiveSize() override { return true; }
  bool isInternetConnectionAvailable() override { return true; }
};

TEST_F(ServerIntegrationTest, TheControllerChecksRecordsIdentifiesAndUploads) {
  // The controller asks the current environment whether the host is active, has a window and is
  // online. This one says yes to all three, so recording can begin.
  VTEnvironment::setCurrent(std::make_shared<ActiveHost>());
  VTModelEventSink::setShared(nullptr);  // events take the real road through the controller
  auto controller = VistrelController::sharedInstance();
  // The key is set before recording is switched on, because the check that follows has to carry
  // it.
  controller->setKey(env->key);
  controller->setIsRecording(true);
  settle();
  auto session = controller->activeSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->activeRecordingSegment());
  // The sid is copied while the session is active. It is needed to find the stored files after the
  // controller has let the session go.
  auto sid = session->sessionSettings()->sid();
  ASSERT_TRUE(sid);

  phone::Clock::shared().advance(1);
  auto e = std::make_shared<testing::TaggedEvent>("VTModelCustomEvent", VTEventTypeCustom);
  e->trackEvent();
  controller->setUserPropertiesDictionary(phone::Dictionary{{"plan", "gold"}});
  // The main loop is kept running for a while so that work the controller has scheduled gets its
  // turn before the server's log is searched for the identify request.
  phone::RunLoop::main().runFor(2.5);
  settle();
  EXPECT_TRUE(server->waitForLog("/rec/identify")) << server->log();

  controller->setIsRecording(false);
  settle();
  EXPECT_FALSE(controller->activeSession());
  auto rids = server->recordingIds(*sid);
  ASSERT_EQ(rids.size(), 1u);
  // The single stored event is the one tracked above, which shows that the route through the
  // controller delivers it once.
  EXPECT_EQ(stored(*sid, rids[0], "event_data.json")["custom_events"].count(), 1u);
  // No user identifier was set in this test, so the stored uid must match the one the controller
  // holds itself.
  EXPECT_EQ(stored(*sid, rids[0], "session_data.json")["uid"].string(), controller->userIdentifier());
  // The current environment is global. Clearing it keeps this always-active host from being used
  // by tests that run later.
  VTEnvironment::setCurrent(nullptr);
}

}  // namespace
}  // namespace vistrel
