#include "src/session/VTCacheManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "src/session/VTArchive.h"
#include "src/session/VTSession.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestWorld.h"

namespace vistrel {
namespace {

using testing::FakeVideoWriter;
using testing::ScriptedApiManager;
using testing::SessionTest;

class CacheManagerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    writer = std::make_shared<FakeVideoWriter::Shared>();
    VTRecordingSegment::setVideoWriterFactory(FakeVideoWriter::factory(writer));
  }

  // A session that recorded `segments` segments while the server refused every upload; it is on disk.
  // With `initsFail` the session never got a server session of its own either.
  std::shared_ptr<VTSession> cachedSession(int segments, bool initsFail = false) {
    auto refuseUploads = [initsFail](const VTApiRequest& r, bool upload) {
      if (upload || (initsFail && r.url.find("rec/init") != std::string::npos))
        return ScriptedApiManager::failure();
      return ScriptedApiManager::defaultAnswer(r);
    };
    api->setScript(refuseUploads);
    auto s = VTSession::initWithSessionSettings(
        VTModelSessionSettings::initWithCheckDictionary(
            phone::Json::parse(R"({"ok":true,"vid":"V1","recording":{"ok":true,"writerHost":"rec.test"}})")
                .value()),
        std::string("KEY"));
    s->markSessionStart();
    for (int i = 1; i < segments; ++i) {
      phone::Clock::shared().advance(1);
      s->rotateRecordingSegment();
    }
    phone::Clock::shared().advance(1);
    s->sendSessionWithCompletionBlock(nullptr);
    settle();
    api->setScript(nullptr);
    return s;
  }

  std::string dirOf(const std::shared_ptr<VTSession>& s) {
    return VTCacheManager::baseSessionCachePath() + "/" + s->sessionID();
  }
  bool exists(const std::string& p) { return std::filesystem::exists(p); }
  std::vector<VTApiRequest> uploads() { return api->requestsTo("rec.test/write"); }

  void loadAndSend() {
    VTCacheManager::sharedInstance()->loadSavedSessions();
    settle();
  }

  std::shared_ptr<FakeVideoWriter::Shared> writer;
};

TEST_F(CacheManagerTest, LayoutAndPaths) {
  // Unsafe session identifiers are refused inside, and answered with no path.
  vistrel::testing::allowSwallowedFailures("VTCacheManager.sessionDictCachePathWithSessionID");
  std::string support = phone::FileManager::defaultManager().applicationSupportDirectory();
  EXPECT_EQ(VTCacheManager::basePermanentCachePath(), support + "/com.Vistrel.Vistrel");
  EXPECT_TRUE(
      phone::FileManager::defaultManager().isExcludedFromBackup(VTCacheManager::basePermanentCachePath()));
  EXPECT_EQ(VTCacheManager::baseSessionCachePath(), support + "/com.Vistrel.Vistrel/s");
  EXPECT_EQ(VTCacheManager::initialSessionSettingCachePath(), support + "/com.Vistrel.Vistrel/i");
  EXPECT_EQ(VTCacheManager::propertiesStorageURL(), "file://" + support + "/com.Vistrel.Vistrel-b/props");
  EXPECT_TRUE(exists(support + "/com.Vistrel.Vistrel-b/props"));
  EXPECT_FALSE(phone::FileManager::defaultManager().isExcludedFromBackup(support + "/com.Vistrel.Vistrel-b"));
  EXPECT_EQ(VTCacheManager::sessionDictCachePathWithSessionID("ABC-1"),
            support + "/com.Vistrel.Vistrel/s/ABC-1/s");
  EXPECT_THROW(VTCacheManager::baseSessionCachePathWithSessionID(""), std::invalid_argument);
  // Names that are not our identifiers never become paths.
  for (const char* bad : {"", "..", "../../etc", "a/b"}) {
    EXPECT_EQ(VTCacheManager::sessionDictCachePathWithSessionID(bad), "") << bad;
  }
  auto segment = std::make_shared<VTRecordingSegment>();
  segment->setSessionSettings(std::make_shared<VTModelSessionSettings>());
  segment->setSegmentID("SEG");
  EXPECT_EQ(
      VTCacheManager::videoRecordingPathForSessionSegment(*segment),
      VTCacheManager::baseSessionCachePath() + "/" + segment->sessionSettings()->sessionID() + "/v_SEG");

  // A session without an ID writes nothing.
  auto nameless =
      VTSession::initWithSessionSettings(std::make_shared<VTModelSessionSettings>(), std::string("K"));
  nameless->sessionSettings()->setSessionID("");
  VTCacheManager::sharedInstance()->saveSession(nameless);
  settle();
  auto names =
      phone::FileManager::defaultManager().contentsOfDirectory(VTCacheManager::baseSessionCachePath());
  ASSERT_TRUE(names);
  for (const auto& name : *names)
    EXPECT_FALSE(exists(VTCacheManager::baseSessionCachePath() + "/" + name + "/s")) << name;
}

TEST_F(CacheManagerTest, FormerCacheDirectoryMovesIntoPlace) {
  std::string old = VTCacheManager::oldBaseSessionCachePath() + "/OLD1";
  writeBytes(old + "/s", "archive");
  auto manager = std::make_shared<VTCacheManager>();
  EXPECT_TRUE(exists(VTCacheManager::baseSessionCachePath() + "/OLD1/s"));
  EXPECT_FALSE(exists(VTCacheManager::oldBaseSessionCachePath()));
}

TEST_F(CacheManagerTest, InitialSettings) {
  EXPECT_EQ(VTCacheManager::cachedInitialSessionSettings(), nullptr);
  auto s = std::make_shared<VTModelSessionSettings>();
  s->setVid(std::string("V"));
  s->setSid(std::string("S"));
  s->setRid(std::string("R"));
  VTCacheManager::cacheInitialSessionSettings(s);
  VTCacheManager::cacheInitialSessionSettings(nullptr);
  auto a = VTCacheManager::cachedInitialSessionSettings();
  auto b = VTCacheManager::cachedInitialSessionSettings();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->sessionID(), b->sessionID());
  EXPECT_NE(a->sessionID(), s->sessionID());
  EXPECT_FALSE(a->rid().has_value());
  EXPECT_EQ(a->sid(), "S");

  VTCacheManager::resetSessionInCachedSessionSettings(false);
  auto c = VTCacheManager::cachedInitialSessionSettings();
  EXPECT_FALSE(c->sid().has_value());
  EXPECT_EQ(c->vid(), "V");
  EXPECT_EQ(env->userResets, 0);
  VTCacheManager::resetSessionInCachedSessionSettings(true);
  EXPECT_FALSE(VTCacheManager::cachedInitialSessionSettings()->vid().has_value());
  EXPECT_EQ(env->userResets, 1);

  VTCacheManager::clearInitialSessionSettings();
  EXPECT_EQ(VTCacheManager::cachedInitialSessionSettings(), nullptr);
  writeBytes(VTCacheManager::initialSessionSettingCachePath(), "\x01\x02garbage");
  EXPECT_EQ(VTCacheManager::cachedInitialSessionSettings(), nullptr);
}

TEST_F(CacheManagerTest, SizeLimitAndCulling) {
  EXPECT_EQ(VTCacheManager::cacheSizeLimitForFreeDiskspace(2000000000), 209715200u);
  EXPECT_EQ(VTCacheManager::cacheSizeLimitForFreeDiskspace(500000000), 100000000u);
  EXPECT_EQ(VTCacheManager::cacheSizeLimitForFreeDiskspace(0), 0u);

  auto& fm = phone::FileManager::defaultManager();
  std::string base = VTCacheManager::baseSessionCachePath();
  phone::Date now = phone::Clock::shared().now();
  auto make = [&](const std::string& name, double ageDays, size_t bytes) {
    writeBytes(base + "/" + name + "/v_x", std::string(bytes, 'x'));
    fm.setCreationDate(base + "/" + name, now.addingTimeInterval(-ageDays * 86400));
  };
  make("old31", 31, 10);
  make("mid20", 20, 40000);
  make("new10", 10, 40000);
  make("new5", 5, 40000);
  auto manager = VTCacheManager::sharedInstance();

  // Small enough: only the one older than 30 days goes.
  env->freeDisk = 2e9;
  manager->cullCachedSessions();
  EXPECT_FALSE(exists(base + "/old31"));
  EXPECT_TRUE(exists(base + "/mid20") && exists(base + "/new10") && exists(base + "/new5"));

  // Over the limit: oldest first until the directory fits.
  std::uint64_t size = VTCacheManager::byteSizeOfDirectoryAtPath(base);
  EXPECT_GE(size, 120000u);
  env->freeDisk = static_cast<double>(size - 1) * 5;  // limit just under the current size
  manager->cullCachedSessions();
  EXPECT_FALSE(exists(base + "/mid20"));
  EXPECT_TRUE(exists(base + "/new10") && exists(base + "/new5"));
  EXPECT_EQ(VTCacheManager::byteSizeOfDirectoryAtPath(base + "/missing"), 0u);
}

// Consecutive cached sessions without a server session of their own continue the one sent before them;
// one that has its own keeps it, since its segments may already be stored there.
TEST_F(CacheManagerTest, CachedSessionsAreSentOneAfterAnotherUnderOneServerSession) {
  auto first = cachedSession(2, true);
  phone::Clock::shared().advance(10);
  auto second = cachedSession(1, true);
  phone::Clock::shared().advance(10);
  auto own = cachedSession(1);
  ASSERT_EQ(own->sessionSettings()->sid(), "S1");
  ASSERT_TRUE(exists(dirOf(first) + "/s"));
  ASSERT_TRUE(exists(dirOf(second) + "/s"));
  size_t before = uploads().size();

  // A new process: the next launch reads them back.
  int inits = 0;
  api->setScript([&](const VTApiRequest& r, bool) {
    if (r.url.find("rec/init") != std::string::npos) {
      ++inits;
      // The server continues the server session it is asked for, else starts "S-NEW".
      std::string sid = r.url.find("sid=S1") != std::string::npos ? "S1" : "S-NEW";
      return ScriptedApiManager::json("{\"ok\":true,\"rid\":\"R" + std::to_string(inits) + "\",\"sid\":\"" +
                                      sid + "\"}");
    }
    return ScriptedApiManager::defaultAnswer(r);
  });
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  auto sent = uploads();
  ASSERT_EQ(sent.size() - before, 4u);
  EXPECT_NE(sent[before].url.find("rid=R1"), std::string::npos);
  EXPECT_NE(sent[before + 1].url.find("rid=R2"), std::string::npos);
  EXPECT_NE(sent[before + 2].url.find("rid=R3"), std::string::npos);
  EXPECT_NE(sent[before + 3].url.find("rid=R4"), std::string::npos);
  // The second session's recording init asks for the server session the first one ended with; the third
  // asks for its own.
  auto initRequests = api->requestsTo("rec/init");
  ASSERT_GE(initRequests.size(), 2u);
  EXPECT_NE(initRequests[initRequests.size() - 2].url.find("sid=S-NEW"), std::string::npos);
  EXPECT_NE(initRequests.back().url.find("sid=S1"), std::string::npos);
  EXPECT_EQ(VTCacheManager::sharedInstance()->lastSentOfflineSessionSID(), "S1");
  EXPECT_FALSE(exists(dirOf(first)));
  EXPECT_FALSE(exists(dirOf(second)));
  EXPECT_FALSE(exists(dirOf(own)));
  EXPECT_TRUE(VTCacheManager::sharedInstance()->savedSessions().empty());

  // Nothing left: a further load sends nothing.
  loadAndSend();
  EXPECT_EQ(uploads().size(), sent.size());
}

TEST_F(CacheManagerTest, LoadingCullsOnlyWhatTheLimitsSay) {
  auto old = cachedSession(1);
  auto recent = cachedSession(1);
  phone::FileManager::defaultManager().setCreationDate(
      dirOf(old), phone::Clock::shared().now().addingTimeInterval(-31 * 86400));
  phone::FileManager::defaultManager().setCreationDate(
      dirOf(recent), phone::Clock::shared().now().addingTimeInterval(-29 * 86400));
  size_t before = uploads().size();
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  EXPECT_EQ(uploads().size() - before, 1u);
  EXPECT_FALSE(exists(dirOf(old)));
  EXPECT_FALSE(exists(dirOf(recent)));
  EXPECT_NE(uploads().back().url.find("duration="), std::string::npos);
  EXPECT_EQ(api->requestsTo("rec/check").size(), 1u);
}

TEST_F(CacheManagerTest, AServerThatStaysDownLosesNothing) {
  auto s = cachedSession(2);
  api->setScript([](const VTApiRequest& r, bool upload) {
    return upload ? ScriptedApiManager::failure("connection refused") : ScriptedApiManager::defaultAnswer(r);
  });
  for (int i = 0; i < 3; ++i) {
    VTCacheManager::setSharedInstance(nullptr);
    loadAndSend();
    ASSERT_TRUE(exists(dirOf(s) + "/s"));
  }
  auto back =
      VTArchive::unarchiveSession(*phone::FileManager::defaultManager().contentsOfFile(dirOf(s) + "/s"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->recordingSegments().size(), 2u);
  for (const auto& seg : back->recordingSegments()) EXPECT_TRUE(exists(seg->videoRecordingPath()));

  api->setScript(nullptr);
  size_t before = uploads().size();
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  EXPECT_EQ(uploads().size() - before, 2u);
  EXPECT_FALSE(exists(dirOf(s)));
}

TEST_F(CacheManagerTest, ASessionWhoseSendStartedIsNotSentTwice) {
  auto s = cachedSession(1);
  phone::Clock::shared().advance(10);
  auto t = cachedSession(1);
  // Hold every answer until released, so the first load's send is still running when the second load comes.
  std::vector<std::function<void()>> held;
  std::mutex m;
  api->setScript(nullptr);
  auto manager = VTCacheManager::sharedInstance();
  struct Gate : ScriptedApiManager {
    std::mutex* m;
    std::vector<std::function<void()>>* held;
    void performRequest(const VTApiRequest& r, bool upload, TransportHandler h) override {
      std::lock_guard lock(*m);
      held->push_back([this, r, upload, h] { ScriptedApiManager::performRequest(r, upload, h); });
    }
  };
  auto gate = std::make_shared<Gate>();
  gate->m = &m;
  gate->held = &held;
  VTApiManager::setSharedInstance(gate);
  manager->loadSavedSessions();
  settle();
  manager->loadSavedSessions();
  settle();
  for (int round = 0; round < 10; ++round) {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(m);
      now.swap(held);
    }
    for (auto& f : now) f();
    settle();
  }
  EXPECT_EQ(gate->requestsTo("rec.test/write").size(), 2u);
  EXPECT_EQ(gate->requestsTo("rec/check").size(), 2u);
  EXPECT_FALSE(exists(dirOf(s)));
  EXPECT_FALSE(exists(dirOf(t)));
  // One after the other: the second check goes out only once the first session's upload is done.
  auto all = gate->requests();
  std::vector<size_t> checks, writes;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].url.find("rec/check") != std::string::npos) checks.push_back(i);
    if (all[i].url.find("rec.test/write") != std::string::npos) writes.push_back(i);
  }
  ASSERT_EQ(checks.size(), 2u);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_GT(checks[1], writes[0]);
}

TEST_F(CacheManagerTest, DamagedCacheFilesAreSkipped) {
  auto good = cachedSession(1);
  std::string base = VTCacheManager::baseSessionCachePath();
  phone::Data validBytes = *phone::FileManager::defaultManager().contentsOfFile(dirOf(good) + "/s");
  std::string valid(validBytes.begin(), validBytes.end());
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(random()));
  writeBytes(base + "/TRUNCATED/s", valid.substr(0, valid.size() / 2));
  writeBytes(base + "/NOISE/s", noise);
  writeBytes(base + "/SHAPE/s", R"({"$class":"VTRecordingSegment","index":1})");
  writeBytes(base + "/DEEP/s", std::string(100000, '[') + std::string(100000, ']'));
  writeBytes(base + "/EMPTY/s", "");
  writeBytes(base + "/NOARCHIVE/v_x", "video");
  // An intact archive copied under another name must not act for the session it describes.
  writeBytes(base + "/IMPOSTOR/s", valid);

  size_t before = uploads().size();
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  EXPECT_EQ(uploads().size() - before, 1u);
  EXPECT_FALSE(exists(dirOf(good)));
  for (const char* name : {"TRUNCATED", "NOISE", "SHAPE", "DEEP", "EMPTY", "IMPOSTOR"})
    EXPECT_TRUE(exists(base + "/" + name)) << name;
  // Videos that never got an archive (killed before the first save) cannot be sent: they go.
  EXPECT_FALSE(exists(base + "/NOARCHIVE"));
}

// The process is killed while a segment records: the archive lists it without an end, its (fragmented)
// video holds what was written. The next launch sends it, ending where the file ends.
TEST_F(CacheManagerTest, ASegmentKilledWhileRecordingIsSentAtTheNextLaunch) {
  api->setScript([](const VTApiRequest& r, bool upload) {
    return upload ? ScriptedApiManager::failure() : ScriptedApiManager::defaultAnswer(r);
  });
  auto killed = VTSession::initWithSessionSettings(
      VTModelSessionSettings::initWithCheckDictionary(
          phone::Json::parse(R"({"ok":true,"vid":"V1","recording":{"ok":true,"writerHost":"rec.test"}})")
              .value()),
      std::string("KEY"));
  killed->markSessionStart();
  settle();
  auto segment = killed->activeRecordingSegment();
  ASSERT_TRUE(segment);
  writeBytes(segment->videoRecordingPath(), testing::tinyMp4());
  // A session still recording in this process is left alone by a load.
  api->setScript(nullptr);
  loadAndSend();
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(exists(dirOf(killed) + "/s"));

  // The next process: nothing of the killed one is live any more.
  VTCacheManager::setSessionLive(killed->sessionID(), false);
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_NE(uploads()[0].url.find("duration=1000"), std::string::npos) << uploads()[0].url;
  EXPECT_FALSE(exists(dirOf(killed)));
}

// A sessions directory replaced by a file (or a broken video in its place) must not stop caching for good.
TEST_F(CacheManagerTest, ABrokenCacheIsRepairedAndBadVideosAreNotSent) {
  std::string base = VTCacheManager::baseSessionCachePath();
  std::filesystem::remove_all(base);
  writeBytes(base, "not a directory");
  auto s = cachedSession(3);
  ASSERT_TRUE(exists(dirOf(s) + "/s"));
  bool asideKept = false;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(base).parent_path()))
    asideKept |= e.path().filename().string().rfind("s.damaged-", 0) == 0;
  EXPECT_TRUE(asideKept);

  // Segment videos damaged in three ways: cut short, replaced by a link, by something that is no movie.
  auto segments = s->recordingSegments();
  ASSERT_EQ(segments.size(), 3u);
  std::string elsewhere = (root_ / "elsewhere.mp4").string();
  writeBytes(elsewhere, testing::tinyMp4());
  std::filesystem::remove(segments[0]->videoRecordingPath());
  std::filesystem::create_symlink(elsewhere, segments[0]->videoRecordingPath());
  writeBytes(segments[1]->videoRecordingPath(), testing::tinyMp4().substr(0, 300));
  size_t before = uploads().size();
  VTCacheManager::setSharedInstance(nullptr);
  loadAndSend();
  ASSERT_EQ(uploads().size() - before, 1u);
  EXPECT_NE(uploads().back().url.find("rid="), std::string::npos);
}

TEST_F(CacheManagerTest, SavesQueuedBehindOneJoinItButNeverJumpOtherWork) {
  auto cache = VTCacheManager::sharedInstance();
  auto s = VTSession::initWithSessionSettings(std::make_shared<VTModelSessionSettings>(), std::string("K"));
  const std::string archive = VTCacheManager::sessionDictCachePathWithSessionID(s->sessionID());
  auto onDisk = [&]() -> std::optional<std::string> {
    auto data = phone::FileManager::defaultManager().contentsOfFile(archive);
    if (!data) return std::nullopt;
    auto saved = VTArchive::unarchiveSession(*data);
    return saved ? saved->userIdentifier() : std::nullopt;
  };
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto holdQueue = [&] {
    release = false;
    cache->cacheManagerQueue()->async([&] {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    });
  };
  auto releaseQueue = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
    settle();
  };

  // Five saves while the queue is busy: one write, of the last state, and every caller hears of it.
  holdQueue();
  const std::uint64_t before = cache->sessionArchivesWritten();
  std::vector<bool> results;
  for (int i = 1; i <= 5; ++i) {
    s->setUserIdentifier("user-" + std::to_string(i));
    cache->saveSession(s, [&](bool ok) { results.push_back(ok); });
  }
  releaseQueue();
  EXPECT_EQ(cache->sessionArchivesWritten() - before, 1u);
  EXPECT_EQ(results, std::vector<bool>(5, true));
  EXPECT_EQ(onDisk(), std::optional<std::string>("user-5"));

  // A save after a removal stays after it: the first save writes its own state, the removal takes the
  // directory, and the last save finds none (it does not ride along with the first).
  holdQueue();
  results.clear();
  s->setUserIdentifier("before-removal");
  cache->saveSession(s, [&](bool ok) { results.push_back(ok); });
  cache->removeSavedSession(s);
  s->setUserIdentifier("after-removal");
  cache->saveSession(s, [&](bool ok) { results.push_back(ok); });
  releaseQueue();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_EQ(onDisk(), std::nullopt);
}

}  // namespace
}  // namespace vistrel
