/*
 * Drives the movie writer end to end: frames are made in memory, appended through a pixel buffer
 * adaptor at millisecond times, and the resulting file is judged by ffprobe, ffmpeg, AVURLAsset or
 * Chromium. The usual order is startWriter, append, endSessionAtSourceTime and finish, with
 * markAsFinished as an optional step before the end. Other tests leave that order on purpose and
 * check the status, the error and the return values. Pictures come from an indexed synthetic
 * screen, or from paint() where exact colours matter, and H.264 is lossy, so decoded pixels are
 * compared within tolerances.
 */
#include "platform/media/AVAssetWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "HeadlessChromium.h"
#include "MediaTestSupport.h"
#include "SyntheticScreen.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/media/AVAssetWriterInputPixelBufferAdaptor.h"
#include "platform/media/AVURLAsset.h"
#include "platform/runtime/Class.h"

namespace phone {
namespace {

using vt_media_test::finish;
using vt_media_test::startWriter;
using vt_media_test::TempDir;
using vt_media_test::videoSettings;

// Wraps the caller's bytes, as the pixel-data path does, and appends them.
bool append(AVAssetWriterInputPixelBufferAdaptor& adaptor, std::vector<std::uint8_t>& bytes, int w, int h,
            CMTime at, OSType format = kCVPixelFormatType_32BGRA) {
  // The pixel buffer wraps the vector's memory and no release callback is given, so the vector
  // must stay alive during the append. The loops below destroy or refill it as soon as this
  // returns, and so rely on the append being done with the bytes by then.
  CVPixelBufferRef buffer;
  // Rows are packed without padding: 224 BGRA pixels of 4 bytes make 896 bytes a row. paint() lays
  // its frames out the same way.
  std::size_t bpr = w * CVPixelFormatBytesPerPixel(format);
  if (CVPixelBufferCreateWithBytes(w, h, format, bytes.data(), bpr, nullptr, nullptr, &buffer) !=
      kCVReturnSuccess) {
    return false;
  }
  return adaptor.appendPixelBuffer(buffer, at);
}

std::vector<std::uint8_t> firstFrameRGB(const std::string& path);

// Top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  std::ifstream in(path, std::ios::binary);
  std::uint64_t offset = 0, size = std::filesystem::file_size(path);
  // A box header takes at least 8 bytes, so the walk stops when fewer than that are left.
  while (offset + 8 <= size) {
    unsigned char head[16];
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(head), 8);
    // Sizes are big-endian and include the header: bytes 0, 0, 0, 32 mean a box of 32 bytes whose
    // next box starts 32 bytes further on.
    std::uint64_t boxSize = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    // A size of 1 says that the real size follows the type as a 64-bit number, so eight more bytes
    // are read and folded in, highest byte first.
    if (boxSize == 1) {
      in.read(reinterpret_cast<char*>(head + 8), 8);
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | head[i];
    }
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    // A size of 0 means the box runs to the end of the file, and other values below 8 cannot hold
    // a header. The type is already recorded; going on would never move past this box or would
    // land inside it.
    if (boxSize < 8) break;
    offset += boxSize;
  }
  return boxes;
}

// One recording to make: the video's size in pixels, the wanted average rate in bits per second,
// and the frames per second.
struct TenSecondCase {
  int width, height;
  double bitRate;
  int fps;
};

class TenSeconds : public testing::TestWithParam<TenSecondCase> {};

TEST_P(TenSeconds, GiveAnH264Mp4WithTheExpectedShapeAndRate) {
  const TenSecondCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("segment.mp4");
  auto w = startWriter(path, videoSettings(c.width, c.height, c.bitRate));
  ASSERT_TRUE(w.adaptor);
  int frames = 10 * c.fps;
  // The tests feed frames as fast as the input takes them; only the times passed in make the film
  // ten seconds long.
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(w.input->isReadyForMoreMediaData());
    auto bytes = vt_media_test::syntheticScreen(c.width, c.height, i);
    // Integer division gives whole milliseconds: at 15 frames a second frames 1 and 2 fall on 66
    // and 133, and the last, frame 149, on 9933. The spacing is therefore 66 or 67 ms, never zero,
    // which keeps the times rising.
    ASSERT_TRUE(append(*w.adaptor, bytes, c.width, c.height, CMTimeMake(i * 1000 / c.fps, 1000))) << i;
  }
  w.input->markAsFinished();
  // The last frame is stretched to this point, which is what brings the duration to 10 seconds
  // rather than to the time of the last frame.
  w.writer->endSessionAtSourceTime(CMTimeMake(10000, 1000));
  ASSERT_TRUE(finish(*w.writer));
  ASSERT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  EXPECT_FALSE(w.writer->error());

  nlohmann::json info = vt_media_test::probe(path);
  ASSERT_TRUE(info.contains("streams")) << info.dump();
  ASSERT_EQ(info["streams"].size(), 1u);
  const auto& s = info["streams"][0];
  EXPECT_EQ(s["codec_name"], "h264");
  EXPECT_EQ(s["pix_fmt"], "yuv420p");
  EXPECT_EQ(s["width"], c.width);
  EXPECT_EQ(s["height"], c.height);
  // One tick is a millisecond, so the packet times read below compare directly with the times that
  // were appended.
  EXPECT_EQ(s["time_base"], "1/1000");
  // ffprobe prints the frame count and the duration as JSON strings, hence the conversions from
  // text.
  EXPECT_EQ(std::stoi(s["nb_read_frames"].get<std::string>()), frames);
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  double duration = std::stod(info["format"]["duration"].get<std::string>());
  EXPECT_NEAR(duration, 10.0, 0.001);
  // Bytes times 8 over seconds gives bits per second. For the 80000 case over 10 seconds the file
  // may hold about 80,000 to 120,000 bytes, container data included.
  double achieved = std::filesystem::file_size(path) * 8 / duration;
  EXPECT_NEAR(achieved, c.bitRate, c.bitRate * 0.2) << "achieved " << achieved;
  // Key frames at least every 4 seconds, so any point of a segment is reached quickly.
  std::string packets =
      vt_media_test::run("ffprobe -v error -show_entries packet=pts,flags -of csv=p=0 '" + path + "'");
  std::vector<int> keys;
  std::istringstream lines(packets);
  for (std::string line; std::getline(lines, line);) {
    // A line looks like "4000,K__": the K marks a key frame, and stoi stops at the comma, leaving
    // the time.
    if (line.find(",K") != std::string::npos) keys.push_back(std::stoi(line));
  }
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 0);
  // The end of the film is added as if it were a key frame, so the loop also limits the stretch
  // after the last real one.
  keys.push_back(10000);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 4000) << keys[i];
  // The index comes before the media data, so the file plays while it downloads.
  auto boxes = topLevelBoxes(path);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov"),
       mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  // Both boxes must be found before their order means anything: a missing mdat would give the end
  // iterator, which lies after any moov and would let the comparison pass.
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TenSeconds,
                         testing::Values(TenSecondCase{224, 480, 80000, 10},  // the SDK's defaults
                                         TenSecondCase{400, 864, 400000, 15}));

// The file as a killed process leaves it: never finished. Every frame but the newest two (one still in
// the encoder, one whose length is known only once the next one comes) is already on disk and plays.
TEST(AVAssetWriter, AFileWhoseWriterWasKilledPlaysUpToItsLastWrittenFrame) {
  TempDir dir;
  std::string path = dir.file("segment.mp4");
  auto w = startWriter(path, videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  for (int i = 0; i < 10; ++i) {
    auto bytes = vt_media_test::syntheticScreen(224, 480, i);
    ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(i * 250, 1000))) << i;
  }
  std::string killed = dir.file("killed.mp4");
  // Copying while the writer is still open captures what has reached the file so far, the same
  // bytes a process killed at this moment would leave.
  std::filesystem::copy_file(path, killed);
  auto asset = AVURLAsset::URLAssetWithURL("file://" + killed);
  EXPECT_TRUE(asset->isReadable());
  // Ten frames went in, at 0 to 2250 ms. Without the newest two, frames 0 to 7 remain, the last
  // starting at 1750 and ending at 2000.
  EXPECT_EQ(asset->frameCount(), 8);
  EXPECT_EQ(asset->duration(), CMTimeMake(2000, 1000));  // eight frames of 250 ms
  nlohmann::json info = vt_media_test::probe(killed);
  ASSERT_TRUE(info.contains("streams")) << info.dump();
  EXPECT_EQ(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 8);

  // Cut anywhere inside the newest fragment, the frames before it still play.
  std::filesystem::resize_file(killed, std::filesystem::file_size(killed) - 40);
  // Opened by plain path this time, where the first look used a file URL; both forms are accepted.
  // Losing the tail of the newest fragment costs just that one frame, from 8 to 7.
  asset = AVURLAsset::URLAssetWithURL(killed);
  EXPECT_TRUE(asset->isReadable());
  EXPECT_EQ(asset->frameCount(), 7);
  // Nothing readable: too short, not a movie, a link.
  std::filesystem::resize_file(killed, 100);
  EXPECT_FALSE(AVURLAsset::URLAssetWithURL(killed)->isReadable());
  // The target is the writer's own file, whose uncut copy was readable above, so it is the link
  // itself that is refused.
  std::filesystem::create_symlink(path, dir.file("link.mp4"));
  EXPECT_FALSE(AVURLAsset::URLAssetWithURL(dir.file("link.mp4"))->isReadable());
  w.writer->cancelWriting();
}

TEST(AVAssetWriter, KeepsEachFramesOwnTime) {
  TempDir dir;
  std::string path = dir.file("vfr.mp4");
  auto w = startWriter(path, videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  // Uneven gaps from 10 ms to 3680 ms: a writer that assumed a steady frame rate could not give
  // these times back.
  std::vector<int> times = {0, 40, 290, 300, 1300, 1310, 1320, 5000};
  for (std::size_t i = 0; i < times.size(); ++i) {
    auto bytes = vt_media_test::syntheticScreen(224, 480, static_cast<int>(i));
    ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(times[i], 1000)));
  }
  // The input was not marked as finished; ending the session and finishing the writer are enough
  // to complete the file.
  w.writer->endSessionAtSourceTime(CMTimeMake(6000, 1000));
  ASSERT_TRUE(finish(*w.writer));
  ASSERT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);

  std::string out =
      vt_media_test::run("ffprobe -v error -show_entries packet=pts,duration -of csv=p=0 '" + path + "'");
  std::vector<int> pts, durations;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Each line holds two numbers, such as "40,250": the frame's start and how long it shows.
    auto comma = line.find(',');
    pts.push_back(std::stoi(line.substr(0, comma)));
    durations.push_back(std::stoi(line.substr(comma + 1)));
  }
  EXPECT_EQ(pts, times);
  ASSERT_EQ(durations.size(), times.size());
  EXPECT_EQ(durations.back(), 1000);  // the last frame lasts until the session's end
  // The frame at 40 shows until the next one at 290, that is 250 ms.
  EXPECT_EQ(durations[1], 250);
  nlohmann::json info = vt_media_test::probe(path);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 6.0, 0.001);
}

// The file ends at the session's end whatever frames land on or past it, and starts with a frame at 0.
TEST(AVAssetWriter, TheSessionEndsTheFileAndTheFirstFrameStartsIt) {
  // Times going in, the session's end, and the packets expected to come out, in milliseconds.
  // Frames on or past the end are left out: 0, 1000, 4050 with end 4050 gives two packets lasting
  // 1000 and 3050. At 4049 the closing frame is kept and lasts 1 ms. A first frame at 300 is moved
  // back to 0 and lasts until the next one at 1000.
  struct Case {
    const char* what;
    std::vector<int> times;
    int end;
    std::vector<int> pts, durations;
  };
  const Case cases[] = {
      // The segment's closing frame repeats the picture at its end: it adds no time.
      {"closing frame on the end", {0, 1000, 4050}, 4050, {0, 1000}, {1000, 3050}},
      {"closing frame past the end", {0, 1000, 4051}, 4050, {0, 1000}, {1000, 3050}},
      {"closing frame just before the end", {0, 1000, 4049}, 4050, {0, 1000, 4049}, {1000, 3049, 1}},
      {"one frame and its closing repeat", {0, 4050}, 4050, {0}, {4050}},
      {"a single frame on the end", {0}, 0, {0}, {1}},
      // The first frame was dropped before the writer saw it: the next one shows from the start.
      {"first frame late", {300, 1000}, 2000, {0, 1000}, {1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("end.mp4");
    auto w = startWriter(path, videoSettings(224, 480, 80000));
    ASSERT_TRUE(w.adaptor);
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      auto bytes = vt_media_test::syntheticScreen(224, 480, static_cast<int>(i));
      ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(c.times[i], 1000)));
    }
    w.input->markAsFinished();
    w.writer->endSessionAtSourceTime(CMTimeMake(c.end, 1000));
    ASSERT_TRUE(finish(*w.writer));
    ASSERT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
    std::string out =
        vt_media_test::run("ffprobe -v error -show_entries packet=pts,duration -of csv=p=0 '" + path + "'");
    std::vector<int> pts, durations;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto comma = line.find(',');
      pts.push_back(std::stoi(line.substr(0, comma)));
      durations.push_back(std::stoi(line.substr(comma + 1)));
    }
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(durations, c.durations);
    nlohmann::json info = vt_media_test::probe(path);
    // An end of 0 would leave the single frame no time at all; the writer gives it one
    // millisecond, so the file lasts 0.001 seconds.
    double expected = c.end > 0 ? c.end / 1000.0 : 0.001;
    // Half a millisecond of tolerance: a closing frame that added even one tick, 4.051 instead of
    // 4.050, would fail.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), expected, 0.0005);
  }
}

// The ticker repeats a static screen every few seconds: the repeats stay predicted frames, not a key frame
// each, which made such segments about four times larger.
TEST(AVAssetWriter, StaticRepeatsStayPredictedFrames) {
  TempDir dir;
  std::string path = dir.file("static.mp4");
  auto w = startWriter(path, videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  // The same bytes are appended four times, so nothing changes between the frames and a predicted
  // frame costs next to nothing.
  auto bytes = vt_media_test::syntheticScreen(224, 480, 3);
  for (int t : {0, 4000, 8000, 12000}) ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(t, 1000)));
  w.writer->endSessionAtSourceTime(CMTimeMake(15000, 1000));
  ASSERT_TRUE(finish(*w.writer));
  ASSERT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  std::string flags =
      vt_media_test::run("ffprobe -v error -show_entries packet=flags -of csv=p=0 '" + path + "'");
  // One line for each packet, with K on the first only. Frames 4 seconds apart therefore do not
  // bring a key frame each, unlike the steady streams of TenSeconds, where one is due within every
  // 4 seconds.
  EXPECT_EQ(flags, "K_\n__\n__\n__\n");
}

// Segment after segment, with lifetimes overlapping as at a rotation (the next writer opens before the
// last one finishes) and one after another, all through the one video thread: every file is whole on its
// own: every frame given, its own times from 0, a key frame first, and a first picture that decodes
// without the file before it.
TEST(AVAssetWriter, FilesWrittenOneAfterAnotherAreEachWholeAndIndependent) {
  TempDir dir;
  const std::vector<int> times = {0, 100, 350, 1200, 1300};
  // A writer together with what is needed to check its file later: the path and the index of its
  // first picture.
  struct Open {
    vt_media_test::Writer w;
    std::string path;
    int picture;
  };
  auto open = [&](int n) {
    // Files start at pictures 0, 7, 14 and so on, and use five each. No index is shared between
    // two files, so a picture that came from a neighbour can be told apart by its content.
    Open o{{}, dir.file("seg" + std::to_string(n) + ".mp4"), n * 7};
    o.w = startWriter(o.path, videoSettings(224, 480, 80000));
    for (std::size_t i = 0; i < times.size(); ++i) {
      auto bytes = vt_media_test::syntheticScreen(224, 480, o.picture + static_cast<int>(i));
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda returning
      // an Open cannot do. close() returns nothing and may use ASSERT.
      EXPECT_TRUE(append(*o.w.adaptor, bytes, 224, 480, CMTimeMake(times[i], 1000)));
    }
    return o;
  };
  auto close = [&](Open& o) {
    o.w.writer->endSessionAtSourceTime(CMTimeMake(2000, 1000));
    ASSERT_TRUE(finish(*o.w.writer));
    ASSERT_EQ(o.w.writer->status(), AVAssetWriterStatus::Completed);
  };
  std::vector<Open> files;
  files.push_back(open(0));
  files.push_back(open(1));  // opened before the first is finished
  close(files[0]);
  // The third file opens while the second still is, so lifetimes overlap in a chain; the fourth
  // opens only when all before it are closed.
  files.push_back(open(2));
  close(files[1]);
  close(files[2]);
  files.push_back(open(3));
  close(files[3]);
  {
    // A file that got no frame between two that did.
    std::string path = dir.file("empty.mp4");
    auto empty = startWriter(path, videoSettings(224, 480, 80000));
    empty.writer->endSessionAtSourceTime(CMTimeMake(2000, 1000));
    finish(*empty.writer);
    // The test leaves open whether a file without frames completes or fails. If it completes it
    // must hold no packets; either way the file written after it has to come out whole.
    if (empty.writer->status() == AVAssetWriterStatus::Completed) {
      EXPECT_EQ(vt_media_test::run("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" + path + "'"),
                "");
    }
  }
  files.push_back(open(4));
  close(files[4]);
  for (Open& o : files) {
    SCOPED_TRACE(o.path);
    std::string out =
        vt_media_test::run("ffprobe -v error -show_entries packet=pts,flags -of csv=p=0 '" + o.path + "'");
    std::vector<int> pts;
    std::vector<bool> keys;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      pts.push_back(std::stoi(line.substr(0, line.find(','))));
      keys.push_back(line.find(",K") != std::string::npos);
    }
    EXPECT_EQ(pts, times);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(keys.front());
    nlohmann::json info = vt_media_test::probe(o.path);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 2.0, 0.001);
    // Every picture is this file's own, in order, the last one too (a frame predicted from another file
    // would decode wrong or not at all; one held back in the encoder would be missing or late).
    std::string all = vt_media_test::run("ffmpeg -v error -i '" + o.path +
                                         "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    // Three bytes a pixel make 322,560 bytes a frame, and five frames 1,612,800. Passthrough keeps
    // ffmpeg from repeating or dropping frames to even out the rate, so the total size counts the
    // frames that decode.
    constexpr std::size_t kFrameBytes = 224u * 480 * 3;
    ASSERT_EQ(all.size(), kFrameBytes * times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto* rgb = reinterpret_cast<const std::uint8_t*>(all.data()) + i * kFrameBytes;
      // The source picture is made again from its index, since the bytes given to the writer are
      // gone.
      auto source = vt_media_test::syntheticScreen(224, 480, o.picture + static_cast<int>(i));
      double err = 0;
      // The decoded picture has 3 bytes a pixel in RGB order, the source 4 in BGRA order. Index 2
      // - c pairs them: red, c = 0, is source byte 2, and alpha is left out.
      for (std::size_t p = 0; p < 224u * 480; ++p)
        for (int c = 0; c < 3; ++c) err += std::abs(rgb[p * 3 + c] - source[p * 4 + (2 - c)]);
      // The mean difference for each colour byte, out of 255. Compression costs a little; a wrong
      // or broken picture costs much more.
      EXPECT_LT(err / kFrameBytes, 12.0) << "frame " << i;
    }
  }
}

TEST(AVAssetWriter, CreationFailuresLeaveNoWriter) {
  TempDir dir;
  // Bad places first: a missing folder, a folder that takes no new files, a web address, a
  // relative path and a cut-off percent escape. The last case has a usable place but a container
  // type the writer does not make, and it gets its own code.
  struct Case {
    std::string url, type;
    std::int64_t code;
  } cases[] = {
      {"file://" + dir.file("missing/dir/x.mp4"), AVFileTypeMPEG4, AVErrorInvalidOutputURL},
      {"file:///proc/vt-media-test.mp4", AVFileTypeMPEG4, AVErrorInvalidOutputURL},
      {"https://example.org/x.mp4", AVFileTypeMPEG4, AVErrorInvalidOutputURL},
      {"relative/x.mp4", AVFileTypeMPEG4, AVErrorInvalidOutputURL},
      {"file://" + dir.file("bad%2"), AVFileTypeMPEG4, AVErrorInvalidOutputURL},
      {"file://" + dir.file("x.mov"), AVFileTypeQuickTimeMovie, AVErrorFileTypeNotSupported},
  };
  for (const Case& c : cases) {
    // A fresh error for each case, so that a code left by an earlier refusal cannot make a later
    // one look right.
    AVError error;
    EXPECT_EQ(AVAssetWriter::assetWriterWithURL(c.url, c.type, &error), nullptr) << c.url;
    EXPECT_EQ(error.code, c.code) << c.url;
    EXPECT_FALSE(error.localizedDescription.empty());
  }
  // A percent-escaped file URL names the decoded path, and a path is taken as it is.
  EXPECT_TRUE(AVAssetWriter::assetWriterWithURL("file://" + dir.file("a%20b.mp4"), AVFileTypeMPEG4));
  // The file exists although the writer, a temporary, is already gone and was never started:
  // creating the writer creates the file. The name on disk has a space where the URL had %20.
  EXPECT_TRUE(std::filesystem::exists(dir.file("a b.mp4")));
  EXPECT_TRUE(AVAssetWriter::assetWriterWithURL(dir.file("plain:path.mp4"), AVFileTypeMPEG4));
  EXPECT_TRUE(std::filesystem::exists(dir.file("plain:path.mp4")));
}

TEST(AVAssetWriterInput, RefusesSettingsTheEncoderCannotTake) {
  Dictionary noCodec{{AVVideoWidthKey, 224}, {AVVideoHeightKey, 480}};
  // The changed copies each differ in a single value from videoSettings(224, 480), which the next
  // test shows to be accepted, so each refusal has one cause.
  Dictionary otherCodec = videoSettings(224, 480);
  otherCodec.set(AVVideoCodecKey, "hvc1");
  Dictionary textSize = videoSettings(224, 480);
  // The right number in the wrong type: text is refused and not converted.
  textSize.set(AVVideoWidthKey, "224");
  Dictionary badRate = videoSettings(224, 480);
  badRate.set(AVVideoCompressionPropertiesKey, Dictionary{{AVVideoAverageBitRateKey, -5}});
  Dictionary badQuality = videoSettings(224, 480);
  badQuality.set(AVVideoCompressionPropertiesKey, Dictionary{{AVVideoQualityKey, 1.5}});
  struct Case {
    const char* name;
    std::string type;
    Dictionary settings;
  } cases[] = {
      {"zero width", AVMediaTypeVideo, videoSettings(0, 480)},
      {"zero height", AVMediaTypeVideo, videoSettings(224, 0)},
      {"odd width", AVMediaTypeVideo, videoSettings(225, 480)},
      {"odd height", AVMediaTypeVideo, videoSettings(224, 481)},
      {"huge", AVMediaTypeVideo, videoSettings(100000, 480)},
      {"no codec", AVMediaTypeVideo, noCodec},
      {"other codec", AVMediaTypeVideo, otherCodec},
      {"size as text", AVMediaTypeVideo, textSize},
      {"negative bit rate", AVMediaTypeVideo, badRate},
      {"quality above 1", AVMediaTypeVideo, badQuality},
      {"audio", AVMediaTypeAudio, videoSettings(224, 480)},
  };
  for (const Case& c : cases) {
    AVError error;
    // A refusal is a null input plus an error with a code and a text. Every case shares one code,
    // the audio one too, so the text is what tells them apart.
    EXPECT_EQ(AVAssetWriterInput::assetWriterInputWithMediaType(c.type, c.settings, &error), nullptr)
        << c.name;
    EXPECT_EQ(error.code, AVErrorInvalidVideoSettings) << c.name;
    EXPECT_FALSE(error.localizedDescription.empty()) << c.name;
  }
}

TEST(AVAssetWriterInput, SettingsRoundTripThroughTheDictionaryForm) {
  auto input =
      AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, videoSettings(224, 480, 80000));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->settings().averageBitRate, 80000);
  // The dictionary is rebuilt from the parsed settings, so equality shows that nothing was lost or
  // added on the way.
  EXPECT_EQ(input->outputSettings(), videoSettings(224, 480, 80000));
  // No bit rate: no compression properties, quality-based rate control.
  auto plain = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, videoSettings(224, 480));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->outputSettings().contains(AVVideoCompressionPropertiesKey));
  // A quality below the best is kept beside the bit rate.
  Dictionary coarse = videoSettings(224, 480);
  coarse.set(AVVideoCompressionPropertiesKey,
             Dictionary{{AVVideoAverageBitRateKey, 80000}, {AVVideoQualityKey, 0.5}});
  auto q = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, coarse);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->settings().quality, 0.5);
  EXPECT_EQ(q->outputSettings(), coarse);
}

// Drawn content with room in the bit rate: a lower quality gives a clearly smaller file that still shows the
// same picture.
TEST(AVAssetWriter, ALowerQualitySpendsFewerBytesOnTheSamePicture) {
  TempDir dir;
  auto bytes = vt_media_test::syntheticScreen(224, 480, 5);
  // Records the same three frames at a given quality and returns the path, or an empty string if
  // no adaptor came back. Everything but the quality is equal in both files, so a difference in
  // size comes from it alone.
  auto write = [&](const std::string& name, double quality) {
    Dictionary settings = videoSettings(224, 480);
    settings.set(AVVideoCompressionPropertiesKey,
                 Dictionary{{AVVideoAverageBitRateKey, 80000}, {AVVideoQualityKey, quality}});
    std::string path = dir.file(name);
    auto w = startWriter(path, settings);
    EXPECT_TRUE(w.adaptor);
    if (!w.adaptor) return std::string();
    for (int t : {0, 2000, 4000}) EXPECT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(t, 1000)));
    w.writer->endSessionAtSourceTime(CMTimeMake(6000, 1000));
    EXPECT_TRUE(finish(*w.writer));
    return path;
  };
  std::string best = write("best.mp4", 1), coarse = write("coarse.mp4", 0.5);
  ASSERT_FALSE(best.empty());
  ASSERT_FALSE(coarse.empty());
  // Whole-number form of "less than 70 percent": if the best file has 10,000 bytes, the coarse one
  // must stay under 7,000.
  EXPECT_LT(std::filesystem::file_size(coarse) * 10, std::filesystem::file_size(best) * 7);
  auto rgb = [](const std::string& path) {
    return vt_media_test::run("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  };
  // The first frames are compared with each other and not with the source, so the limit below
  // measures what the lower quality alone changes.
  std::string a = rgb(best), b = rgb(coarse);
  ASSERT_EQ(a.size(), 224u * 480 * 3);
  ASSERT_EQ(b.size(), a.size());
  double difference = 0;
  // The chars are widened through unsigned char first: as signed values, 200 would read as -56 and
  // spoil the difference.
  for (std::size_t i = 0; i < a.size(); ++i)
    difference += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  EXPECT_LT(difference / static_cast<double>(a.size()), 4.0);
}

TEST(AVAssetWriter, RefusesFramesOutsideTheSessionCleanly) {
  TempDir dir;
  std::string path = dir.file("refuse.mp4");
  auto w = startWriter(path, videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  // The refusals here come before any frame is accepted: no buffer, an invalid time, and a time
  // before the session's start. None of them may use up the first frame's place.
  EXPECT_FALSE(w.adaptor->appendPixelBuffer(nullptr, CMTimeMake(0, 1000)));
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, kCMTimeInvalid));
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(-1, 1000)));
  EXPECT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(100, 1000)));
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(100, 1000)));    // same time
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(99, 1000)));     // earlier
  // 1004 ten-thousandths of a second are 100.4 ms. The file counts whole milliseconds, so this
  // falls on 100, where a frame already is.
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(1004, 10000)));  // same millisecond
  EXPECT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(101, 1000)));
  // A refused frame is the caller's problem and not a failure of the writer: it stays in Writing
  // without an error, and the good frames between the refusals are kept.
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Writing);
  EXPECT_FALSE(w.writer->error());

  w.input->markAsFinished();
  EXPECT_FALSE(w.input->isReadyForMoreMediaData());
  EXPECT_FALSE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(500, 1000)));
  // No session end was given; the writer can be finished without one.
  ASSERT_TRUE(finish(*w.writer));
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  // Only the frames at 100 and 101 were accepted.
  EXPECT_EQ(std::stoi(vt_media_test::probe(path)["streams"][0]["nb_read_frames"].get<std::string>()), 2);
}

TEST(AVAssetWriter, RefusesFramesBeforeTheSessionAndOnceFinishing) {
  TempDir dir;
  AVError error;
  // Built by hand and not with startWriter, because the states between its steps are what is
  // tested: input not added, not writing, no session, session open, finishing, completed.
  auto writer = AVAssetWriter::assetWriterWithURL(dir.file("late.mp4"), AVFileTypeMPEG4, &error);
  auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, videoSettings(224, 480));
  ASSERT_TRUE(writer && input);
  auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
      input, Dictionary{{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}});
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  EXPECT_FALSE(append(*adaptor, bytes, 224, 480, CMTimeMake(0, 1000)));  // not added
  ASSERT_TRUE(writer->addInput(input));
  EXPECT_FALSE(writer->addInput(input));  // one input
  // Being added is not enough; the input takes data only once the writer is writing.
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  ASSERT_TRUE(writer->startWriting());
  // A second start is refused, and the first one stays in force: frames are accepted below.
  EXPECT_FALSE(writer->startWriting());
  EXPECT_FALSE(append(*adaptor, bytes, 224, 480, CMTimeMake(0, 1000)));  // no session yet
  // The session starts at 1000 on the source clock, so 999 is refused and 1000 is the first time
  // that fits.
  writer->startSessionAtSourceTime(CMTimeMake(1000, 1000));
  EXPECT_FALSE(append(*adaptor, bytes, 224, 480, CMTimeMake(999, 1000)));  // before the session start
  EXPECT_TRUE(append(*adaptor, bytes, 224, 480, CMTimeMake(1000, 1000)));
  // Not marked finished: finishing alone closes the input at once.
  auto done = std::make_shared<std::promise<void>>();
  // The handler may run on another thread, so it holds the promise through a shared pointer: if an
  // assertion left the test early, the promise would still be there when the handler runs.
  writer->finishWritingWithCompletionHandler([done] { done->set_value(); });
  // Checked right after the call and before waiting, so the input must be closed by the time the
  // finish request returns.
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(append(*adaptor, bytes, 224, 480, CMTimeMake(2000, 1000)));
  // The limit turns a handler that never comes into a failure instead of a test that hangs.
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(writer->status(), AVAssetWriterStatus::Completed);
  EXPECT_FALSE(append(*adaptor, bytes, 224, 480, CMTimeMake(3000, 1000)));
}

TEST(AVAssetWriter, EveryCompletionHandlerRunsExactlyOnce) {
  TempDir dir;
  auto w = startWriter(dir.file("once.mp4"), videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, kCMTimeZero));
  // One counter for each finish request, atomic because handlers and test may run on different
  // threads.
  std::atomic<int> first{0}, second{0};
  auto bothDone = std::make_shared<std::promise<void>>();
  std::atomic<int> remaining{2};
  // Makes a handler bound to one counter. The counters are captured by reference and must outlive
  // the handlers; the wait on bothDone below sees to that in a passing run.
  auto handler = [&, bothDone](std::atomic<int>& count) {
    return [&count, &remaining, bothDone] {
      ++count;
      // The count passes through zero once, so the promise is set once. A handler run too often
      // would take it below zero and show up in the counters, instead of throwing from a second
      // set_value.
      if (--remaining == 0) bothDone->set_value();
    };
  };
  // Two finish requests race from two threads. Both must be answered, whichever comes first.
  std::thread other([&] { w.writer->finishWritingWithCompletionHandler(handler(first)); });
  w.writer->finishWritingWithCompletionHandler(handler(second));
  other.join();
  ASSERT_EQ(bothDone->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  // A finish after completion still answers, once, and changes nothing.
  ASSERT_TRUE(finish(*w.writer));
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  // The finish just above brought its own handler, so the two earlier ones must not have been run
  // again by it.
  EXPECT_EQ(first + second, 2);
}

// Tests on the virtual clock wait for queues, not threads: finishing is queue work.
TEST(AVAssetWriter, DrainingTheQueuesWaitsForTheFinish) {
  TempDir dir;
  auto w = startWriter(dir.file("drain.mp4"), videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, kCMTimeZero));
  std::atomic<bool> done{false};
  w.writer->finishWritingWithCompletionHandler([&] { done = true; });
  // No promise and no timeout: when this returns, the finish and its handler must have run,
  // because both are work on the queues being drained.
  DispatchQueue::drainAll();
  EXPECT_TRUE(done);
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
}

TEST(AVAssetWriter, FinishingWhatNeverStartedFailsWithAReason) {
  TempDir dir;
  auto writer = AVAssetWriter::assetWriterWithURL(dir.file("never.mp4"), AVFileTypeMPEG4);
  ASSERT_TRUE(writer);
  // The handler runs even though there was nothing to write; what went wrong is in the status and
  // the error.
  ASSERT_TRUE(finish(*writer));
  EXPECT_EQ(writer->status(), AVAssetWriterStatus::Failed);
  ASSERT_TRUE(writer->error());
  EXPECT_FALSE(writer->error()->description().empty());

  // Here it is the start that fails, since no input was added, and the writer is failed from then
  // on without any finish.
  auto empty = AVAssetWriter::assetWriterWithURL(dir.file("noinput.mp4"), AVFileTypeMPEG4);
  EXPECT_FALSE(empty->startWriting());
  EXPECT_EQ(empty->status(), AVAssetWriterStatus::Failed);
}

// A full disk is reported as a failure with its reason, whether it strikes at the header or mid-stream,
// and finishing still answers once.
TEST(AVAssetWriter, WriteFailuresFailTheWriterWithAReason) {
  {
    // On Linux this device opens normally but every write to it fails with "No space left on
    // device". Creation therefore succeeds, and the failure comes with the header in startWriting.
    auto writer = AVAssetWriter::assetWriterWithURL("/dev/full", AVFileTypeMPEG4);
    auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, videoSettings(224, 480));
    ASSERT_TRUE(writer && input && writer->addInput(input));
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AVAssetWriterStatus::Failed);
    ASSERT_TRUE(writer->error());
    EXPECT_NE(writer->error()->localizedDescription.find("No space left"), std::string::npos)
        << writer->error()->description();
    // Finishing a writer that already failed still answers, and does not turn the failure into a
    // completion.
    ASSERT_TRUE(finish(*writer));
    EXPECT_EQ(writer->status(), AVAssetWriterStatus::Failed);
  }
  TempDir dir;
  auto w = startWriter(dir.file("full.mp4"), videoSettings(224, 480));
  ASSERT_TRUE(w.adaptor);
  // A file size limit stands in for a full disk once the header is out.
  rlimit saved;
  // The limit belongs to the whole process and not to this file, so the old value is kept to be
  // put back.
  getrlimit(RLIMIT_FSIZE, &saved);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write fails with an error that the writer can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again without special rights.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  int appended = 0;
  for (int i = 0; i < 1000; ++i) {
    // The picture index jumps by 7 from frame to frame so that the content keeps moving and the
    // file grows towards the limit.
    auto bytes = vt_media_test::syntheticScreen(224, 480, i * 7);
    if (!append(*w.adaptor, bytes, 224, 480, CMTimeMake(i * 100, 1000))) break;
    ++appended;
  }
  // Finishing happens while the limit still holds. Limit and signal are restored before the first
  // assertion that can leave the test, so that later tests do not inherit them.
  bool finished = finish(*w.writer);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  // Some frames were accepted and then one was refused, which places the failure in mid-stream:
  // neither at the start nor only at the finish.
  EXPECT_GT(appended, 0);
  EXPECT_LT(appended, 1000);
  ASSERT_TRUE(finished);
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Failed);
  ASSERT_TRUE(w.writer->error());
  EXPECT_EQ(w.writer->error()->code, AVErrorWriteFailed) << w.writer->error()->description();
  EXPECT_FALSE(w.input->isReadyForMoreMediaData());
}

TEST(AVAssetWriter, CancelDeletesTheFile) {
  TempDir dir;
  std::string path = dir.file("cancel.mp4");
  auto w = startWriter(path, videoSettings(224, 480));
  ASSERT_TRUE(w.adaptor);
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, kCMTimeZero));
  w.writer->cancelWriting();
  // Status, file and input are checked straight after the call, so cancelling must take effect
  // before it returns.
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(w.input->isReadyForMoreMediaData());
  // A finish after a cancel is answered too, and the status stays Cancelled.
  ASSERT_TRUE(finish(*w.writer));
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Cancelled);
}

// Decodes the first frame to RGB.
std::vector<std::uint8_t> firstFrameRGB(const std::string& path) {
  // The output is bare pixels without a header, 322,560 bytes for a 224x480 frame. A failed decode
  // gives fewer, so callers check the size before they index into it.
  std::string out =
      vt_media_test::run("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// Channels from 0 to 255 as plain ints; paint() narrows them to bytes or scales them to floats.
struct Colour {
  int r, g, b;
};

// A frame in the buffer's format, each pixel's colour from `at`.
template <class ColourAt>
std::vector<std::uint8_t> paint(int w, int h, OSType format, ColourAt at) {
  std::size_t bpp = CVPixelFormatBytesPerPixel(format);
  // The vector starts out as zeros, so a format without a case in the switch would give an
  // all-zero frame.
  std::vector<std::uint8_t> bytes(w * h * bpp);
  for (int i = 0; i < w * h; ++i) {
    std::uint8_t* p = bytes.data() + i * bpp;
    // The running index becomes a position: with a width of 224, pixel 450 is at x = 2, y = 2.
    Colour c = at(i % w, i / w);
    auto r = static_cast<std::uint8_t>(c.r), g = static_cast<std::uint8_t>(c.g),
         b = static_cast<std::uint8_t>(c.b);
    // Each case writes the bytes in the order the format has in memory, with opaque alpha where
    // there is one. A wrong order in the writer would swap channels, which the colour tests can
    // see.
    switch (format) {
      case kCVPixelFormatType_32BGRA:
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        break;
      case kCVPixelFormatType_32ARGB:
        p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
        break;
      case kCVPixelFormatType_32RGBA:
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        break;
      case kCVPixelFormatType_32ABGR:
        p[0] = 255, p[1] = b, p[2] = g, p[3] = r;
        break;
      case kCVPixelFormatType_24RGB:
        p[0] = r, p[1] = g, p[2] = b;
        break;
      case kCVPixelFormatType_128RGBAFloat: {
        // Floats run from 0 to 1, so 255 becomes 1.0. They are copied with memcpy because the
        // target is a byte array.
        float f[4] = {c.r / 255.f, c.g / 255.f, c.b / 255.f, 1.f};
        std::memcpy(p, f, sizeof f);
        break;
      }
    }
  }
  return bytes;
}

std::vector<std::uint8_t> solid(int w, int h, OSType format, Colour c) {
  return paint(w, h, format, [c](int, int) { return c; });
}

// Writes one frame into a 224x480 video and decodes it back to RGB.
std::vector<std::uint8_t> roundTrip(std::vector<std::uint8_t>& bytes, int w, int h, OSType format,
                                    Dictionary settings = videoSettings(224, 480)) {
  TempDir dir;
  std::string path = dir.file("frame.mp4");
  auto writer = startWriter(path, settings);
  // The steps run in order and the first failure skips the rest. The empty result then fails the
  // size check in the calling test, so no pixel is read from a missing frame.
  if (!writer.adaptor || !append(*writer.adaptor, bytes, w, h, kCMTimeZero, format) ||
      !finish(*writer.writer) || writer.writer->status() != AVAssetWriterStatus::Completed) {
    return {};
  }
  return firstFrameRGB(path);
}

// Colour bars survive the trip in every format and through both conversion routes (direct at the video's
// size, the scaler otherwise): channel order, matrix and range all show in them.
TEST(AVAssetWriter, KeepsColoursInEveryFormat) {
  // Every combination of full and empty channels. White and black show a wrong value range, the
  // coloured bars a wrong matrix or swapped channels.
  const Colour bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  struct Case {
    const char* name;
    OSType format;
    // Frame size as a multiple of the video's: 1 gives 224x480, 2 gives 448x960 and so needs the
    // scaler.
    int scale;
  } cases[] = {
      {"BGRA", kCVPixelFormatType_32BGRA, 1},        {"ARGB", kCVPixelFormatType_32ARGB, 1},
      {"RGBA", kCVPixelFormatType_32RGBA, 1},        {"ABGR", kCVPixelFormatType_32ABGR, 1},
      {"24RGB", kCVPixelFormatType_24RGB, 1},        {"RGfA", kCVPixelFormatType_128RGBAFloat, 1},
      {"BGRA scaled", kCVPixelFormatType_32BGRA, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight equal bars, 28 pixels wide at scale 1 and 56 at scale 2. Both widths divide evenly, so
    // x / bar stays within 0 to 7.
    int w = 224 * c.scale, h = 480 * c.scale, bar = w / 8;
    auto bytes = paint(w, h, c.format, [&](int x, int) { return bars[x / bar]; });
    auto rgb = roundTrip(bytes, w, h, c.format);
    ASSERT_EQ(rgb.size(), 224u * 480 * 3);
    for (int i = 0; i < 8; ++i) {
      // The middle of bar i on row 240, in video pixels: columns 14, 42 and so on up to 210. Away
      // from the edges, since yuv420p shares colour between neighbouring pixels and blurs them
      // there.
      const std::uint8_t* px = rgb.data() + (240 * 224 + 14 + 28 * i) * 3;
      EXPECT_NEAR(px[0], bars[i].r, 10) << "bar " << i;
      EXPECT_NEAR(px[1], bars[i].g, 10) << "bar " << i;
      EXPECT_NEAR(px[2], bars[i].b, 10) << "bar " << i;
    }
  }
}

TEST(AVAssetWriter, FitsFramesOfOtherSizes) {
  const Colour red{220, 30, 40}, black{0, 0, 0};
  // A position in the 224x480 video, not in the source frame, and the colour expected there.
  struct Probe {
    int x, y;
    Colour expected;
  };
  // Source sizes and what the video must show. 300x300 scales to 224x224 and fills rows 128 to
  // 351, so rows 20 and 460 are black. 800x100 scales to 224x28, rows 226 to 253, so row 240 is
  // red and row 100 black. 221x480 is near enough to be stretched to the edges, so columns 1 and
  // 222 are red.
  struct Case {
    const char* name;
    int w, h;
    OSType format;
    std::vector<Probe> probes;
  } cases[] = {
      {"BGRA", 224, 480, kCVPixelFormatType_32BGRA, {{112, 240, red}, {2, 2, red}}},
      {"twice the size",
       448,
       960,
       kCVPixelFormatType_32BGRA,
       {{112, 240, red}, {2, 2, red}, {221, 477, red}}},
      // Within 2% of the video's shape (the window before rounding up to 16): filled, no bars.
      {"a little narrower", 221, 480, kCVPixelFormatType_32BGRA, {{1, 240, red}, {222, 240, red}}},
      // Square: fitted to 224x224 in the middle, black above and below.
      {"square", 300, 300, kCVPixelFormatType_32BGRA, {{112, 240, red}, {112, 20, black}, {112, 460, black}}},
      {"wide", 800, 100, kCVPixelFormatType_32BGRA, {{112, 240, red}, {112, 100, black}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = solid(c.w, c.h, c.format, red);
    auto rgb = roundTrip(bytes, c.w, c.h, c.format);
    ASSERT_EQ(rgb.size(), 224u * 480 * 3);
    for (const Probe& p : c.probes) {
      const std::uint8_t* px = rgb.data() + (p.y * 224 + p.x) * 3;
      EXPECT_NEAR(px[0], p.expected.r, 14) << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.expected.g, 14) << p.x << "," << p.y;
      EXPECT_NEAR(px[2], p.expected.b, 14) << p.x << "," << p.y;
    }
  }
}

// A window-size frame (390 x 844 points at scale 1) into the 224 x 480 video: every video pixel is the
// mean of the area it covers, so one-pixel stripes become an even gray instead of bands.
TEST(AVAssetWriter, WindowSizeFramesAreAveragedDownToTheVideo) {
  // The shape, 0.462 wide to high, is within 1 percent of the video's 0.467, so the frame fills it
  // without bars. Each video pixel covers about 1.74 by 1.76 source pixels, which is no whole
  // number and would show as bands if pixels were merely picked.
  const int w = 390, h = 844;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Top half: stripes of one pixel, white and black; bottom half: blue left, red right.
      const bool top = y < h / 2;
      // The stripes are whole rows: odd ones white, even ones black.
      const std::uint8_t v = (y % 2) ? 255 : 0;
      p[0] = top ? v : (x < w / 2 ? 230 : 20);
      p[1] = top ? v : 20;
      p[2] = top ? v : (x < w / 2 ? 20 : 230);
      p[3] = 255;
    }
  auto rgb = roundTrip(bytes, w, h, kCVPixelFormatType_32BGRA);
  ASSERT_EQ(rgb.size(), 224u * 480 * 3);
  int lo = 255, hi = 0;
  // The striped half fills video rows 0 to 239. Rows 40 to 199 stay clear of the picture's edge
  // and of the border with the coloured half.
  for (int y = 40; y < 200; ++y)
    for (int x = 20; x < 200; x += 7) {
      // Green alone is enough, since the stripes are gray and have equal channels.
      const int g = rgb[(static_cast<std::size_t>(y) * 224 + x) * 3 + 1];
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
  EXPECT_NEAR((lo + hi) / 2.0, 128, 20);
  // Picking single source rows would leave both black and white in the result, a spread near 255.
  // Averaging keeps all values close to the middle.
  EXPECT_LT(hi - lo, 40) << "stripes averaged, not sampled";
  // Row 360 lies in the coloured half; columns 50 and 170 lie on either side of the middle at 112.
  // This shows that averaging neither mixes the two sides nor swaps their channels.
  const std::uint8_t* blue = rgb.data() + (360 * 224 + 50) * 3;
  const std::uint8_t* red = rgb.data() + (360 * 224 + 170) * 3;
  EXPECT_GT(blue[2], 190);
  EXPECT_LT(blue[0], 60);
  EXPECT_GT(red[0], 190);
  EXPECT_LT(red[2], 60);
}

TEST(AVAssetWriter, StretchesFramesWhenAskedTo) {
  Dictionary settings = videoSettings(224, 480);
  settings.set(AVVideoScalingModeKey, AVVideoScalingModeResize);
  auto bytes = solid(300, 300, kCVPixelFormatType_32BGRA, Colour{220, 30, 40});
  auto rgb = roundTrip(bytes, 300, 300, kCVPixelFormatType_32BGRA, settings);
  ASSERT_EQ(rgb.size(), 224u * 480 * 3);
  // With the default fitting a square frame leaves black at the top and bottom. Stretched, it
  // reaches rows 2 and 477, so red must be near 220 there as well as in the middle.
  for (int y : {2, 240, 477}) EXPECT_NEAR(rgb[(y * 224 + 112) * 3], 220, 14) << y;
}

// Whatever the size of a buffer, it is fitted or refused on its own; the video goes on either way.
TEST(AVAssetWriter, ExtremeBufferSizesNeverBreakTheVideo) {
  TempDir dir;
  std::string path = dir.file("extreme.mp4");
  auto w = startWriter(path, videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  // A single pixel, tiny and odd sizes, extreme strips both ways, and sizes one pixel off the
  // video's own.
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {3, 5}, {20000, 2}, {2, 20000}, {224, 479}, {225, 480}};
  int t = 0, accepted = 0;
  for (const Size& s : sizes) {
    auto bytes = solid(s.w, s.h, kCVPixelFormatType_32BGRA, Colour{10, 200, 30});
    // The result counts as 0 or 1, so accepted ends as the number of frames taken. The time moves
    // on for refused frames too, starting at 100, so a refusal cannot make the next time a repeat.
    accepted += append(*w.adaptor, bytes, s.w, s.h, CMTimeMake(t += 100, 1000));
    EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Writing) << s.w << "x" << s.h;
  }
  auto bytes = vt_media_test::syntheticScreen(224, 480, 0);
  // After all the odd sizes a normal frame must still be accepted, which shows that none of them
  // left the writer in a bad state.
  ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(t += 100, 1000)));
  ASSERT_TRUE(finish(*w.writer));
  EXPECT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  // The file must hold exactly the frames that were reported as accepted, plus the normal one: a
  // false return means nothing was written, a true one that the frame is there.
  EXPECT_EQ(std::stoi(vt_media_test::probe(path)["streams"][0]["nb_read_frames"].get<std::string>()),
            accepted + 1);
}

TEST(AVAssetWriterInputPixelBufferAdaptor, NeedsAnInputAndAKnownFormat) {
  auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, videoSettings(224, 480));
  Dictionary bgra{{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}};
  EXPECT_EQ(AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
                nullptr, bgra),
            nullptr);
  // A planar YUV format is refused when the adaptor is made, before any frame is appended.
  EXPECT_EQ(AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
                input, Dictionary{{kCVPixelBufferPixelFormatTypeKey, FourCC("420v")}}),
            nullptr);
  auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
      input, bgra);
  ASSERT_TRUE(adaptor);
  // The adaptor hands back the very input it was made for, compared by pointer.
  EXPECT_EQ(adaptor->assetWriterInput(), input);
}

}  // namespace
}  // namespace phone

namespace phone {
namespace {

TEST(MediaClasses, AreKnownToTheRunTimeByName) {
  for (const char* name :
       {"AVAssetWriter", "AVAssetWriterInput", "AVAssetWriterInputPixelBufferAdaptor", "CVPixelBuffer"}) {
    EXPECT_NE(NSClassFromString(name), nullptr) << name;
  }
  TempDir dir;
  auto writer = AVAssetWriter::assetWriterWithURL(dir.file("named.mp4"), AVFileTypeMPEG4);
  ASSERT_TRUE(writer);
  // The object's class pointer must be the registered class itself; className() then checks the
  // name reached through the object.
  EXPECT_EQ(writer->isa, NSClassFromString("AVAssetWriter"));
  EXPECT_EQ(writer->className(), "AVAssetWriter");
}

}  // namespace
}  // namespace phone

namespace phone {
namespace {

// The dashboard replays segments in a browser: Chromium must open, seek and decode the file.
struct Played {
  // What the page reports back: the video's size, one pixel's colour from 0 to 255, and the
  // duration in seconds.
  int width = 0, height = 0, r = 0, g = 0, b = 0;
  double duration = 0;
};

// Plays dir/v.mp4 in headless Chromium, seeks to 1.55 s and reads a pixel of the top bar.
void playInChromium(const TempDir& dir, Played* played) {
  // The page loads v.mp4 from its own folder, so the caller must have put the file in dir first.
  // Loading starts the seek, the seek starts the read, and the read writes its result into the
  // page's text. The stream is a temporary and closes at the end of the statement, so the page is
  // complete on disk before the browser opens it.
  std::ofstream(dir.file("page.html"))
      << R"(<!doctype html><video id="v" muted preload="auto" src="v.mp4"></video>
<canvas id="c" width="224" height="480"></canvas><div id="out">pending</div><script>
const v = document.getElementById('v'), out = document.getElementById('out');
v.onerror = () => { out.textContent = 'error ' + (v.error && v.error.code); };
v.onloadeddata = () => { v.currentTime = 1.55; };
// A seek can report before the frame reaches the page; read until it shows.
let tries = 0;
const read = () => {
  const ctx = document.getElementById('c').getContext('2d');
  ctx.drawImage(v, 0, 0);
  const p = ctx.getImageData(10, 5, 1, 1).data;
  if (p[0] + p[1] + p[2] === 0 && ++tries < 100) return setTimeout(read, 50);
  out.textContent = 'played ' + v.videoWidth + ' ' + v.videoHeight + ' ' + v.duration + ' ' + p[0] + ' ' + p[1] + ' ' + p[2];
};
v.onseeked = read;
</script>)";
  vt_media_test::HeadlessChromium browser("file://" + dir.file("page.html"), dir.file("profile"));
  ASSERT_TRUE(browser.started());
  // The text stops being "pending" on success and on a media error alike, so a file that cannot be
  // played ends the wait early with its error code.
  std::string result = browser.evaluateUntil("document.getElementById('out').textContent", "pending", 60);
  // Searching from position 0 only makes this a test for the prefix; any other text is printed as
  // the reason.
  ASSERT_EQ(result.rfind("played ", 0), 0u) << result;
  // Skips the 7 characters of "played "; the numbers follow in the order in which the page wrote
  // them.
  std::istringstream fields(result.substr(7));
  fields >> played->width >> played->height >> played->duration >> played->r >> played->g >> played->b;
  EXPECT_EQ(played->width, 224);
  EXPECT_EQ(played->height, 480);
  // The top bar of the synthetic screen is (0, 122, 255).
  EXPECT_NEAR(played->r, 0, 16);
  EXPECT_NEAR(played->g, 122, 16);
  EXPECT_NEAR(played->b, 255, 16);
}

TEST(AVAssetWriter, ChromiumPlaysTheFile) {
  // Without the browser the test is skipped and not failed, as nothing can be said about playback.
  if (vt_media_test::run("command -v chromium").empty()) GTEST_SKIP() << "no chromium";
  TempDir dir;
  auto w = startWriter(dir.file("v.mp4"), videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  // Frames of 100 ms: the seek to 1.55 s lands in the middle of frame 15, which shows from 1.5 to
  // 1.6, so small rounding in the browser does not change the picture.
  for (int i = 0; i < 30; ++i) {
    auto bytes = vt_media_test::syntheticScreen(224, 480, i);
    ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(i * 100, 1000)));
  }
  w.writer->endSessionAtSourceTime(CMTimeMake(3000, 1000));
  ASSERT_TRUE(finish(*w.writer));
  ASSERT_EQ(w.writer->status(), AVAssetWriterStatus::Completed);
  Played played;
  playInChromium(dir, &played);
  EXPECT_NEAR(played.duration, 3.0, 0.01);
}

// What a killed writer leaves (still fragmented) plays too, up to its last written frame.
TEST(AVAssetWriter, ChromiumPlaysTheFileOfAKilledWriter) {
  if (vt_media_test::run("command -v chromium").empty()) GTEST_SKIP() << "no chromium";
  TempDir dir;
  auto w = startWriter(dir.file("recording.mp4"), videoSettings(224, 480, 80000));
  ASSERT_TRUE(w.adaptor);
  for (int i = 0; i < 30; ++i) {
    auto bytes = vt_media_test::syntheticScreen(224, 480, i);
    ASSERT_TRUE(append(*w.adaptor, bytes, 224, 480, CMTimeMake(i * 100, 1000)));
  }
  // The copy is taken with the writer still open and gets the name the page expects.
  std::filesystem::copy_file(dir.file("recording.mp4"), dir.file("v.mp4"));
  // Cancelling removes recording.mp4 only; the copy stays for the browser.
  w.writer->cancelWriting();
  Played played;
  playInChromium(dir, &played);
  EXPECT_NEAR(played.duration, 2.8, 0.01);  // frames 0 to 27 of 100 ms
}

}  // namespace
}  // namespace phone
