/*
 * Records segments from made-up snapshots and checks the H.264 files and statistics that come out.
 * Two plain tests call the writer's static geometry and timing functions directly; the others use
 * a fixture whose factory gives each segment a real video writer. Such a test makes a segment,
 * adds snapshots, lets queued work run, finishes the segment and then probes or decodes the file.
 * Two time lines run side by side: frame times are session milliseconds passed by hand, while a
 * segment's length comes from the shared clock, so a test must advance that clock before
 * finishing. The rendering flag on the shared controller is the other state that tests and writer
 * both touch.
 */
#include "src/session/VTRecordingSegmentVideo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/H264Encoder.h"
#include "src/app/VistrelController.h"
#include "src/core/VTSnapshot.h"
#include "src/session/VTRecordingSegment.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VideoProbe.h"

namespace vistrel {
namespace {

using testing::decodeFrame;
using testing::probeVideo;

// A scale of 1.0 makes one point one pixel, so the image has exactly w by h pixels and its decoded
// colour can be compared with r, g and b.
phone::UIImageRef solidImage(int w, int h, double r, double g, double b) {
  auto ctx = phone::CGContext::createBitmap(w, h, 1.0, true);
  ctx->setFillColor(phone::CGColor::deviceRGB(r, g, b, 1));
  ctx->fillRect(phone::Rect(0, 0, w, h));
  return phone::UIImage::imageWithCGImage(ctx->makeImage(), 1.0);
}

// The size is fixed at 375 x 812 whatever the image measures. It is the portrait window that gives
// a 224 x 480 video under the target height of 480 used below.
VTSnapshotRef imageSnapshot(const phone::UIImageRef& image) {
  return std::make_shared<VTSnapshot>(image, 0, 375, 812);
}

// With 1000 units to the second the value reads as milliseconds: ms(5500) is 5.5 s.
phone::MediaTime ms(std::int64_t v) {
  return phone::MediaTime::make(v, 1000);
}

class SegmentVideoTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The factory is set on the class, not on one segment, so it has to be in place before a test
    // calls segment().
    VTRecordingSegment::setVideoWriterFactory(
        [](VTRecordingSegment& s) -> std::shared_ptr<VTSegmentVideoWriter> {
          return VTRecordingSegmentVideo::create(s);
        });
  }
  void TearDown() override {
    // Work still queued by the test runs while the session state it uses exists; only then does
    // the base class take that state down.
    settle();
    SessionTest::TearDown();
  }

  // These values come back in the assertions: the height of 480 fixes the video size, and the
  // frame rate of 2 and the bit rate appear in the statistics as target_framerate and
  // target_bitrate.
  std::shared_ptr<VTModelSessionSettings> settings(double bitrate = 0) {
    auto s = std::make_shared<VTModelSessionSettings>();
    s->setVid(std::string("V"));
    s->setRid(std::string("R"));
    s->setSid(std::string("S"));
    s->setRecordingOk(true);
    s->setTargetHeight(480);
    s->setFramerate(2);
    s->setBitrate(bitrate);
    return s;
  }

  // offsetMs is where the segment begins in session time, while its start date is the clock's
  // current time. The two are independent, so an offset of 1000 does not move the clock.
  std::shared_ptr<VTRecordingSegment> segment(std::int64_t offsetMs = 0, double bitrate = 0) {
    return VTRecordingSegment::initWithSessionSettings(settings(bitrate), ms(offsetMs),
                                                       phone::Clock::shared().now(), 0);
  }

  // Gives null if the segment's writer is of another type. A non-null result does not mean that
  // encoding is possible: hasWriter() can still be false, as for a segment without settings.
  static std::shared_ptr<VTRecordingSegmentVideo> video(const std::shared_ptr<VTRecordingSegment>& s) {
    return std::dynamic_pointer_cast<VTRecordingSegmentVideo>(s->videoWriter());
  }

  // Finishes the segment and waits for the completion on the main queue.
  bool finish(const std::shared_ptr<VTRecordingSegment>& s) {
    // An optional tells "not called yet" from "called with false". The completion arrives through
    // queued work, so the queues are drained up to 20 times; if it still has not come, the
    // expectation fails and the caller gets false.
    std::optional<bool> result;
    s->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(), [&](bool ok) { result = ok; });
    for (int i = 0; i < 20 && !result; ++i) phone::DispatchQueue::drainAll();
    EXPECT_TRUE(result.has_value());
    return result.value_or(false);
  }
};

TEST(SegmentVideoGeometry, WindowSizesGiveVideoSizesInMultiplesOf16) {
  struct Case {
    phone::Size window;
    double target;
    double ratio;
    phone::Size video;
  } cases[] = {
      {{375, 812}, 480, 480.0 / 812, {224, 480}},
      {{812, 375}, 480, 1.0, {816, 384}},
      {{375, 812}, 1000, 1.0, {384, 816}},
      {{375, 812}, 0, 480.0 / 812, {224, 480}},  // unset target: 480
      {{375, 0}, 480, 1.0, {16, 16}},            // a window without height yet
      {{0, 0}, 480, 1.0, {16, 16}},
      {{1, 812}, 480, 480.0 / 812, {16, 480}},  // never a zero side
  };
  for (const Case& c : cases) {
    auto g = VTRecordingSegmentVideo::geometryForWindowSize(c.window, c.target);
    EXPECT_DOUBLE_EQ(g.videoScaleRatio, c.ratio) << c.window.width << "x" << c.window.height;
    EXPECT_EQ(g.videoSize.width, c.video.width) << c.window.width << "x" << c.window.height;
    EXPECT_EQ(g.videoSize.height, c.video.height) << c.window.width << "x" << c.window.height;
  }
}

TEST(SegmentVideoTiming, FramesStartAtZeroAndStayTenMillisecondsApart) {
  // Minus 100 seconds (-10000 / 100) stands for "no previous frame". Zero could not do so, because
  // it is the real time of the first frame, as the last check here shows.
  const phone::MediaTime none = phone::MediaTime::make(-10000, 100);
  // First frame: zero whatever its session time.
  EXPECT_EQ(VTRecordingSegmentVideo::normalizedTime(ms(7000), ms(5000), none).seconds(), 0);
  // Later frames: session time minus the segment's offset.
  EXPECT_DOUBLE_EQ(VTRecordingSegmentVideo::normalizedTime(ms(5500), ms(5000), ms(100)).seconds(), 0.5);
  // 3 ms after the previous frame: 10 ms after it.
  EXPECT_DOUBLE_EQ(VTRecordingSegmentVideo::normalizedTime(ms(5503), ms(5000), ms(500)).seconds(), 0.51);
  // Before the segment's offset: 10 ms after the previous frame.
  EXPECT_DOUBLE_EQ(VTRecordingSegmentVideo::normalizedTime(ms(4000), ms(5000), ms(200)).seconds(), 0.21);
  EXPECT_DOUBLE_EQ(VTRecordingSegmentVideo::normalizedTime(ms(4000), ms(5000), ms(0)).seconds(), 0.01);
}

TEST_F(SegmentVideoTest, ImageSnapshotsBecomeAnH264VideoWithTheSegmentGeometry) {
  auto s = segment(1000);
  ASSERT_TRUE(video(s));
  EXPECT_DOUBLE_EQ(s->videoScaleRatio(), 480.0 / 812);
  EXPECT_EQ(s->videoSize().width, 224);
  EXPECT_EQ(s->videoSize().height, 480);
  auto controller = VistrelController::sharedInstance();
  auto red = solidImage(375, 812, 1, 0, 0), blue = solidImage(375, 812, 0, 0, 1);
  // Frames are stamped 1000 to 3500 ms in a segment that begins at 1000, so they land at 0 to 2.5
  // s in the video. The clock's later advance of 3 s sets the end, which gives the last frame its
  // half second.
  for (int i = 0; i < 6; ++i) {
    // Plays the renderer's part: the flag is up while a snapshot is under way, and the writer has
    // to lower it.
    controller->setIsRenderingSnapshot(true);
    s->addSnapshot(imageSnapshot(i < 3 ? red : blue), ms(1000 + i * 500));
    settle();
    // The writer hands the flag back once it has the image.
    EXPECT_FALSE(controller->isRenderingSnapshot());
  }
  s->addSnapshotDuration(0.004);
  s->addSnapshotDuration(0.006);
  phone::Clock::shared().advance(3.0);
  ASSERT_TRUE(finish(s));
  EXPECT_EQ(s->numberOfSnapshots(), 6);
  // A finished segment lets its writer, encoder and converter go; its statistics stay (below).
  EXPECT_TRUE(video(s)->hasWriter());
  EXPECT_FALSE(video(s)->holdsWriter());

  std::string path = s->videoRecordingPath();
  auto facts = probeVideo(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "h264");
  EXPECT_EQ(facts->width, 224);
  EXPECT_EQ(facts->height, 480);
  EXPECT_EQ(facts->frames, 6);
  EXPECT_NEAR(facts->duration, 3.0, 0.05);
  auto first = decodeFrame(path, 0, 224, 480), last = decodeFrame(path, 5, 224, 480);
  ASSERT_TRUE(first && last);
  // The sampled area stays clear of the picture's edges, where scaling and padding to 224 could
  // mix in other colours. Index 0 is red and 2 is blue; the limits of 200 and 50 leave room for
  // lossy compression.
  auto r = first->mean(40, 40, 180, 440), b = last->mean(40, 40, 180, 440);
  EXPECT_GT(r[0], 200);
  EXPECT_LT(r[2], 50);
  EXPECT_GT(b[2], 200);
  EXPECT_LT(b[0], 50);

  phone::Value stats = s->videoStatsDictionary();
  ASSERT_TRUE(stats.isDictionary());
  std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  EXPECT_DOUBLE_EQ(stats["duration"].doubleValue(), 3000);
  EXPECT_EQ(stats["resolution_x"].doubleValue(), 224);
  EXPECT_EQ(stats["resolution_y"].doubleValue(), 480);
  EXPECT_TRUE(stats["data_size"].isInteger());
  EXPECT_EQ(stats["data_size"].integerValue(), size);
  // Bytes per millisecond, times 8 and 1000, gives bits per second: a file of 3000 bytes lasting
  // 3000 ms would come to 8000.
  EXPECT_DOUBLE_EQ(stats["video_bitrate"].doubleValue(), size / 3000.0 * 8 * 1000);
  EXPECT_EQ(stats["target_framerate"].doubleValue(), 2);
  EXPECT_EQ(stats["target_bitrate"].doubleValue(), 0);
  EXPECT_GE(stats["video_render_time"].doubleValue(), 0);
  // Counts the two durations reported through addSnapshotDuration, not the six snapshots; their
  // average is (0.004 + 0.006) / 2.
  EXPECT_EQ(stats["frames_rendered"].integerValue(), 2);
  EXPECT_DOUBLE_EQ(stats["average_snapshot_render_duration"].doubleValue(), 0.005);
}

// At a rotation the next segment's writer is made right after the last one is told to finish; the last
// one's encoder (megabytes of frames) is gone before the next one's is made, and both files are whole.
TEST_F(SegmentVideoTest, ASegmentsEncoderIsFreedBeforeTheNextSegmentMakesItsOwn) {
  auto red = solidImage(375, 812, 1, 0, 0), blue = solidImage(375, 812, 0, 0, 1);
  auto first = segment(0);
  for (int i = 0; i < 3; ++i) first->addSnapshot(imageSnapshot(red), ms(i * 500));
  settle();
  phone::Clock::shared().advance(1.5);
  // The peak is restarted once the first segment has settled, so it covers the rotations below and
  // not encoders of earlier tests.
  phone::H264Encoder::resetMostAliveAtOnce();
  std::vector<std::shared_ptr<VTRecordingSegment>> segments{first};
  std::vector<std::optional<bool>> finished(4);
  // Nothing drains the queues between finishing one segment and filling the next, which is the
  // overlap the peak has to catch. Segment 1 begins at 1500 ms, has frames at 1500, 2000 and 2500,
  // and ends at 3000.
  for (std::size_t n = 1; n < 4; ++n) {
    // n is captured by value because the completion may run after the loop has moved on. The
    // results vector has its full size from the start, so its elements stay in place.
    segments[n - 1]->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(),
                                                        [&finished, n](bool ok) { finished[n - 1] = ok; });
    auto next = segment(static_cast<std::int64_t>(n) * 1500);
    for (int i = 0; i < 3; ++i) next->addSnapshot(imageSnapshot(n % 2 ? blue : red), ms(n * 1500 + i * 500));
    segments.push_back(next);
    phone::Clock::shared().advance(1.5);
  }
  segments[3]->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(),
                                                  [&finished](bool ok) { finished[3] = ok; });
  // Waits until all four have reported, whether true or false; the values themselves are checked
  // below.
  for (int i = 0; i < 50 && !(finished[0] && finished[1] && finished[2] && finished[3]); ++i)
    phone::DispatchQueue::drainAll();
  EXPECT_EQ(phone::H264Encoder::mostAliveAtOnce(), 1);
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(finished[n], std::optional<bool>(true)) << "segment " << n;
    auto facts = probeVideo(segments[n]->videoRecordingPath());
    ASSERT_TRUE(facts) << "segment " << n;
    EXPECT_EQ(facts->frames, 3) << "segment " << n;
  }
}

// Drawn wireframes are encoded coarser than screen pictures: the same frames at the same bit rate give a
// much smaller file, with the picture still right.
TEST_F(SegmentVideoTest, WireframeSegmentsSpendFewerBytesOnTheSameFrames) {
  auto ctx = phone::CGContext::createBitmap(375, 812, 1.0, true);
  ctx->setFillColor(phone::CGColor::deviceRGB(1, 1, 1, 1));
  ctx->fillRect(phone::Rect(0, 0, 375, 812));
  for (int i = 0; i < 40; ++i) {
    ctx->setFillColor(phone::CGColor::deviceRGB((i % 5) / 5.0, (i % 3) / 3.0, (i % 7) / 7.0, 1));
    // Forty bars in four columns starting at x = 10, 100, 190 and 280, with widths from 40 to 84,
    // so all stay inside the 375 pixels. The rows begin 20 pixels in and the last ends at 791.5,
    // which leaves white strips at top and bottom for the colour check.
    ctx->fillRect(phone::Rect(10 + (i % 4) * 90, 20 + i * 19.5, 40 + (i * 37) % 45, 11));
  }
  auto image = phone::UIImage::imageWithCGImage(ctx->makeImage(), 1.0);
  auto controller = VistrelController::sharedInstance();
  auto record = [&](bool wireframe) -> std::uintmax_t {
    // Chosen before the segment is made, so the whole recording runs under one method.
    env->renderingMethod =
        wireframe ? VTSnapshotRenderingMethodBlueprintWireframe : VTSnapshotRenderingMethodNative;
    auto s = segment(0, 80000);
    // The fatal gtest assertions need a function returning void, so failures in this lambda come
    // back as 0 and the ASSERT_GT checks on the sizes catch them.
    if (!video(s)) return 0;
    for (int i = 0; i < 3; ++i) {
      controller->setIsRenderingSnapshot(true);
      s->addSnapshot(imageSnapshot(image), ms(i * 2000));
      settle();
    }
    phone::Clock::shared().advance(6.0);
    if (!finish(s)) return 0;
    auto frame = decodeFrame(s->videoRecordingPath(), 0, 224, 480);
    EXPECT_TRUE(frame);
    if (frame) {
      EXPECT_GT(frame->mean(150, 2, 222, 8)[1], 240);  // the white margin beside the bars
    }
    return std::filesystem::file_size(s->videoRecordingPath());
  };
  const std::uintmax_t native = record(false), wireframe = record(true);
  ASSERT_GT(native, 0u);
  ASSERT_GT(wireframe, 0u);
  // Whole-number form of "less than 70 percent": a native file of 10000 bytes requires a wireframe
  // file under 7000.
  EXPECT_LT(wireframe * 10, native * 7) << wireframe << " vs " << native << " bytes";
}

TEST_F(SegmentVideoTest, StatisticsLeaveOutRenderFiguresWithoutDurationsAndNeverDivideByZero) {
  auto s = segment(0, 120000);
  s->addSnapshot(imageSnapshot(solidImage(375, 812, 0, 1, 0)), ms(0));
  settle();
  // Finished at once: the video lasts 0 ms.
  ASSERT_TRUE(finish(s));
  phone::Value stats = s->videoStatsDictionary();
  ASSERT_TRUE(stats.isDictionary());
  EXPECT_EQ(stats["duration"].doubleValue(), 0);
  // With a duration of 0 the bit rate formula would divide by zero, so 0 is expected in its place.
  EXPECT_EQ(stats["video_bitrate"].doubleValue(), 0);
  EXPECT_EQ(stats["target_bitrate"].doubleValue(), 120000);
  EXPECT_TRUE(stats["frames_rendered"].isNull());
  EXPECT_TRUE(stats["average_snapshot_render_duration"].isNull());
  // JSON has no form for infinity or NaN, so writing the dictionary also checks that no such
  // number got in.
  auto text = phone::Json::write(stats);
  EXPECT_TRUE(text.has_value());
}

TEST_F(SegmentVideoTest, MetalFramesUseTheirBytesOrThePlaceholderAndStopAtTheEndDate) {
  auto s = segment();
  auto metal = [](std::shared_ptr<const phone::Data> bytes) {
    auto snap = std::make_shared<VTSnapshot>();
    snap->renderingMethod = 5;
    snap->pixelData = std::move(bytes);
    snap->width = 375;
    snap->height = 812;
    return snap;
  };
  // White BGRA pixels, then a frame without bytes (the black placeholder), then short data (dropped).
  auto white = std::make_shared<const phone::Data>(375 * 812 * 4, 255);
  s->addSnapshot(metal(white), ms(0));
  settle();
  s->addSnapshot(metal(nullptr), ms(500));
  settle();
  s->addSnapshot(metal(std::make_shared<const phone::Data>(100, 255)), ms(1000));
  settle();
  phone::Clock::shared().advance(1.5);
  // A null completion is allowed, so there is no result to wait for and the test relies on
  // settling the queues.
  s->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(), nullptr);
  // After the end date: dropped.
  s->addSnapshot(metal(white), ms(1400));
  settle();
  settle();
  // Counts the snapshots handed in, including the two that were dropped; the file holds only the
  // white frame and the placeholder.
  EXPECT_EQ(s->numberOfSnapshots(), 4);
  std::string path = s->videoRecordingPath();
  auto facts = probeVideo(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->frames, 2);
  auto first = decodeFrame(path, 0, 224, 480), second = decodeFrame(path, 1, 224, 480);
  ASSERT_TRUE(first && second);
  EXPECT_GT(first->mean(20, 20, 200, 460)[1], 230);
  EXPECT_LT(second->mean(20, 20, 200, 460)[1], 25);
}

// Of three snapshots two reach the file: the one at 500 ms, right after the warning, is lost, and
// the one added once the clock has moved 2.5 s is taken again. The dropped frame must still lower
// the rendering flag, or the controller would go on reporting a render in progress.
TEST_F(SegmentVideoTest, FramesAreDroppedAfterAMemoryWarning) {
  phone::Clock::shared().advance(10);
  auto s = segment();
  auto image = solidImage(375, 812, 1, 1, 1);
  s->addSnapshot(imageSnapshot(image), ms(0));
  settle();
  auto controller = VistrelController::sharedInstance();
  controller->didReceiveMemoryWarning(phone::Notification{});
  controller->setIsRenderingSnapshot(true);
  s->addSnapshot(imageSnapshot(image), ms(500));
  settle();
  EXPECT_FALSE(controller->isRenderingSnapshot());
  phone::Clock::shared().advance(2.5);
  s->addSnapshot(imageSnapshot(image), ms(2400));  // before the segment's end, 2.5 s after its start
  settle();
  ASSERT_TRUE(finish(s));
  auto facts = probeVideo(s->videoRecordingPath());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->frames, 2);
}

TEST_F(SegmentVideoTest, ASegmentWithoutAWriterFinishesWithFalseOnTheMainQueue) {
  // Without settings the segment has no video path, so no writer is made.
  auto s = VTRecordingSegment::initWithSessionSettings(nullptr, ms(0), phone::Clock::shared().now(), 0);
  // The writer object exists even here; what it lacks is the underlying file writer, which
  // hasWriter() reports.
  ASSERT_TRUE(video(s));
  settle();
  EXPECT_FALSE(video(s)->hasWriter());
  EXPECT_TRUE(s->videoStatsDictionary().isNull());
  auto controller = VistrelController::sharedInstance();
  controller->setIsRenderingSnapshot(true);
  // A snapshot that cannot be written must still release the rendering flag, just as an encoded
  // one does.
  s->addSnapshot(imageSnapshot(solidImage(8, 8, 0, 0, 0)), ms(0));
  settle();
  EXPECT_FALSE(controller->isRenderingSnapshot());
  bool onMain = false;
  // Left empty until the completion runs, so a completion that never came is told apart from the
  // expected false.
  std::optional<bool> result;
  s->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(), [&](bool ok) {
    onMain = phone::DispatchQueue::isMainThread();
    result = ok;
  });
  settle();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace vistrel
