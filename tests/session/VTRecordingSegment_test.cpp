/*
 * Covers a recording segment, which collects events on its own clock, posts the analytics ones in
 * batches and builds the documents that describe the video. Events pass from the caller's thread
 * through a delayed hand-off into two lists, one for the event document and one for analytics, and
 * readers must find them in order at each stage. The tests then follow the lists through failed
 * posts, concurrent appends, offline sending, archiving, copying and spilling to a file. Most of
 * them call settle() before checking, so that queued work has run.
 */
#include "src/session/VTRecordingSegment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "src/session/VTArchive.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::ScriptedApiManager;
using testing::SessionTest;

// An event of a catalogue class, known by its class chain.
class ChainEvent : public VTModelEvent {
 public:
  // The chain must not be empty, since className() reads its first entry, the most derived name.
  explicit ChainEvent(std::vector<std::string> chain) : chain_(std::move(chain)) {}
  std::string className() const override { return chain_.front(); }
  // The listed names are tried before the base class, so one object can pass for a whole line of
  // classes without a real subclass for each.
  bool isKindOfClassNamed(std::string_view n) const override {
    for (const auto& c : chain_)
      if (c == n) return true;
    return VTModelEvent::isKindOfClassNamed(n);
  }

 private:
  std::vector<std::string> chain_;
};

// The timestamp is on the caller's clock; a segment subtracts its own offset when the event is
// added.
VTModelEventRef eventOf(std::vector<std::string> chain, std::int64_t ts) {
  auto e = std::make_shared<ChainEvent>(std::move(chain));
  e->setTimestamp(ts);
  return e;
}

// Keeps the dictionary's own key order, so tests that compare the result also fix the order of the
// document.
std::vector<std::string> keysOf(const phone::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& k : d.keys()) out.push_back(k.string());
  return out;
}

class RecordingSegmentTest : public SessionTest {
 protected:
  // Passing false leaves out the rid and sid, which forces an offline send to ask for them first.
  // Both writer hosts are set, so video and analytics each have a destination. Mobile data is left
  // at the object's default.
  std::shared_ptr<VTModelSessionSettings> settings(bool valid = true) {
    auto s = std::make_shared<VTModelSessionSettings>();
    s->setVid(std::string("V"));
    if (valid) {
      s->setRid(std::string("R"));
      s->setSid(std::string("S"));
    }
    s->setRecordingOk(true);
    s->setRecordingWriterHost(std::string("rec.test"));
    s->setAnalyticsOk(true);
    s->setAnalyticsWriterHost(std::string("an.test"));
    return s;
  }
  std::shared_ptr<VTRecordingSegment> segment(std::int64_t offsetMs = 0, bool valid = true) {
    // The offset is a count of milliseconds over a timescale of 1000. The index of 2 is what the
    // record document and the archive test expect to read back.
    return VTRecordingSegment::initWithSessionSettings(
        settings(valid), phone::MediaTime::make(offsetMs, 1000), phone::Clock::shared().now(), 2);
  }
  // Expects the body to be a JSON array of objects with an "id". The IDs keep their order in the
  // request, so callers can check order as well as content.
  static std::vector<std::string> sentIDs(const VTApiRequest& r) {
    std::vector<std::string> ids;
    phone::Value body = parseJson(r.body);
    for (const auto& e : body.array()) ids.push_back(e["id"].string());
    return ids;
  }
};

TEST_F(RecordingSegmentTest, CreationAndRecordingEventsOnTheSegmentClock) {
  // These are set before the segment exists, because the checks below expect it to have picked
  // them up at creation.
  env->renderingMethod = 3;
  env->orientation = 4;
  auto s = segment(5000);
  EXPECT_EQ(s->eventsQueue()->label(), "com.Vistel.Vistrel.SnapshotQueue");
  EXPECT_EQ(s->webUserAgent(), "TestAgent/1.0");
  EXPECT_EQ(s->renderingMethod(), 3u);
  EXPECT_EQ(s->initialInterfaceOrientation(), 4);
  EXPECT_EQ(s->startTime(), phone::Clock::shared().mediaTime());
  EXPECT_FALSE(s->endDate().has_value());

  auto e = VTModelEvent::create();
  e->setTimestamp(7350);
  s->addEvent(e);
  // A null event is ignored: the list still holds one entry afterwards.
  s->addEvent(nullptr);
  settle();
  ASSERT_EQ(s->events().size(), 1u);
  // The event was stamped 7350 and the segment starts at 5000, which leaves 2350.
  EXPECT_EQ(e->timestamp(), 2350);
  auto other = segment(1000);
  other->addEvent(e);
  other->addAnalyticsEvent(e);
  settle();
  // An event is moved to segment time only once. A second shift by this segment's offset of 1000
  // would have given 1350.
  EXPECT_EQ(e->timestamp(), 2350);
  EXPECT_EQ(other->analyticsEvents().size(), 1u);

  auto crash = eventOf({"VTModelCrashReport"}, 9000);
  // One call puts a crash report in both lists: events grow from one to two, and analytics from
  // none to one.
  s->addCrashReport(crash);
  settle();
  EXPECT_EQ(s->events().size(), 2u);
  EXPECT_EQ(s->analyticsEvents().size(), 1u);
}

TEST_F(RecordingSegmentTest, EventDataDocument) {
  auto s = segment(0);
  // An empty user identifier must leave "userid" out of the document; the key appears only after a
  // real one is set below.
  s->setUserIdentifier(std::string(""));
  s->setVideoSize(phone::Size{224, 480});
  // The focus event also names the selector class in its chain, so both of the first two events
  // belong under "selector_events".
  s->addEvent(eventOf({"VTModelFocusEvent", "VTModelSelectorEvent"}, 10));
  s->addEvent(eventOf({"VTModelSelectorEvent"}, 20));
  s->addEvent(eventOf({"VTModelTouchEvent"}, 30));
  s->addEvent(eventOf({"VTModelTouchEvent"}, 40));
  s->addEvent(eventOf({"VTModelPrivacyEvent"}, 50));
  s->addEvent(eventOf({"VTModelCrashReport"}, 60));
  s->addEvent(eventOf({"VTModelRageClickEvent"}, 70));
  settle();

  phone::Dictionary d = s->eventDataDictionary();
  // Kinds without events get no key. The privacy and crash events were added but have no key here
  // either; the privacy ones are read through their own accessor below.
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"selector_events", "multi_touches", "rage_click_events",
                                                 "user_agent", "platform", "os", "os_version", "device",
                                                 "session_start", "initial_orientation", "sdk_version",
                                                 "sdk_build", "videoWidth", "videoHeight"}));
  ASSERT_EQ(d.get("selector_events").count(), 2u);
  EXPECT_EQ(d.get("selector_events").at(0)["time"].integerValue(), 10);
  const phone::Value& touches = d.get("multi_touches");
  // Each touch event becomes an entry of its own whose "touches" list holds that single touch,
  // with the same time on both levels.
  ASSERT_EQ(touches.count(), 2u);
  EXPECT_EQ(touches.at(1)["time"].integerValue(), 40);
  ASSERT_EQ(touches.at(1)["touches"].count(), 1u);
  EXPECT_EQ(touches.at(1)["touches"].at(0)["time"].integerValue(), 40);
  EXPECT_EQ(d.get("initial_orientation").integerValue(), 0);
  EXPECT_EQ(d.get("sdk_version").string(), "1.7.10");
  EXPECT_EQ(d.get("videoWidth").doubleValue(), 224);
  EXPECT_FALSE(s->privacyEventsDictionaries()->empty());
  // No custom event was added, and the accessor reports that as no value, not as an empty list.
  EXPECT_FALSE(s->customEventsDictionaries().has_value());

  s->setUserIdentifier(std::string("user-1"));
  EXPECT_EQ(s->eventDataDictionary().get("userid").string(), "user-1");
}

TEST_F(RecordingSegmentTest, SessionAndRecordDataDocuments) {
  auto s = segment(0);
  s->setUserIdentifier(std::string(""));
  s->setStartDate(phone::Date{100});
  s->setEndDate(phone::Date{105});
  env->deviceSize = phone::Size{390, 844};
  phone::Dictionary session = s->sessionDataDictionary();
  EXPECT_EQ(keysOf(session),
            (std::vector<std::string>{"key", "vid", "sid", "uid", "props", "writerHost", "timeStart",
                                      "timeClose", "deviceWidth", "deviceHeight", "userAgent", "referer"}));
  // Unlike the event document, this one keeps an empty user identifier, as an empty "uid". Missing
  // props likewise stay as a null entry.
  EXPECT_EQ(session.get("uid").string(), "");
  EXPECT_TRUE(session.get("props").isNull());
  EXPECT_EQ(session.get("referer").string(), "");
  EXPECT_EQ(session.get("timeClose").string(), "T105.000000");
  EXPECT_EQ(session.get("deviceHeight").doubleValue(), 844);
  // Comparing the written text fixes key order and value types together.
  EXPECT_EQ(*phone::Json::write(s->recordDataDictionary()),
            R"({"index":2,"timeStart":"T100.000000","timeClose":"T105.000000","sourceType":"online",)"
            R"("analyticsOnly":false,"renderingMethod":"native"})");
  // The flag changes after the segment was created and still shows up, so it is read when the
  // document is built.
  env->analyticsOnly = true;
  // A rendering method of 9 has no name of its own and gets the fallback text, which is compared
  // letter by letter.
  s->setRenderingMethod(9);
  s->setIsOfflineSegment(true);
  phone::Dictionary record = s->recordDataDictionary();
  EXPECT_EQ(record.get("sourceType").string(), "offline");
  EXPECT_TRUE(record.get("analyticsOnly").boolValue());
  EXPECT_EQ(record.get("renderingMethod").string(), "undefinded");
}

TEST_F(RecordingSegmentTest, FlushRules) {
  auto s = segment();
  auto a = VTModelEvent::create(), b = VTModelEvent::create();
  s->addAnalyticsEvent(a);
  s->addAnalyticsEvent(b);
  settle();

  // The optional tells a block that was never called from one that was called with false.
  std::optional<bool> result;
  auto done = [&](bool ok) { result = ok; };
  // While offline the flush fails without making a request, and both events stay in the list.
  env->online = false;
  s->flushAnalyticsEventsWithCompletionBlock(done);
  settle();
  EXPECT_EQ(result, false);
  EXPECT_EQ(s->analyticsEvents().size(), 2u);
  EXPECT_TRUE(api->requests().empty());

  // A failed post puts the batch back behind what arrived meanwhile.
  env->online = true;
  auto c = VTModelEvent::create();
  // The script runs while a and b are being posted, so c joins the list in their absence. The
  // reply arrives, but "ok": false makes it a failure, and the expected order becomes c, a, b.
  api->setScript([&](const VTApiRequest&, bool) {
    s->addAnalyticsEvent(c);
    return ScriptedApiManager::json(R"({"ok":false})");
  });
  s->flushAnalyticsEventsWithCompletionBlock(done);
  settle();
  EXPECT_EQ(result, false);
  auto list = s->analyticsEvents();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], c);
  EXPECT_EQ(list[1], a);
  EXPECT_EQ(list[2], b);

  // Without a script the fake API answers with success.
  api->setScript(nullptr);
  s->flushAnalyticsEventsWithCompletionBlock(done);
  settle();
  EXPECT_EQ(result, true);
  EXPECT_TRUE(s->analyticsEvents().empty());
  EXPECT_TRUE(s->allAnalyticsEventsSent());
  EXPECT_EQ(sentIDs(api->requests().back()),
            (std::vector<std::string>{c->eventID(), a->eventID(), b->eventID()}));

  // Nothing to send, or analytics not allowed: true without a request.
  size_t count = api->requests().size();
  s->flushAnalyticsEventsWithCompletionBlock(done);
  // Once analytics is disallowed, an event still in the list no longer counts as unsent, so the
  // last check holds even though no request was made.
  s->sessionSettings()->setAnalyticsOk(false);
  s->addAnalyticsEvent(VTModelEvent::create());
  s->flushAnalyticsEventsWithCompletionBlock(done);
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(api->requests().size(), count);
  EXPECT_TRUE(s->allAnalyticsEventsSent());
}

TEST_F(RecordingSegmentTest, FlushedEventsNeverComeBackUnderConcurrentAppends) {
  auto s = segment();
  std::mutex m;
  // A multiset, so that an event delivered twice shows up as a count of two and is not hidden.
  std::multiset<std::string> delivered;
  int calls = 0;
  bool alwaysSucceed = false;
  api->setScript([&](const VTApiRequest& r, bool) {
    // The lock covers the delivered IDs, the call counter and the success switch, which the test
    // thread also touches.
    std::lock_guard lock(m);
    // Posts 0, 3, 6 and so on fail until the switch is set. They record nothing, so their events
    // must come back through a later batch.
    if (!alwaysSucceed && calls++ % 3 == 0) return ScriptedApiManager::failure();
    for (const auto& id : sentIDs(r)) delivered.insert(id);
    // An empty object counts as success; only an explicit refusal or a failed request puts the
    // batch back.
    return ScriptedApiManager::json("{}");
  });
  std::vector<VTModelEventRef> all;
  all.reserve(400);
  for (int i = 0; i < 400; ++i) all.push_back(VTModelEvent::create());
  std::thread writer([&] {
    for (const auto& e : all) s->addAnalyticsEvent(e);
  });
  for (int i = 0; i < 40; ++i) {
    s->flushAnalyticsEventsWithCompletionBlock(nullptr);
    phone::DispatchQueue::drainAll();
  }
  // The writer must be done before the last flush, or events appended afterwards would be missing
  // from the count.
  writer.join();
  settle();
  {
    std::lock_guard lock(m);
    alwaysSucceed = true;
  }
  // This flush cannot fail, so it has to deliver everything that earlier failures put back.
  s->flushAnalyticsEventsWithCompletionBlock(nullptr);
  settle();

  EXPECT_TRUE(s->analyticsEvents().empty());
  std::lock_guard lock(m);
  // The total and the count per ID work together: a lost event lowers one of the counts, and a
  // repeated one raises it above 1.
  EXPECT_EQ(delivered.size(), all.size());
  for (const auto& e : all) EXPECT_EQ(delivered.count(e->eventID()), 1u);
}

// Events from two threads reach the lists in each thread's order, with the times taken when they were
// made, however the hand-offs are batched and whether an event goes to both lists in one step or two;
// host properties are turned into strings on the way, a later batch over an earlier one.
TEST_F(RecordingSegmentTest, BatchedEventsKeepTheirOrderTimesAndProperties) {
  auto s = segment(1000);
  std::vector<VTModelEventRef> mine, theirs;
  for (int i = 0; i < 300; ++i) {
    auto e = VTModelEvent::create();
    e->setTimestamp(2000 + i);
    // The number has to become a string and the null entry has to vanish. For i = 3 the second
    // batch replaces "n" with "last"; for i = 4 it stays "4".
    e->setDeferredStringProperties(phone::Value(phone::Dictionary{{"n", i}, {"skip", phone::Value()}}));
    if (i % 3 == 0) e->setDeferredStringProperties(phone::Value(phone::Dictionary{{"n", "last"}}));
    mine.push_back(e);
    theirs.push_back(VTModelEvent::create());
  }
  std::thread other([&] {
    for (const auto& e : theirs) s->addAnalyticsEvent(e);
  });
  // Odd positions go to both lists in one step and even ones in two, and the order must be the
  // same either way.
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (i % 2) {
      s->addEventToBothLists(mine[i]);
    } else {
      s->addEvent(mine[i]);
      s->addAnalyticsEvent(mine[i]);
    }
  }
  other.join();
  settle();

  const auto events = s->events();
  ASSERT_EQ(events.size(), mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(events[i], mine[i]);
    // Stamped 2000 + i and shifted by the offset of 1000, which gives 1000 + i.
    EXPECT_EQ(events[i]->timestamp(), static_cast<std::int64_t>(1000 + i));
    EXPECT_EQ(events[i]->eventProperties().size(), 1u);
    EXPECT_EQ(events[i]->eventProperties()["n"].string(), i % 3 ? std::to_string(i) : "last");
  }
  const auto analytics = s->analyticsEvents();
  ASSERT_EQ(analytics.size(), mine.size() + theirs.size());
  // Each counter points at the next event expected from its thread. The threads may interleave
  // freely, but an event that matches neither counter has overtaken another from its own thread.
  // The final counter values show that both sequences were used up.
  std::size_t a = 0, b = 0;
  for (const auto& e : analytics) {
    if (a < mine.size() && e == mine[a])
      ++a;
    else if (b < theirs.size() && e == theirs[b])
      ++b;
    else
      ADD_FAILURE() << "an event out of its thread's order";
  }
  EXPECT_EQ(a, mine.size());
  EXPECT_EQ(b, theirs.size());
}

// The caller's thread only queues an event and its hand-off waits a moment; whoever reads the lists (the
// documents, a flush, the archive, a copy) still finds every event tracked before, in order.
TEST_F(RecordingSegmentTest, ReadersSeeEventsBeforeTheirHandOff) {
  auto s = segment(1000);
  std::vector<VTModelEventRef> tracked;
  for (int i = 0; i < 5; ++i) {
    tracked.push_back(VTModelEvent::create());
    tracked.back()->setTimestamp(1500 + i);
    s->addEvent(tracked.back());
    s->addAnalyticsEvent(tracked.back());
  }
  // No settle and no clock move: the hand-off has not run.
  EXPECT_FALSE(s->allAnalyticsEventsSent());
  // Copying has to collect the waiting events first, or the copy would come out empty.
  EXPECT_EQ(s->copy()->analyticsEvents().size(), tracked.size());
  const auto events = s->events();
  ASSERT_EQ(events.size(), tracked.size());
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    EXPECT_EQ(events[i], tracked[i]);
    // The stamps of 1500 + i must already be shifted by 1000 when a reader gets ahead of the
    // hand-off.
    EXPECT_EQ(events[i]->timestamp(), static_cast<std::int64_t>(500 + i));
  }
  const auto archived = VTRecordingSegment::initWithCoder(s->archivedValue());
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->events().size(), tracked.size());

  s->flushAnalyticsEventsWithCompletionBlock(nullptr);
  settle();
  // All five waiting events travel in a single request, in the order they were tracked.
  ASSERT_EQ(api->requests().size(), 1u);
  std::vector<std::string> ids;
  ids.reserve(tracked.size());
  for (const auto& e : tracked) ids.push_back(e->eventID());
  EXPECT_EQ(sentIDs(api->requests()[0]), ids);
  EXPECT_TRUE(s->allAnalyticsEventsSent());
  // The hand-off that comes later finds nothing left to add.
  phone::RunLoop::main().runFor(1);
  // Running the main loop lets the delayed hand-off fire. If it added the events again, the count
  // would rise above five.
  EXPECT_EQ(s->events().size(), tracked.size());
  EXPECT_TRUE(s->analyticsEvents().empty());
}

TEST_F(RecordingSegmentTest, ValidityAndSentStates) {
  // The conditions are met one at a time: an end date, a file, content in it, and finally a movie
  // that can be read. Validity appears only when all of them hold.
  auto s = segment();
  EXPECT_FALSE(s->isSegmentValidForSending());
  s->setEndDate(phone::Clock::shared().now());
  EXPECT_FALSE(s->isSegmentValidForSending());
  writeBytes(s->videoRecordingPath(), "");
  EXPECT_FALSE(s->isSegmentValidForSending());
  writeBytes(s->videoRecordingPath(), "data");
  EXPECT_FALSE(s->isSegmentValidForSending());  // not a movie
  writeBytes(s->videoRecordingPath(), testing::tinyMp4().substr(0, 200));
  EXPECT_FALSE(s->isSegmentValidForSending());  // cut before its first frame
  writeBytes(s->videoRecordingPath(), testing::tinyMp4());
  EXPECT_TRUE(s->isSegmentValidForSending());
  // A readable movie is not enough by itself: without an end date the segment is still being
  // recorded.
  s->setEndDate(std::nullopt);
  EXPECT_FALSE(s->isSegmentValidForSending());

  EXPECT_FALSE(s->videoRecordingSent());
  s->sessionSettings()->setRecordingWriterHost(std::nullopt);
  // With no writer host there is nowhere to send the video, so it counts as sent.
  EXPECT_TRUE(s->videoRecordingSent());

  // The helper leaves mobile data off, so a cellular connection blocks the segment until the
  // setting is turned on.
  env->cellular = true;
  EXPECT_FALSE(s->canSendSegment());
  s->sessionSettings()->setUseMobileData(true);
  EXPECT_TRUE(s->canSendSegment());
}

TEST_F(RecordingSegmentTest, OfflineSendAndFinishWithoutWriter) {
  // Built without a rid and sid, so the send has to obtain them through rec/init before anything
  // else can succeed.
  auto s = segment(0, false);
  s->setEndDate(phone::Clock::shared().now());
  writeBytes(s->videoRecordingPath(), "video");
  s->addAnalyticsEvent(VTModelEvent::create());
  settle();

  // Only the init request fails and other requests would succeed, so the false result comes from
  // the missing IDs.
  api->setScript([](const VTApiRequest& r, bool) {
    return r.url.find("rec/init") != std::string::npos ? ScriptedApiManager::failure()
                                                       : ScriptedApiManager::json("{}");
  });
  std::optional<bool> result;
  s->sendOfflineWithCompletionBlock([&](bool ok) { result = ok; });
  // The flag is up as soon as the call returns, before any queued work has run.
  EXPECT_TRUE(s->sendingOffline());
  settle();
  EXPECT_EQ(result, false);
  // The flag must come down after a failure too, leaving the segment free for the second attempt.
  EXPECT_FALSE(s->sendingOffline());
  // Trying to send offline marks the segment as offline, and a failed attempt does not undo that.
  EXPECT_EQ(s->recordDataDictionary().get("sourceType").string(), "offline");

  api->setScript(nullptr);
  s->sendOfflineWithCompletionBlock([&](bool ok) { result = ok; });
  settle();
  EXPECT_EQ(result, true);
  EXPECT_EQ(s->sessionSettings()->rid(), "R1");
  EXPECT_TRUE(s->recordingSent());
  EXPECT_TRUE(s->allAnalyticsEventsSent());
  ASSERT_EQ(api->requestsTo("/write?").size(), 1u);
  // The rid that the init reply has just supplied must already be in the address of the video
  // upload.
  EXPECT_NE(api->requestsTo("/write?")[0].url.find("rid=R1"), std::string::npos);

  // Without a video writer, finishing sets the end date and fails, on the main queue.
  auto live = segment();
  std::optional<bool> finished;
  live->finishWritingVideoWithEndTimestamp(phone::Date{42}, [&](bool ok) {
    EXPECT_TRUE(phone::DispatchQueue::isMainThread());
    finished = ok;
  });
  // The end date is set before the call returns; only the completion block waits for the queue.
  EXPECT_EQ(live->endDate(), phone::Date{42});
  settle();
  EXPECT_EQ(finished, false);
}

TEST_F(RecordingSegmentTest, ArchiveAndCopy) {
  auto s = segment(2500);
  s->setUserIdentifier(std::string("u"));
  s->setEndDate(phone::Date{1.7e9 + 3});
  s->setVideoSize(phone::Size{224, 480});
  s->setVideoScaleRatio(0.5);
  s->setVideoDuration(3000);
  s->setSnapshotDurations({0.01, 0.02});
  s->setRecordingSent(true);
  s->addEvent(VTModelEvent::create());
  s->addAnalyticsEvent(VTModelEvent::create());
  s->maskedAreas().addFrame(100, {phone::Rect(1, 2, 30, 40)});
  settle();

  // The archive goes through bytes and back, so a value that cannot be serialized is caught, not
  // just one missing from the dictionary.
  auto data = VTArchive::dataWithRootValue(s->archivedValue());
  ASSERT_TRUE(data);
  auto root = VTArchive::rootValueWithData(*data);
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)["videoRecordingPath"].string(), s->videoRecordingPath());
  auto back = VTRecordingSegment::initWithCoder(*root);
  ASSERT_TRUE(back);
  // The restored segment and the copy run through the same checks, so a field forgotten in either
  // path fails here.
  for (const auto& r : {back, s->copy()}) {
    EXPECT_EQ(r->segmentID(), s->segmentID());
    EXPECT_EQ(r->index(), 2);
    EXPECT_EQ(r->sessionSettings()->sid(), "S");
    EXPECT_EQ(r->userIdentifier(), "u");
    EXPECT_EQ(r->startDate(), s->startDate());
    EXPECT_EQ(r->endDate(), s->endDate());
    EXPECT_EQ(r->offsetTime(), phone::MediaTime::make(2500, 1000));
    EXPECT_EQ(r->videoSize(), (phone::Size{224, 480}));
    EXPECT_EQ(r->videoScaleRatio(), 0.5);
    EXPECT_EQ(r->videoDuration(), 3000);
    EXPECT_EQ(r->snapshotDurations(), (std::vector<double>{0.01, 0.02}));
    EXPECT_TRUE(r->recordingSent());
    EXPECT_EQ(r->events().size(), 1u);
    EXPECT_EQ(r->analyticsEvents().size(), 1u);
    EXPECT_EQ(r->events()[0]->eventID(), s->events()[0]->eventID());
    // Neither gets an events queue, unlike the live segment they come from.
    EXPECT_EQ(r->eventsQueue(), nullptr);
    EXPECT_EQ(r->videoRecordingPath(), s->videoRecordingPath());
    // A segment sent later from the cache still says where it was masked (until the video's end).
    EXPECT_EQ(r->eventDataDictionary().get("masked_areas"), s->eventDataDictionary().get("masked_areas"));
    // The masked run opened at 100 and was never closed, so it ends at the video's duration of
    // 3000.
    EXPECT_EQ(r->eventDataDictionary().get("masked_areas")["ranges"].at(0)["end"].integerValue(), 3000);
  }
  EXPECT_TRUE(s->copy()->watchArrayModifications());
  // A copy shares the event objects themselves, while the archive check above can compare only
  // their IDs.
  EXPECT_EQ(s->copy()->events()[0], s->events()[0]);
  EXPECT_NE(s->description().find("\nVTRecordingSegment:\n session settings: "), std::string::npos);
  // The class name alone is not enough to restore a segment; the result is null.
  EXPECT_EQ(VTRecordingSegment::initWithCoder(phone::Dictionary{{"$class", "VTRecordingSegment"}}), nullptr);
}

TEST_F(RecordingSegmentTest, SpilledEventsLeaveMemoryOnlyOnceAnArchiveRefersToTheirFile) {
  auto s = segment();
  s->setEndDate(phone::Clock::shared().now());
  for (int i = 0; i < 3; ++i) s->addEvent(eventOf({"VTModelCustomEvent"}, i));
  for (int i = 0; i < 2; ++i) s->addAnalyticsEvent(eventOf({"VTModelCustomEvent"}, 10 + i));
  settle();
  // Events read back from a file are compared by ID, since their objects need not be the ones that
  // were written.
  auto idsOf = [](const VTEventList& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(e->eventID());
    return ids;
  };
  const auto events = idsOf(s->events()), analytics = idsOf(s->analyticsEvents());
  // Spill files are expected in the same directory as the video.
  const auto dir = std::filesystem::path(s->videoRecordingPath()).parent_path();
  auto eventFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().rfind("e_", 0) == 0) names.push_back(entry.path().filename());
    return names;
  };

  // The archive could not be written: everything stays in memory, the new file goes.
  s->beginSpill(true);
  // The first argument tells whether the archive was written. Given false, all three events and
  // two analytics events must remain in memory.
  s->endSpill(false, true);
  EXPECT_EQ(s->eventsInMemory(), 5u);
  EXPECT_FALSE(s->hasSpilledEvents());
  EXPECT_TRUE(eventFiles().empty());

  // Written: the archive refers to the file, and memory lets go.
  s->beginSpill(true);
  phone::Value archived = s->archivedValue();
  // The archived value is taken between beginSpill and endSpill, while it can name the new file.
  // Only after this call does memory give up the events, so one of the two places holds them
  // throughout.
  s->endSpill(true, true);
  EXPECT_EQ(s->eventsInMemory(), 0u);
  EXPECT_TRUE(s->hasSpilledEvents());
  // Analytics events that exist only in the file still count as unsent.
  EXPECT_FALSE(s->allAnalyticsEventsSent());
  // The archive holds no events inline; restoring depends on the file it refers to.
  EXPECT_EQ(archived["events"].count(), 0u);
  EXPECT_EQ(eventFiles().size(), 1u);

  // The process is gone: the archive and the file give back every event in order.
  auto back = VTRecordingSegment::initWithCoder(archived);
  ASSERT_TRUE(back);
  EXPECT_EQ(idsOf(back->events()), events);
  EXPECT_EQ(idsOf(back->analyticsEvents()), analytics);

  // An event that arrives late comes after the spilled ones; spilling again leaves one file.
  auto late = eventOf({"VTModelCustomEvent"}, 5);
  // This one reaches memory while the three earlier events are only in the file, so a reader has
  // to put the file's events first.
  s->addEvent(late);
  settle();
  s->beginSpill(true);
  archived = s->archivedValue();
  s->endSpill(true, true);
  EXPECT_EQ(s->eventsInMemory(), 0u);
  // The second spill replaces the first file, and the fresh archive must refer to the new one.
  EXPECT_EQ(eventFiles().size(), 1u);
  auto withLate = events;
  withLate.push_back(late->eventID());
  EXPECT_EQ(idsOf(VTRecordingSegment::initWithCoder(archived)->events()), withLate);
  EXPECT_EQ(idsOf(s->events()), withLate);
  // Reading the events brought them all back into memory: four events, counting the late one, and
  // two analytics events.
  EXPECT_EQ(s->eventsInMemory(), 6u);

  // Read back and written inline, or sent and left out: no file is left that nothing refers to.
  s->beginSpill(false);
  s->endSpill(true, true);
  EXPECT_TRUE(eventFiles().empty());
}

}  // namespace
}  // namespace vistrel
