// Encode cost of the video writer beside the ffmpeg command line with libx264, on the same frames at the
// same size, frame rate, preset and bit rate, and the bit rate each achieves beside the target.
//
// Frames are phone-screen-like (tests/platform/media/SyntheticScreen.h): 10 seconds at 10 frames a second.
// Sizes and targets: 224x480 at 80 kbit/s (a 375x812 window at the default target height 480 and bit
// rate), 400x848 at 400 kbit/s (390x844 points at scale 1, rounded up to 16), 1136x2448 at 1 Mbit/s (a
// 1125x2436 screen at full pixel size).
// Counters: ms_per_frame (wall), cpu_ms_per_frame (every thread of the encoder), kbps, target_kbps,
// rate_error_pct, psnr (average over the clip, in RGB, from ffmpeg's psnr filter); for the command line
// also startup_ms (the same command for one frame) and net_(cpu_)ms_per_frame (without that start-up).
// The writer's times include creating the writer and finishing the file; its startup_ms and net_ figures
// are read as the command line's, from a file of one frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AVAssetWriter.h"
#include "platform/media/AVAssetWriterInputPixelBufferAdaptor.h"
#include "platform/media/SyntheticScreen.h"

using namespace phone;

namespace {

struct Clip {
  int width, height, fps, frames;
  double bitRate;
  // Size of the frames fed in; 0 means the video's own size.
  int sourceWidth = 0, sourceHeight = 0;
  // Times the frames are fed in a row, so that one file's start-up weighs little in its cost per frame.
  int loops = 1;
  int total() const { return frames * loops; }
  int inWidth() const { return sourceWidth ? sourceWidth : width; }
  int inHeight() const { return sourceHeight ? sourceHeight : height; }
};

const Clip kClips[] = {
    {224, 480, 10, 100, 80000},
    {400, 848, 10, 100, 400000},
    {1136, 2448, 10, 100, 1000000},
    // A production frame: a 390 x 844 window drawn at scale 1, recorded at the default target height
    // 480 (224 x 480) and bit rate; the clip four times over (40 seconds).
    {224, 480, 10, 100, 80000, 390, 844, 4},
};
constexpr int kProductionClip = 3;
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast"};

// Raw BGRA clips, written once per process into a temporary directory removed at exit.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt_writer_bench_XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Workspace() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  const std::string& raw(int clip) {
    std::string& path = raw_[clip];
    if (path.empty()) {
      const Clip& c = kClips[clip];
      path = file("clip" + std::to_string(clip) + ".bgra");
      FILE* f = std::fopen(path.c_str(), "wb");
      for (int i = 0; f && i < c.frames; ++i) {
        auto bytes = vt_media_test::syntheticScreen(c.inWidth(), c.inHeight(), i);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      if (f) std::fclose(f);
    }
    return path;
  }

 private:
  std::string dir_;
  std::string raw_[std::size(kClips)];
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

double processCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double childCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string rawInput(const Clip& c, const std::string& raw) {
  const std::string loop = c.loops > 1 ? " -stream_loop " + std::to_string(c.loops - 1) : "";
  return "-f rawvideo -pix_fmt bgra -s " + std::to_string(c.inWidth()) + "x" + std::to_string(c.inHeight()) +
         " -r " + std::to_string(c.fps) + loop + " -i '" + raw + "'";
}

// Average PSNR of an encoded clip against its raw frames.
double psnr(const Clip& c, const std::string& raw, const std::string& mp4) {
  // Compared in RGB, so that each file's own colour matrix is honoured.
  std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
  std::string log = output("ffmpeg -nostats -i '" + mp4 + "' " + rawInput(c, raw) +
                           " -lavfi '[0:v]format=gbrp[a];[1:v]scale=" + size +
                           ":flags=area,format=gbrp[b];[a][b]psnr' -f null - 2>&1");
  auto at = log.find("average:");
  return at == std::string::npos ? 0 : std::atof(log.c_str() + at + 8);
}

void report(benchmark::State& state, const Clip& c, const std::string& raw, const std::string& mp4,
            double wall, double cpu, int runs) {
  double seconds = static_cast<double>(c.total()) / c.fps;
  double bps = std::filesystem::file_size(mp4) * 8.0 / seconds;
  state.counters["ms_per_frame"] = wall * 1000 / (runs * c.total());
  state.counters["cpu_ms_per_frame"] = cpu * 1000 / (runs * c.total());
  state.counters["kbps"] = bps / 1000;
  state.counters["target_kbps"] = c.bitRate / 1000;
  state.counters["rate_error_pct"] = (bps - c.bitRate) / c.bitRate * 100;
  state.counters["psnr"] = psnr(c, raw, mp4);
}

struct WriterRun {
  bool ok = false;
  std::string error;
  double wall = 0, cpu = 0;
};

// Our writer as the segment drives it: wrap each frame's bytes, append at its time, finish; the first
// `frames` frames of the clip. Reading the raw file is not the writer's cost.
WriterRun writeFile(const Clip& c, const AVVideoSettings& settings, const std::string& raw,
                    const std::string& mp4, std::vector<std::uint8_t>& frame, int frames) {
  WriterRun run;
  FILE* in = std::fopen(raw.c_str(), "rb");
  auto t0 = std::chrono::steady_clock::now();
  double c0 = processCpuSeconds();
  auto writer = AVAssetWriter::assetWriterWithURL(mp4, AVFileTypeMPEG4);
  auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, settings);
  auto adaptor = AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
      input, Dictionary{{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}});
  if (!in || !writer || !input || !writer->addInput(input) || !writer->startWriting()) {
    run.error = "cannot set up the writer";
    if (in) std::fclose(in);
    return run;
  }
  writer->startSessionAtSourceTime(kCMTimeZero);
  auto lap = [&] {
    run.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu += processCpuSeconds() - c0;
  };
  auto restart = [&] {
    t0 = std::chrono::steady_clock::now();
    c0 = processCpuSeconds();
  };
  for (int i = 0; i < frames; ++i) {
    lap();
    if (std::fread(frame.data(), 1, frame.size(), in) != frame.size()) {
      std::rewind(in);  // the clip again
      if (std::fread(frame.data(), 1, frame.size(), in) != frame.size()) break;
    }
    restart();
    CVPixelBufferRef buffer;
    CVPixelBufferCreateWithBytes(c.inWidth(), c.inHeight(), kCVPixelFormatType_32BGRA, frame.data(),
                                 c.inWidth() * 4, nullptr, nullptr, &buffer);
    adaptor->appendPixelBuffer(buffer, CMTimeMake(i * 1000 / c.fps, 1000));
  }
  input->markAsFinished();
  writer->endSessionAtSourceTime(CMTimeMake(frames * 1000 / c.fps, 1000));
  std::promise<void> done;
  writer->finishWritingWithCompletionHandler([&] { done.set_value(); });
  done.get_future().wait();
  lap();
  std::fclose(in);
  run.ok = writer->status() == AVAssetWriterStatus::Completed;
  if (!run.ok) run.error = "writing failed";
  return run;
}

void runWriter(benchmark::State& state, int clip, int preset, int threads) {
  const Clip& c = kClips[clip];
  AVVideoSettings settings;
  settings.width = c.width;
  settings.height = c.height;
  settings.averageBitRate = c.bitRate;
  settings.expectedSourceFrameRate = c.fps;
  settings.preset = kPresets[preset];
  settings.threads = threads;
  const std::string& raw = workspace().raw(clip);
  std::string mp4 = workspace().file("ours.mp4");
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.inWidth()) * c.inHeight() * 4);
  double wall = 0, cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    WriterRun run = writeFile(c, settings, raw, mp4, frame, c.total());
    if (!run.ok) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.SetIterationTime(run.wall);
    wall += run.wall;
    cpu += run.cpu;
    ++runs;
  }
  report(state, c, raw, mp4, wall, cpu, runs);
  // A file of one frame (set-up, one frame, finish), to read the steady cost per frame apart from the
  // file's own, as for the command line.
  std::string single = workspace().file("ours-single.mp4");
  WriterRun one = writeFile(c, settings, raw, single, frame, 1);
  if (one.ok && runs > 0) {
    state.counters["startup_ms"] = one.wall * 1000;
    state.counters["net_ms_per_frame"] = (wall / runs - one.wall) * 1000 / (c.total() - 1);
    state.counters["net_cpu_ms_per_frame"] = (cpu / runs - one.cpu) * 1000 / (c.total() - 1);
  }
}

void BM_Writer(benchmark::State& state) {
  runWriter(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            static_cast<int>(state.range(2)));
}

// A static screen as the ticker sends it: one snapshot and its repeats every 4 seconds over a 15-second
// segment, at the default size and bit rate. Counters: the file's bytes and its bit rate.
void BM_WriterStaticScreen(benchmark::State& state) {
  const Clip& c = kClips[0];
  AVVideoSettings settings;
  settings.width = c.width;
  settings.height = c.height;
  settings.averageBitRate = c.bitRate;
  std::string mp4 = workspace().file("static.mp4");
  auto frame = vt_media_test::syntheticScreen(c.width, c.height, 0);
  for (auto _ : state) {
    auto writer = AVAssetWriter::assetWriterWithURL(mp4, AVFileTypeMPEG4);
    auto input = AVAssetWriterInput::assetWriterInputWithMediaType(AVMediaTypeVideo, settings);
    auto adaptor =
        AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input, Dictionary{});
    if (!writer || !input || !writer->addInput(input) || !writer->startWriting()) {
      state.SkipWithError("cannot set up the writer");
      return;
    }
    writer->startSessionAtSourceTime(kCMTimeZero);
    for (int t : {0, 4000, 8000, 12000}) {
      CVPixelBufferRef buffer;
      CVPixelBufferCreateWithBytes(c.width, c.height, kCVPixelFormatType_32BGRA, frame.data(), c.width * 4,
                                   nullptr, nullptr, &buffer);
      adaptor->appendPixelBuffer(buffer, CMTimeMake(t, 1000));
    }
    writer->endSessionAtSourceTime(CMTimeMake(15000, 1000));
    std::promise<void> done;
    writer->finishWritingWithCompletionHandler([&] { done.set_value(); });
    done.get_future().wait();
  }
  double bytes = static_cast<double>(std::filesystem::file_size(mp4));
  state.counters["bytes"] = bytes;
  state.counters["kbps"] = bytes * 8 / 15 / 1000;
  state.counters["target_kbps"] = c.bitRate / 1000;
}

// The ffmpeg command line on the same raw frames. tune 1: the writer's own encoder settings (rate control,
// key frames, one thread, BT.709); tune 0: the command line's defaults (look-ahead, B-frames, threads
// for every core, BT.601) at the same preset and bit rate.
void runFfmpeg(benchmark::State& state, int clip, int preset, bool tune) {
  const Clip& c = kClips[clip];
  const std::string& raw = workspace().raw(clip);
  std::string mp4 = workspace().file("ffmpeg.mp4");
  auto kbit = [](double bps) { return std::to_string(static_cast<long>(bps / 1000)) + "k"; };
  std::string command = "ffmpeg -v error -nostdin -y " + rawInput(c, raw) + " -c:v libx264 -preset " +
                        kPresets[preset] + " -b:v " + kbit(c.bitRate);
  const std::string scale =
      c.sourceWidth ? std::to_string(c.width) + ":" + std::to_string(c.height) + ":" : "";
  if (tune) {
    command +=
        " -tune zerolatency -x264-params force-cfr=0:ratetol=0.25:weightp=0:8x8dct=0:qpmin=12 -maxrate " +
        kbit(c.bitRate * 1.5) + " -bufsize " + kbit(c.bitRate * 2) + " -g " + std::to_string(4 * c.fps) +
        " -threads 1 -vf scale=" + scale + "out_color_matrix=bt709:out_range=tv -colorspace bt709";
  } else if (!scale.empty()) {
    command += " -vf scale=" + scale.substr(0, scale.size() - 1);
  }
  command += " -pix_fmt yuv420p -movflags +faststart '" + mp4 + "'";
  double wall = 0, cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    double c0 = childCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(elapsed);
    wall += elapsed;
    cpu += childCpuSeconds() - c0;
    ++runs;
  }
  report(state, c, raw, mp4, wall, cpu, runs);
  // The same command for a single frame: process start, set-up and one frame, to read the steady cost
  // per frame apart from the start-up; the median of three, as one start on a loaded machine can be
  // off by its whole length.
  std::string single = command;
  single.insert(single.find(" -c:v"), " -frames:v 1");
  std::vector<std::pair<double, double>> starts;  // CPU, wall
  for (int i = 0; i < 3; ++i) {
    double c0 = childCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(single.c_str()) != 0) break;
    starts.emplace_back(childCpuSeconds() - c0,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (starts.size() == 3 && runs > 0) {
    std::sort(starts.begin(), starts.end());
    const double startupCpu = starts[1].first;
    std::vector<double> walls{starts[0].second, starts[1].second, starts[2].second};
    std::sort(walls.begin(), walls.end());
    const double startup = walls[1];
    state.counters["startup_ms"] = startup * 1000;
    state.counters["net_ms_per_frame"] = (wall / runs - startup) * 1000 / (c.total() - 1);
    state.counters["net_cpu_ms_per_frame"] = (cpu / runs - startupCpu) * 1000 / (c.total() - 1);
  }
}

void BM_FfmpegCommandLine(benchmark::State& state) {
  runFfmpeg(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
}

// The goal pair: a production frame (window size in, video size out) through the writer and through the
// command line, same frames and settings (superfast, the writer's tuning, one thread).
void BM_ProductionFrameWriter(benchmark::State& state) {
  runWriter(state, kProductionClip, 1, 1);
}
void BM_ProductionFrameFfmpeg(benchmark::State& state) {
  runFfmpeg(state, kProductionClip, 1, true);
}

void writerArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"clip", "preset", "threads"});
  for (int clip = 0; clip < 3; ++clip) {
    for (int preset = 0; preset < 3; ++preset) {
      for (int threads : {1, 2}) b->Args({clip, preset, threads});
    }
  }
}

void ffmpegArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"clip", "preset", "tune"});
  for (int clip = 0; clip < 3; ++clip) {
    for (int preset = 0; preset < 3; ++preset) {
      for (int tune : {1, 0}) b->Args({clip, preset, tune});
    }
  }
}

}  // namespace

BENCHMARK(BM_Writer)->Apply(writerArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProductionFrameWriter)
    ->Name("BM_ProductionFrame/writer")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ProductionFrameFfmpeg)
    ->Name("BM_ProductionFrame/ffmpeg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_WriterStaticScreen)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FfmpegCommandLine)
    ->Apply(ffmpegArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
