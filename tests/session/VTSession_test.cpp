/*
 * Runs a session through its whole life against scripted server answers, a fake video writer and a
 * clock moved by hand. Tests build settings from a check reply, start the session and call
 * settle() so that pending requests and file work finish before anything is examined. Results are
 * then read from the session and its segments, from the requests the API manager recorded, and
 * from the session's files in the cache. Changing the script between two steps plays a server that
 * fails and later recovers, which is how the online and offline send paths are told apart.
 */
#include "src/session/VTSession.h"

#include <gtest/gtest.h>

#include "platform/foundation/Json.h"
#include "src/events/VTModelCustomEvent.h"
#include "src/session/VTArchive.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::FakeVideoWriter;
using testing::ScriptedApiManager;
using testing::SessionTest;

// The writer is shared with the fake writers the factory makes, so a test can count the frames
// they received or make their finish fail, without reaching into a segment.
class SessionTestCase : public SessionTest {
 protected:
  void SetUp() override {
    // The lines below change values on the inherited env, so the base setup has to come before
    // them.
    SessionTest::SetUp();
    env->key = std::string("KEY");  // the host's key, the one the sessions start with
    writer = std::make_shared<FakeVideoWriter::Shared>();
    // The factory is static, not tied to one session. It must be in place before a session starts,
    // because starting can open a segment that needs a writer.
    VTRecordingSegment::setVideoWriterFactory(FakeVideoWriter::factory(writer));
  }
  std::shared_ptr<VTModelSessionSettings> recordingSettings() {
    // Recording and analytics get different writer hosts, so a test can tell the two kinds of
    // upload apart by URL alone. There is no rid or sid here: sessions get those from the init
    // answer during the start.
    auto s = VTModelSessionSettings::initWithCheckDictionary(
        phone::Json::parse(R"({"ok":true,"vid":"V1","recording":{"ok":true,"writerHost":"rec.test"},)"
                           R"("analytics":{"ok":true,"writerHost":"an.test"}})")
            .value());
    return s;
  }
  std::shared_ptr<VTSession> started() {
    auto s = VTSession::initWithSessionSettings(recordingSettings(), std::string("KEY"));
    s->markSessionStart();
    // The start sends an init request whose answer brings the rid and sid. Without settling,
    // callers would see a session that does not have them yet.
    settle();
    return s;
  }
  bool cacheHas(const std::shared_ptr<VTSession>& s) {
    // Saving and removing may still be pending when a test asks, so the work is drained first.
    // This also means that calling the helper moves the session on, not just looks at it.
    settle();
    return std::filesystem::exists(VTCacheManager::baseSessionCachePath() + "/" + s->sessionID() + "/s");
  }
  std::shared_ptr<FakeVideoWriter::Shared> writer;
};

// The host set up another key while the session started: the next check must not continue it.
TEST_F(SessionTestCase, OnlyASessionOfTheCurrentKeyIsCachedForTheNextCheck) {
  // SetUp gave the host the key "KEY", so a session with "old-key" stands for one that was begun
  // before the host changed its key.
  auto s = VTSession::initWithSessionSettings(recordingSettings(), std::string("old-key"));
  s->markSessionStart();
  settle();
  // The start itself succeeds and the session gets its sid. What the key mismatch holds back is
  // the shared copy of the settings, checked next.
  EXPECT_EQ(s->sessionSettings()->sid(), "S1");
  EXPECT_FALSE(VTCacheManager::cachedInitialSessionSettings());
  // Its requests still carry its own key.
  auto inits = api->requestsTo("rec/init/mobile");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(parseJson(inits[0].body)["key"].string(), "old-key");
  EXPECT_EQ(s->activeRecordingSegment()->sessionDataDictionary().get("key").string(), "old-key");
}

TEST_F(SessionTestCase, ClockStartsOnFirstUse) {
  // Creating a session does not start its clock: startDate stays empty until the time is first
  // asked for. That first question answers 0 and sets the start date as a side effect.
  auto s = VTSession::initWithSessionSettings(recordingSettings(), std::string("K"));
  EXPECT_EQ(s->state(), VTSessionState::Created);
  EXPECT_FALSE(s->startDate());
  EXPECT_EQ(s->currentSessionTimeMiliseconds(), 0);
  EXPECT_TRUE(s->startDate());
  // 2.5006 s is 2500.6 ms. The expected 2500 shows that the fraction is cut off; rounding would
  // give 2501.
  phone::Clock::shared().advance(2.5006);
  EXPECT_EQ(s->currentSessionTimeMiliseconds(), 2500);
  EXPECT_EQ(s->currentSessionTime(), phone::MediaTime::make(2500, 1000));
  s->markSessionFinished();
  EXPECT_EQ(s->state(), VTSessionState::Finished);
  EXPECT_EQ(s->sessionDuration(), 2500);
  // An exact comparison works because the clock is not advanced between the finish and this read.
  EXPECT_EQ(s->endDate(), phone::Clock::shared().now());
}

TEST_F(SessionTestCase, StartOpensASegmentAndSharesTheServerSession) {
  // The keyboard state has to be set before the start, since the start records it as an event of
  // the new segment.
  env->keyboardShown = true;
  env->keyboardFrame = phone::Rect(0.4, 500.2, 375, 300);
  auto s = started();
  EXPECT_EQ(s->state(), VTSessionState::Started);
  auto segment = s->activeRecordingSegment();
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->index(), 0);
  EXPECT_EQ(s->sessionSettings()->rid(), "R1");
  EXPECT_EQ(s->sessionSettings()->sid(), "S1");
  EXPECT_EQ(segment->sessionSettings()->sid(), "S1");
  // The segment has a settings object of its own that carries the same sid. Each segment needs its
  // own rid, so sharing one object would let a later segment overwrite the rid of an earlier one.
  EXPECT_NE(segment->sessionSettings(), s->sessionSettings());
  auto cached = VTCacheManager::cachedInitialSessionSettings();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->sid(), "S1");
  // The cached copy keeps the sid, so the next check can continue the session, but drops the rid,
  // which belongs to one recording.
  EXPECT_FALSE(cached->rid().has_value());
  EXPECT_FALSE(s->isManipulatingSegments());

  // Orientation and keyboard events at the start of the segment, the frame scaled and integral.
  ASSERT_EQ(sink->recorded.size(), 2u);
  EXPECT_EQ(sink->recorded[0]->className(), "VTModelOrientationEvent");
  auto keyboard = std::static_pointer_cast<testing::TaggedEvent>(sink->recorded[1]);
  EXPECT_EQ(keyboard->className(), "VTModelKeyboardEvent");
  segment->setVideoScaleRatio(0.5);
  // Clearing the list makes index 1 below the keyboard event of the second call. Without it, at(1)
  // would return the event from the start, recorded before the ratio was set.
  sink->recorded.clear();
  s->recordDeviceOrientationEvent();
  keyboard = std::static_pointer_cast<testing::TaggedEvent>(sink->recorded.at(1));
  // Halving gives x 0.2, y 250.1, width 187.5 and height 150. Origins round down to 0 and 250, far
  // edges round up: 187.7 to 188 and 400.1 to 401. The size is the difference, 188 by 151, so the
  // height grows by one although 150 was already whole.
  EXPECT_EQ(*keyboard->frame, phone::Rect(0, 250, 188, 151));

  // Settings that do not allow video open no segment.
  auto quiet =
      VTSession::initWithSessionSettings(std::make_shared<VTModelSessionSettings>(), std::string("K"));
  quiet->markSessionStart();
  EXPECT_FALSE(quiet->activeRecordingSegment());
  // With no segment there is no recorded size to compare against, and the answer is then that
  // nothing was resized.
  EXPECT_TRUE(quiet->checkWindowDidNotResize());
}

TEST_F(SessionTestCase, WindowResizeAndVideoGeometry) {
  auto s = started();
  EXPECT_TRUE(s->checkWindowDidNotResize());
  // The check compares the current window with the size the active segment was opened for. It
  // keeps failing until a new segment takes over the new size.
  env->windowSize = phone::Size{812, 375};
  EXPECT_FALSE(s->checkWindowDidNotResize());
  s->forceStartNewRecordingSegment();
  EXPECT_TRUE(s->checkWindowDidNotResize());
  EXPECT_EQ(s->recordingSegments().size(), 2u);

  s->activeRecordingSegment()->setVideoScaleRatio(0.5);
  s->activeRecordingSegment()->setVideoSize(phone::Size{416, 192});
  // The session keeps no geometry of its own here: size and ratio come from the active segment. At
  // ratio 0.5 the scalar 10 becomes 5 and the point (3, 5) becomes (1.5, 2.5).
  EXPECT_EQ(s->videoSize(), (phone::Size{416, 192}));
  EXPECT_EQ(s->scaledScalar(10), 5);
  EXPECT_EQ(s->scaledVector(phone::Point{3, 5}), (phone::Point{1.5, 2.5}));
  s->endActiveRecordingSegment();
  // Once the segment has ended the ratio falls to 0, not 1, so callers must not take it as
  // "unscaled".
  EXPECT_EQ(s->videoScaleRatio(), 0);
  EXPECT_EQ(s->scaledViewFrame(nullptr), phone::Rect::zero());
}

TEST_F(SessionTestCase, EventsCrashReportsAndSnapshots) {
  auto s = VTSession::initWithSessionSettings(recordingSettings(), std::string("K"));
  // No segment is open yet, so this event has nowhere to go and is dropped. The count of one after
  // the start proves it.
  s->trackEvent(VTModelEvent::create());
  auto crash = VTModelEvent::create();
  s->addCrashReport(crash);
  // A crash report is treated differently from an ordinary event: the session holds it until a
  // segment opens, then puts it in both the event list and the analytics list.
  EXPECT_EQ(s->crashReport(), crash);
  auto snap = testing::opaqueSnapshot();
  s->addSnapshot(snap, phone::MediaTime::make(0, 1000));
  EXPECT_EQ(s->lastRenderedSnapshot(), snap);

  s->markSessionStart();
  settle();
  auto segment = s->activeRecordingSegment();
  EXPECT_EQ(segment->events().size(), 1u);  // the crash report only
  EXPECT_EQ(segment->analyticsEvents().size(), 1u);
  // Handing the report over clears it, so the next segment does not receive the same crash again.
  EXPECT_FALSE(s->crashReport());
  s->trackEvent(VTModelEvent::create());
  s->trackAnalyticsEvent(VTModelEvent::create());
  settle();
  // Each call feeds its own list: trackEvent raised the events from one to two, and
  // trackAnalyticsEvent did the same for the analytics events.
  EXPECT_EQ(segment->events().size(), 2u);
  EXPECT_EQ(segment->analyticsEvents().size(), 2u);

  int before = writer->frames;
  s->replicateLastRenderedSnapshot();
  EXPECT_EQ(writer->frames, before + 1);
}

TEST_F(SessionTestCase, RotationClosesAndUploadsTheSegment) {
  auto s = started();
  auto first = s->activeRecordingSegment();
  // Rotation can repeat a picture only if one is remembered, so a snapshot is added before the
  // clock moves.
  s->addSnapshot(testing::opaqueSnapshot(), s->currentSessionTime());
  int frames = writer->frames;
  phone::Clock::shared().advance(3);
  s->rotateRecordingSegmentWithResetingLastSnapshot(true);
  // The closing segment ends on the current picture (rotation) and again when finished.
  EXPECT_GE(writer->frames, frames + 1);
  EXPECT_FALSE(s->lastRenderedSnapshot());
  settle();
  auto second = s->activeRecordingSegment();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->index(), 1);
  // The new segment's offset is the session time at the rotation: 3 s after the start, or
  // 3000/1000. The closed segment carries the same span as its duration in the upload URL.
  EXPECT_EQ(second->offsetTime(), phone::MediaTime::make(3000, 1000));
  EXPECT_TRUE(first->recordingSent());
  EXPECT_TRUE(first->endDate());
  ASSERT_EQ(api->requestsTo("rec.test/write").size(), 1u);
  EXPECT_NE(api->requestsTo("rec.test/write")[0].url.find("duration=3000"), std::string::npos);
  // The session is saved after each finished segment (it still has an active one).
  EXPECT_TRUE(cacheHas(s));
  // The segment now open counts as not uploaded, so this stays false even though the closed one
  // has reached the server.
  EXPECT_FALSE(s->allUploaded());

  frames = writer->frames;
  s->rotateRecordingSegment();
  EXPECT_EQ(writer->frames, frames);  // no remembered snapshot, no extra frame
  s->endActiveRecordingSegment();
  EXPECT_FALSE(s->activeRecordingSegment());
  settle();
  // Ended segments stay in the list after their upload: one from the start and one from each of
  // the two rotations.
  EXPECT_EQ(s->recordingSegments().size(), 3u);
  EXPECT_TRUE(s->allUploaded());
}

TEST_F(SessionTestCase, OnlineSendSavesWhatCouldNotBeSent) {
  auto s = started();
  std::optional<bool> result;
  // A video that cannot be finished leaves nothing to upload, so no write request goes out. The
  // send reports false, the state stays Sending, and the session remains in the cache for another
  // attempt.
  writer->failFinish = true;
  s->sendSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, false);
  EXPECT_EQ(s->state(), VTSessionState::Sending);
  EXPECT_TRUE(api->requestsTo("/write").empty());
  EXPECT_TRUE(cacheHas(s));

  // The flag lives in the object shared by the writers, so it would also spoil the next session if
  // it stayed set.
  writer->failFinish = false;
  auto ok = started();
  ok->sendSessionWithCompletionBlock([&](bool r) { result = r; });
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(ok->state(), VTSessionState::Sent);
  EXPECT_FALSE(cacheHas(ok));

  auto quiet =
      VTSession::initWithSessionSettings(std::make_shared<VTModelSessionSettings>(), std::string("K"));
  quiet->sendSessionWithCompletionBlock([&](bool r) { result = r; });
  // There is no settle() here: a session without segments has nothing to wait for, and its
  // completion block runs before the send call returns. An empty list of segments also counts as
  // all uploaded.
  EXPECT_EQ(result, true);
  EXPECT_TRUE(quiet->allUploaded());
}

TEST_F(SessionTestCase, CanSendSession) {
  auto s = VTSession::initWithSessionSettings(recordingSettings(), std::string("K"));
  // Three conditions are walked through: offline refuses, cellular refuses while mobile data is
  // not allowed, and the same cellular connection is accepted once it is.
  s->sessionSettings()->setUseMobileData(false);
  env->online = false;
  EXPECT_FALSE(s->canSendSession());
  env->online = true;
  env->cellular = true;
  EXPECT_FALSE(s->canSendSession());
  s->sessionSettings()->setUseMobileData(true);
  EXPECT_TRUE(s->canSendSession());
}

TEST_F(SessionTestCase, OfflineSendPaths) {
  // A cached session: two finished segments that never reached the server.
  api->setScript([](const VTApiRequest& r, bool) {
    return r.url.find("rec/check") != std::string::npos ? ScriptedApiManager::defaultAnswer(r)
                                                        : ScriptedApiManager::failure();
  });
  auto s = started();
  s->rotateRecordingSegment();
  s->endActiveRecordingSegment();
  settle();
  ASSERT_EQ(s->recordingSegments().size(), 2u);
  EXPECT_TRUE(cacheHas(s));
  s->sessionSettings()->setVid(std::string("V1"));
  api->setScript(nullptr);

  std::optional<bool> result;
  env->online = false;
  s->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  // Being offline is reported at once, without settling, and costs nothing: the cached session
  // stays for a later try.
  EXPECT_EQ(result, false);
  EXPECT_TRUE(cacheHas(s));

  env->online = true;
  // The counter is captured by reference and numbers the answers, so the first init gives RX1 and
  // the second RX2. The upload URLs then show which answer each segment used.
  int initCalls = 0;
  api->setScript([&](const VTApiRequest& r, bool) {
    if (r.url.find("rec/init") != std::string::npos)
      return ScriptedApiManager::json("{\"ok\":true,\"rid\":\"RX" + std::to_string(++initCalls) +
                                      "\",\"sid\":\"S9\"}");
    return ScriptedApiManager::defaultAnswer(r);
  });
  s->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  EXPECT_TRUE(s->sendingOffline());
  settle();
  EXPECT_EQ(result, true);
  EXPECT_FALSE(s->sendingOffline());
  // Neither segment had been accepted before, so each asks for a rid of its own. The new sid S9
  // also replaces whatever the session had.
  EXPECT_EQ(initCalls, 2);
  EXPECT_EQ(s->sessionSettings()->sid(), "S9");
  auto uploads = api->requestsTo("rec.test/write");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[0].url.find("rid=RX1"), std::string::npos);
  EXPECT_NE(uploads[1].url.find("rid=RX2"), std::string::npos);
  EXPECT_FALSE(cacheHas(s));
  // Each check of the offline path carries the key, vid and sid, but no user.
  auto check = parseJson(api->requestsTo("rec/check").back().body);
  EXPECT_EQ(check["key"].string(), "KEY");
  EXPECT_FALSE(check.dictionary().contains("uid"));
}

TEST_F(SessionTestCase, OfflineSendGivesUpOnUnusableSessions) {
  std::optional<bool> result;
  auto empty = VTSession::initWithSessionSettings(recordingSettings(), std::string("K"));
  // This session has no segments. It is saved by hand to show that the offline send removes a
  // stored session that has nothing to offer, instead of trying it again at each launch.
  empty->saveSession();
  EXPECT_TRUE(cacheHas(empty));
  empty->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  EXPECT_FALSE(cacheHas(empty));

  // Unlike the session above, this one has a segment, so giving up here has to come from the vid.
  auto noVid = started();
  noVid->sessionSettings()->setVid(std::string(""));
  noVid->saveSession();
  noVid->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  EXPECT_FALSE(cacheHas(noVid));

  // The server no longer wants video: the cache goes without a send.
  auto refused = started();
  refused->saveSession();
  // Starting and sending earlier sessions may have left requests in the record, so the count is
  // taken now and compared afterwards.
  size_t uploads = api->requestsTo("/write").size();
  api->setScript([](const VTApiRequest& r, bool) {
    return r.url.find("rec/check") != std::string::npos ? ScriptedApiManager::json(R"({"ok":true})")
                                                        : ScriptedApiManager::defaultAnswer(r);
  });
  refused->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, false);
  EXPECT_FALSE(cacheHas(refused));
  EXPECT_EQ(api->requestsTo("/write").size(), uploads);

  // A failed check keeps it.
  auto later = started();
  // A refusal and a failure both report false. The cache tells them apart: a clear answer without
  // recording deletes the session, while no usable answer keeps it.
  api->setScript([](const VTApiRequest&, bool) { return ScriptedApiManager::failure(); });
  later->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, false);
  EXPECT_TRUE(cacheHas(later));
}

// The reference server's own error answers are JSON objects with "ok" false: they are failures, never
// settings that would mark segments as sent or sessions as unwanted.
TEST_F(SessionTestCase, HttpErrorAnswersAreFailuresNeverSettings) {
  // The scripts below capture this string by reference, so it has to live as long as they are in
  // use.
  const std::string injected = R"({"ok":false,"error":"injected failure"})";
  api->setScript([&](const VTApiRequest& r, bool) {
    if (r.url.find("rec/init") != std::string::npos) return ScriptedApiManager::status(500, injected);
    return ScriptedApiManager::defaultAnswer(r);
  });
  auto s = started();
  s->rotateRecordingSegment();
  s->endActiveRecordingSegment();
  settle();
  ASSERT_EQ(s->recordingSegments().size(), 2u);
  for (const auto& segment : s->recordingSegments()) {
    // Had the error body been read as settings, its missing recording part would turn video off
    // here, and the segments would no longer be valid for sending.
    EXPECT_TRUE(segment->sessionSettings()->shouldRecordVideo());
    EXPECT_FALSE(segment->videoRecordingSent());
    EXPECT_TRUE(segment->isSegmentValidForSending());
  }
  EXPECT_FALSE(s->allUploaded());
  EXPECT_TRUE(cacheHas(s));

  // The offline check fails the same way: the session stays for a later launch.
  api->setScript([&](const VTApiRequest&, bool) { return ScriptedApiManager::status(500, injected); });
  std::optional<bool> result;
  s->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, false);
  EXPECT_TRUE(cacheHas(s));
  EXPECT_TRUE(api->requestsTo("/write").empty());

  api->setScript(nullptr);
  s->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(api->requestsTo("rec.test/write").size(), 2u);
  EXPECT_FALSE(cacheHas(s));
}

// A kill after a segment's finish but before its upload is acknowledged: the next launch reads the
// archive as it is on disk when the upload goes out, and must find the segment complete.
TEST_F(SessionTestCase, AFinishedSegmentIsArchivedWithItsEndBeforeItsUploadGoesOut) {
  auto s = started();
  // The script fills this list while a request is being made. Looking after settle() would be too
  // late, as it would show the archive as it stands once the upload has failed.
  std::vector<std::string> seenAtUpload;  // per upload: "<segment ID> valid" as the next launch would see it
  api->setScript([&](const VTApiRequest& r, bool upload) {
    if (upload) {
      std::string seen = "no archive";
      if (auto data = phone::FileManager::defaultManager().contentsOfFile(
              VTCacheManager::sessionDictCachePathWithSessionID(s->sessionID()))) {
        seen = "unreadable archive";
        if (auto back = VTArchive::unarchiveSession(*data)) {
          // Filtering removes segments that could not be sent, so an ID that is still listed
          // belongs to a segment archived complete with its end.
          back->filterInvalidSegments();
          seen.clear();
          for (const auto& seg : back->recordingSegments()) seen += seg->segmentID() + " ";
        }
      }
      seenAtUpload.push_back(seen);
      // The failure takes the place of the answer that a killed process would never receive.
      return ScriptedApiManager::failure("killed before the answer");
    }
    return ScriptedApiManager::defaultAnswer(r);
  });
  auto first = s->activeRecordingSegment();
  phone::Clock::shared().advance(2);
  s->rotateRecordingSegment();
  settle();
  auto second = s->activeRecordingSegment();
  phone::Clock::shared().advance(2);
  s->endActiveRecordingSegment();
  settle();
  ASSERT_EQ(seenAtUpload.size(), 2u);
  EXPECT_NE(seenAtUpload[0].find(first->segmentID()), std::string::npos) << seenAtUpload[0];
  EXPECT_NE(seenAtUpload[1].find(second->segmentID()), std::string::npos) << seenAtUpload[1];
}

// Cached segments go to the writer host of the fresh check, not the one archived with them.
TEST_F(SessionTestCase, OfflineSendUsesTheWriterHostsOfTheFreshCheck) {
  auto settings = recordingSettings();
  settings->setRecordingWriterHost(std::string("gone.test"));
  settings->setAnalyticsWriterHost(std::string("gone.test"));
  // Everything sent to the archived hosts fails, while the check is still answered with the usual
  // hosts. An upload can therefore succeed only by using the hosts from that answer.
  api->setScript([](const VTApiRequest& r, bool) {
    return r.url.find("gone.test") != std::string::npos ? ScriptedApiManager::failure("no such host")
                                                        : ScriptedApiManager::defaultAnswer(r);
  });
  auto s = VTSession::initWithSessionSettings(settings, std::string("KEY"));
  s->markSessionStart();
  settle();
  // With an analytics event present both kinds of upload have something to send, so both replaced
  // hosts are tested.
  auto e = std::make_shared<testing::TaggedEvent>("VTModelCustomEvent", VTEventTypeCustom);
  s->trackAnalyticsEvent(e);
  s->endActiveRecordingSegment();
  settle();
  ASSERT_FALSE(s->allUploaded());
  std::optional<bool> result;
  s->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(api->requestsTo("rec.test/write").size(), 1u);
  EXPECT_EQ(api->requestsTo("an.test/rec/events/ios").size(), 1u);
  EXPECT_FALSE(cacheHas(s));
}

// Only what is missing is sent again: a stored video is not uploaded a second time because its analytics
// failed, and a segment listed twice in an archive goes out once.
TEST_F(SessionTestCase, NothingAlreadyStoredIsUploadedAgain) {
  api->setScript([](const VTApiRequest& r, bool) {
    return r.url.find("/rec/events/") != std::string::npos ? ScriptedApiManager::failure()
                                                           : ScriptedApiManager::defaultAnswer(r);
  });
  auto s = started();
  s->trackAnalyticsEvent(std::make_shared<testing::TaggedEvent>("VTModelCustomEvent", VTEventTypeCustom));
  s->endActiveRecordingSegment();
  settle();
  ASSERT_EQ(api->requestsTo("/write").size(), 1u);
  ASSERT_FALSE(s->allUploaded());
  auto data = phone::FileManager::defaultManager().contentsOfFile(
      VTCacheManager::sessionDictCachePathWithSessionID(s->sessionID()));
  ASSERT_TRUE(data);
  // The send is repeated on a session read back from disk, not on the live one. This shows that
  // the mark for a stored video survives archiving.
  auto back = VTArchive::unarchiveSession(*data);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->recordingSegments().size(), 1u);
  EXPECT_TRUE(back->recordingSegments()[0]->recordingSent());

  api->setScript(nullptr);
  std::optional<bool> result;
  back->sendOfflineSessionWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(api->requestsTo("/write").size(), 1u);
  // Failed requests are recorded too: one failed attempt and one retry make two, while the video
  // count stays at one.
  EXPECT_EQ(api->requestsTo("/rec/events/").size(), 2u);

  // The same segment twice in one archive.
  auto twice = started();
  twice->endActiveRecordingSegment();
  // The script changes before settle(), so the pending upload of the ended segment fails and the
  // segment stays unsent. A sent one could be filtered out for that reason instead of for being
  // listed twice.
  api->setScript([](const VTApiRequest& r, bool upload) {
    return upload ? ScriptedApiManager::failure() : ScriptedApiManager::defaultAnswer(r);
  });
  settle();
  auto segment = twice->recordingSegments()[0];
  twice->setRecordingSegments({segment, segment->copy()});
  twice->filterInvalidSegments();
  ASSERT_EQ(twice->recordingSegments().size(), 1u);
}

TEST_F(SessionTestCase, ArchiveCopyAndDescription) {
  auto s = started();
  s->setUserIdentifier(std::string("u1"));
  s->setWebUserAgent(std::string("UA"));
  s->setHasPrivacyFlagBeenRaised(true);
  phone::Clock::shared().advance(1.5);
  s->markSessionFinished();
  auto back = VTSession::initWithCoder(*VTArchive::rootValueWithData(*VTArchive::archivedSession(*s)));
  ASSERT_TRUE(back);
  // The restored session and the in-memory copy must agree on the same fields. Neither has an
  // active segment, although the segment itself is kept in the list.
  for (const auto& r : {back, s->copy()}) {
    EXPECT_EQ(r->sessionID(), s->sessionID());
    EXPECT_EQ(r->key(), "KEY");
    EXPECT_EQ(r->state(), VTSessionState::Finished);
    EXPECT_EQ(r->userIdentifier(), "u1");
    EXPECT_EQ(r->webUserAgent(), "UA");
    EXPECT_EQ(r->sessionDuration(), 1500);
    EXPECT_TRUE(r->hasPrivacyFlagBeenRaised());
    EXPECT_EQ(r->startDate(), s->startDate());
    EXPECT_EQ(r->endDate(), s->endDate());
    EXPECT_EQ(r->recordingSegments().size(), 1u);
    EXPECT_FALSE(r->activeRecordingSegment());
  }
  // A copy shares the segment objects with its source but gets its own settings object, so
  // changing a segment through one is visible in the other.
  EXPECT_EQ(s->copy()->recordingSegments()[0], s->recordingSegments()[0]);
  EXPECT_NE(s->copy()->sessionSettings(), s->sessionSettings());
  std::string text = s->description();
  EXPECT_NE(text.find("\nVTSession:\n session settings: "), std::string::npos);
  // The state is printed as its number, 2 for Finished, and the fields come in a fixed order.
  EXPECT_NE(text.find("\n key: KEY\n state: 2\n user identifier: u1\n user agent: UA\n recording segments: "),
            std::string::npos);
  EXPECT_NE(text.find("\n session duration: 1500"), std::string::npos);
}

// The archive is written event by event; its bytes are those of the whole tree, dates tagged, as JSON.
TEST_F(SessionTestCase, TheArchiveWrittenEventByEventIsTheTreeAsJson) {
  auto s = started();
  auto segment = s->activeRecordingSegment();
  for (int i = 0; i < 3; ++i) {
    auto e = std::make_shared<VTModelCustomEvent>();
    // Quotes and a line break in the name make both ways of writing go through JSON escaping.
    e->eventName = "tap \"" + std::to_string(i) + "\"\n";
    e->duration = i * 7;
    e->setTimestamp(100 + i);
    segment->addEvent(e);
    segment->addAnalyticsEvent(e);
  }
  // A null event goes in as well. Both ways of writing must treat it alike, and the restored count
  // must match the live one.
  segment->addEvent(nullptr);
  settle();
  // Rebuilds the tree with each date turned into a dictionary holding "$date" and its seconds
  // since 1970, going down through arrays and dictionaries. It is a std::function because it has
  // to call itself.
  std::function<phone::Value(const phone::Value&)> tagged = [&](const phone::Value& v) -> phone::Value {
    if (v.isDate()) return phone::Dictionary{{"$date", v.date().secondsSince1970}};
    if (v.isArray()) {
      phone::Array out;
      for (const auto& e : v.array()) out.push_back(tagged(e));
      return out;
    }
    if (v.isDictionary()) {
      phone::Dictionary out;
      for (const auto& [k, e] : v.dictionary()) out.set(k, tagged(e));
      return out;
    }
    return v;
  };
  auto streamed = VTArchive::archivedSession(*s);
  auto tree = phone::Json::writeData(tagged(s->archivedValue()));
  ASSERT_TRUE(streamed && tree);
  EXPECT_EQ(std::string(streamed->begin(), streamed->end()), std::string(tree->begin(), tree->end()));
  auto back = VTSession::initWithCoder(*VTArchive::rootValueWithData(*streamed));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->recordingSegments().size(), 1u);
  auto restored = back->recordingSegments()[0];
  EXPECT_EQ(restored->events().size(), segment->events().size());
  ASSERT_EQ(restored->analyticsEvents().size(), 3u);
  // The cast succeeds only if the archive restored the event as its own class, not as a plain
  // event.
  auto last = std::dynamic_pointer_cast<VTModelCustomEvent>(restored->analyticsEvents()[2]);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->eventName, "tap \"2\"\n");
  EXPECT_EQ(restored->startDate(), segment->startDate());
}

TEST_F(SessionTestCase, TheArchiveHoldsOnlyWhatIsNotOnTheServerYet) {
  auto s = started();
  ASSERT_EQ(s->recordingSegments().size(), 1u);
  auto archivedSize = [&] { return VTArchive::archivedSession(*s)->size(); };
  // Segments already uploaded (video and analytics) add nothing to the archive, however many there are.
  auto sent = s->recordingSegments()[0];
  sent->setRecordingSent(true);
  // The baseline is an archive with segment 0 marked as sent and segment 1 open. Its size is the
  // yardstick for the loop.
  const std::size_t oneUnsent = [&] {
    s->startNewRecordingSegment();
    settle();
    return archivedSize();
  }();
  for (int i = 0; i < 5; ++i) {
    // Each round marks the open segment as sent and opens another, so exactly one unsent segment
    // remains. Indexes run from 1 to 6, all one digit long, so the index does not change the size
    // either.
    s->activeRecordingSegment()->setRecordingSent(true);
    s->startNewRecordingSegment();
    settle();
    EXPECT_EQ(archivedSize(), oneUnsent) << "after " << i + 2 << " sent segments";
  }
  auto back = VTSession::initWithCoder(*VTArchive::rootValueWithData(*VTArchive::archivedSession(*s)));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->recordingSegments().size(), 1u);
  EXPECT_EQ(back->recordingSegments()[0]->segmentID(), s->activeRecordingSegment()->segmentID());
  EXPECT_EQ(back->recordingSegments()[0]->index(), 6);
}

}  // namespace
}  // namespace vistrel
