/*
 * Helpers for tests that write a movie and then inspect it. A test takes a path from TempDir,
 * builds a started writer with videoSettings and startWriter, appends its frames, calls finish,
 * and reads the resulting file back through probe, which runs ffprobe in a shell.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/media/AVAssetWriter.h"
#include "platform/media/AVAssetWriterInputPixelBufferAdaptor.h"
#include "platform/media/AVVideoSettings.h"

namespace vt_media_test {

// A fresh directory under the test temp dir, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so pattern itself holds the real path afterwards.
    std::string pattern = testing::TempDir() + "vt_media_XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Standard output of a shell command (paths come from TempDir, never from outside input).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The path stands in single quotes and so must not contain one. With -count_frames ffprobe decodes
// the streams and counts real frames. Output that is not JSON gives a discarded value instead of
// an exception.
inline nlohmann::json probe(const std::string& path, const std::string& extra = "") {
  std::string text = run("ffprobe -v error -show_streams -show_format -count_frames " + extra +
                         " -of json '" + path + "' 2>/dev/null");
  return nlohmann::json::parse(text, nullptr, false);
}

struct Writer {
  std::shared_ptr<phone::AVAssetWriter> writer;
  std::shared_ptr<phone::AVAssetWriterInput> input;
  std::shared_ptr<phone::AVAssetWriterInputPixelBufferAdaptor> adaptor;
};

// Writer, input and 'BGRA' adaptor as the segment sets them up, writing and in session from time zero.
inline Writer startWriter(const std::string& path, phone::Dictionary settings) {
  Writer w;
  phone::AVError error;
  w.writer = phone::AVAssetWriter::assetWriterWithURL("file://" + path, phone::AVFileTypeMPEG4, &error);
  EXPECT_TRUE(w.writer) << error.description();
  if (!w.writer) return w;
  w.input =
      phone::AVAssetWriterInput::assetWriterInputWithMediaType(phone::AVMediaTypeVideo, settings, &error);
  EXPECT_TRUE(w.input) << error.description();
  if (!w.input) return w;
  w.adaptor =
      phone::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
          w.input,
          phone::Dictionary{{phone::kCVPixelBufferPixelFormatTypeKey, phone::kCVPixelFormatType_32BGRA}});
  EXPECT_TRUE(w.writer->addInput(w.input));
  EXPECT_TRUE(w.writer->startWriting());
  w.writer->startSessionAtSourceTime(phone::kCMTimeZero);
  return w;
}

inline phone::Dictionary videoSettings(int width, int height, double bitRate = 0) {
  phone::Dictionary d{{phone::AVVideoCodecKey, phone::AVVideoCodecTypeH264},
                      {phone::AVVideoWidthKey, width},
                      {phone::AVVideoHeightKey, height}};
  // At the default 0 the compression dictionary is left out altogether instead of asking for a
  // rate of zero.
  if (bitRate > 0) {
    d.set(phone::AVVideoCompressionPropertiesKey,
          phone::Dictionary{{phone::AVVideoAverageBitRateKey, bitRate}});
  }
  return d;
}

// Finishes and waits for the handler (bounded, so a lost handler fails instead of hanging).
inline bool finish(phone::AVAssetWriter& writer) {
  // The handler shares ownership of the promise, so one that runs after the 60 seconds still finds
  // it alive. True means that the handler ran, not that writing succeeded.
  auto done = std::make_shared<std::promise<void>>();
  writer.finishWritingWithCompletionHandler([done] { done->set_value(); });
  return done->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

}  // namespace vt_media_test
