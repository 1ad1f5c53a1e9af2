// Stored segment videos agree with their documents: each ends at its segment's end, starts with a frame at
// 0, has a picture, and the segments of a session follow each other without overlapping.

#include <set>

#include "RecordingTestSupport.h"

namespace vistrel {
namespace {

using testing::RecordingTest;
using testing::StoredSegment;

// Every stored segment: a picture, a first frame at 0, the file as long as its "video_stats" says, and
// consecutive segments without overlap, indexed 0, 1, 2, ... within each recording session of the app
// (a server session may continue over several).
void expectSoundSegments(const std::map<std::string, std::vector<StoredSegment>>& sessions) {
  for (const auto& [sid, segments] : sessions) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const StoredSegment& s = segments[i];
      SCOPED_TRACE("session " + sid + " segment " + std::to_string(s.index) + " " + s.renderingMethod);
      if (i == 0 || s.index != 0) {
        EXPECT_EQ(s.index, i == 0 ? 0 : segments[i - 1].index + 1);
      }
      ASSERT_FALSE(s.pts.empty()) << "a video without a picture";
      EXPECT_EQ(s.pts.front(), 0);
      ASSERT_GT(s.statsDuration, 0);
      EXPECT_NEAR(s.fileDuration * 1000, s.statsDuration, 2);
      ASSERT_TRUE(s.timeStart && s.timeClose);
      EXPECT_LE(s.fileDuration, s.timeClose->timeIntervalSince(*s.timeStart) + 0.002);
      if (i + 1 < segments.size() && segments[i + 1].timeStart) {
        EXPECT_LE(s.timeStart->secondsSince1970 + s.fileDuration,
                  segments[i + 1].timeStart->secondsSince1970 + 0.002);
      }
    }
  }
}

TEST_F(RecordingTest, EveryVideoEndsAtItsSegmentsEnd) {
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  use(6);
  // A screen transition, a rotation and a rendering-mode switch each close a segment.
  auto next = std::make_shared<phone::UIViewController>();
  screen->presentViewController(next, true, nullptr);
  use(3);
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeLeft);
  use(4);
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  use(3);
  Vistrel::stopRecording();
  settle();

  auto sessions = storedSessions();
  ASSERT_EQ(sessions.size(), 1u) << server->log();
  ASSERT_GE(sessions.begin()->second.size(), 3u);
  expectSoundSegments(sessions);
  // The recording's time is all in its videos.
  double video = 0, recorded = 0;
  for (const auto& s : sessions.begin()->second) {
    video += s.fileDuration;
    recorded += s.timeClose->timeIntervalSince(*s.timeStart);
  }
  EXPECT_NEAR(video, recorded, 0.01 * sessions.begin()->second.size());
}

// A session that starts in another rendering method than the last snapshot of the one before, chosen by the
// host or by the server, or just after a screen transition: no segment without a picture.
TEST_F(RecordingTest, ANewSessionInAnotherMethodStartsWithAPicture) {
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  use(3);
  goToBackgroundAndBack();  // the next session continues the server's
  use(3);
  Vistrel::stopRecording();
  settle();
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  Vistrel::startRecording();
  use(3);
  Vistrel::stopRecording();
  settle();
  // The server now chooses the colour wireframe; the rotation back to portrait happens between sessions.
  phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
      phone::UIInterfaceOrientation::LandscapeLeft);
  server->setConfigJson(
      R"({"check": {"options": {"mobileFramerate": 4, "mobileRenderingMode": "wireframe"}}})");
  ASSERT_TRUE(server->restart()) << server->lastError();
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  use(3);
  Vistrel::stopRecording();
  settle();

  auto sessions = storedSessions();
  std::size_t segments = 0;
  std::set<std::string> methods;
  for (const auto& [sid, list] : sessions) {
    segments += list.size();
    for (const auto& s : list) methods.insert(s.renderingMethod);
  }
  std::string listing;
  for (const auto& [sid, list] : sessions)
    for (const auto& s : list)
      listing += sid.substr(0, 6) + " #" + std::to_string(s.index) + " " + s.renderingMethod + " frames " +
                 std::to_string(s.pts.size()) + " " + std::to_string(s.statsDuration) + " ms\n";
  EXPECT_EQ(segments, 4u) << listing;
  EXPECT_EQ(methods, (std::set<std::string>{"native", "no_rendering", "color_wireframe"}));
  expectSoundSegments(sessions);
}

// Segments that could not be uploaded at once go out from the cache at the next launch: their stored
// documents still describe their videos.
TEST_F(RecordingTest, SegmentsSentFromTheCacheKeepTheirVideoStats) {
  ASSERT_TRUE(server->setFaults(R"({"closeUploads": true})"));
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  use(3);
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  use(3);
  Vistrel::stopRecording();
  settle();
  ASSERT_EQ(storedSegmentCount(), 0u);
  ASSERT_TRUE(server->clearFaults());
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::sharedInstance()->loadSavedSessions();
  settle();

  auto sessions = storedSessions();
  ASSERT_EQ(sessions.size(), 1u) << server->log();
  ASSERT_EQ(sessions.begin()->second.size(), 2u);
  for (const auto& s : sessions.begin()->second)
    EXPECT_EQ(readJson(std::filesystem::path("sessions") / s.sid / s.rid / "record_data.json")["sourceType"]
                  .string(),
              "offline");
  expectSoundSegments(sessions);
}

}  // namespace
}  // namespace vistrel
