// What recording costs the host: memory of a busy app recorded for minutes of app time against the
// reference server (compared with the same app not recorded), and the caller's time to track one event.
//
//   build/bench/Recording_bench --benchmark_counters_tabular=true
//
// The server is `<build>/server/vistrel-server` (next to this binary's build directory) unless
// VT_SERVER_BINARY names another; VT_BENCH_APP_SECONDS sets the app time of each host run (600 s).
// Each host run is its own process (this binary, run again with --vt-host-run), so that its peak
// resident memory is its own.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/uikit/ScriptedUser.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VistrelController.h"
#include "src/events/VTModelTouchEvent.h"
#include "support/ReferenceServer.h"
#include "vistrel/Vistrel.h"

extern char** environ;

namespace {

using namespace phone;
namespace fs = std::filesystem;

constexpr double kWidth = 375, kHeight = 812;

// --- memory of this process ---

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

// Bytes the allocator has handed out and not yet taken back (every arena, mapped chunks included).
long liveHeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes this process has passed to write() so far: files, sockets and all.
long writtenKb() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value / 1024;
  return -1;
}

std::string selfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// The server binary: VT_SERVER_BINARY, else <build>/server/vistrel-server beside <build>/bench.
std::string serverBinary() {
  if (const char* env = std::getenv("VT_SERVER_BINARY"); env && *env) return env;
  return (fs::path(selfPath()).parent_path().parent_path() / "server" / "vistrel-server").string();
}

std::string makeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The SDK's view of the world: its own container, loopback reachable, the server's authority trusted,
// virtual time.
void prepareHostProcess(const std::string& container) {
  FileManager::defaultManager().setContainerRoot(container);
  if (const char* ca = std::getenv("VISTREL_CA_BUNDLE"))
    NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(ca);
  SCNetworkReachability::setFlagsOverride(kSCNetworkReachabilityFlagsReachable);
  Clock::useVirtual(Clock::shared().now());
  Bundle::main().setInfoDictionary(Dictionary{{"CFBundleIdentifier", "org.example.bench-host"},
                                              {"CFBundleName", "Bench Host"},
                                              {"CFBundleShortVersionString", "1.0"},
                                              {"CFBundleVersion", "1"}});
  UIScreen::mainScreen().setPortraitSize(Size{kWidth, kHeight}, 3);
  UIApplication::sharedApplication().finishLaunching();
}

UIImageRef tile(double hue, double side) {
  UIGraphicsBeginImageContextWithOptions(Size{side, side}, true, 3);
  if (auto ctx = UIGraphicsGetCurrentContext()) {
    ctx->setFillColor(UIColor::colorWithRed(hue, 1 - hue, 0.5, 1)->CGColor());
    ctx->fillRect(Rect(0, 0, side, side));
    ctx->setFillColor(UIColor::colorWithWhite(1, 0.7)->CGColor());
    ctx->fillEllipseInRect(Rect(side * 0.2, side * 0.2, side * 0.6, side * 0.6));
  }
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

std::shared_ptr<UILabel> label(const Rect& frame, const std::string& text) {
  auto l = std::make_shared<UILabel>(frame);
  l->setText(text);
  return l;
}

// The host's screen: a header with a title and a row of pictures, then a scrolling list of rows
// (container, picture, title, detail). About 200 views.
struct HostScreen {
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIScrollView> list;
  std::vector<std::shared_ptr<UILabel>> details;
  int views = 0;
};

HostScreen buildHostScreen() {
  HostScreen s;
  s.window = std::make_shared<UIWindow>(Rect(0, 0, kWidth, kHeight));
  s.window->setBackgroundColor(UIColor::whiteColor());
  auto header = std::make_shared<UIView>(Rect(0, 0, kWidth, 150));
  header->setBackgroundColor(UIColor::secondarySystemBackgroundColor());
  header->addSubview(label(Rect(16, 48, 300, 30), "Catalogue"));
  s.views += 3;
  for (int i = 0; i < 6; ++i) {
    auto picture = std::make_shared<UIImageView>(tile(i / 6.0, 52));
    picture->setFrame(Rect(8 + i * 60.0, 88, 52, 52));
    header->addSubview(picture);
    ++s.views;
  }
  s.window->addSubview(header);
  s.list = std::make_shared<UIScrollView>(Rect(0, 150, kWidth, kHeight - 150));
  s.window->addSubview(s.list);
  ++s.views;
  const double rowHeight = 56;
  int rows = 0;
  for (; s.views + 4 <= 200; ++rows) {
    auto row = std::make_shared<UIView>(Rect(0, rows * rowHeight, kWidth, rowHeight));
    row->setBackgroundColor(rows % 2 ? UIColor::whiteColor() : UIColor::systemFillColor());
    auto picture = std::make_shared<UIImageView>(tile((rows % 10) / 10.0, 40));
    picture->setFrame(Rect(8, 8, 40, 40));
    row->addSubview(picture);
    row->addSubview(label(Rect(56, 6, 300, 22), "Item " + std::to_string(rows + 1)));
    auto detail = label(Rect(56, 30, 300, 20), "In stock: " + std::to_string(rows * 3));
    row->addSubview(detail);
    s.details.push_back(detail);
    s.list->addSubview(row);
    s.views += 4;
  }
  s.list->setContentSize(Size{kWidth, rows * rowHeight});
  s.window->makeKeyAndVisible();
  s.window->layoutIfNeeded();
  return s;
}

struct Sample {
  double t;
  long rssKb, heapKb, writtenKb, anonKb, fileKb, threads;
};

// Mean of `f` per minute between app times a and b, from the samples nearest to them.
double perMinute(const std::vector<Sample>& samples, double a, double b, long Sample::*f) {
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  for (const Sample& s : samples) {
    if (!first && s.t >= a) first = &s;
    if (s.t <= b) last = &s;
  }
  if (!first || !last || last->t <= first->t) return -1;
  return static_cast<double>(last->*f - first->*f) / (last->t - first->t) * 60;
}

// The sample nearest to app time t.
const Sample* sampleAt(const std::vector<Sample>& samples, double t) {
  const Sample* best = nullptr;
  for (const Sample& s : samples)
    if (!best || std::abs(s.t - t) < std::abs(best->t - t)) best = &s;
  return best;
}

// One host run: the app used for `seconds` of app time, recorded or not. Prints one line of results;
// with `samplesPath`, also writes every sample (app time, VmRSS, live heap, bytes written) there.
int hostRun(bool record, double seconds, const std::string& samplesPath) {
  std::string container = makeTempDir("vt-bench-host");
  if (container.empty()) return 1;
  prepareHostProcess(container);
  const long rssBefore = statusKb("VmRSS");
  HostScreen screen = buildHostScreen();
  UIApplication::sharedApplication().becomeActive();
  if (record) {
    vistrel::Vistrel::setupAndStartRecordingWithKey(std::string("bench-host-key"));
    RunLoop::main().runUntil(
        [] { return vistrel::VistrelController::sharedInstance()->activeSession() != nullptr; }, 30);
  }
  const bool sessionActive = vistrel::VistrelController::sharedInstance()->activeSession() != nullptr;
  ScriptedUser user;
  const double start = Clock::shared().mediaTime();
  const auto realStart = std::chrono::steady_clock::now();
  std::vector<Sample> samples;
  double nextSample = 0;
  const double cpuStart = cpuSeconds();
  int cycle = 0;
  const Point listCenter = ScriptedUser::screenCenterOf(*screen.list);
  while (Clock::shared().mediaTime() - start < seconds) {
    // A browsing cycle of about ten seconds: scroll down, read, change a row, scroll back, tap.
    user.scroll(screen.list, Point{0, -400}, 0.5);
    user.wait(2);
    screen.details[static_cast<std::size_t>(cycle) % screen.details.size()]->setText("Updated " +
                                                                                     std::to_string(cycle));
    if (record)
      vistrel::Vistrel::trackCustomEventWithName(Value("item_viewed"), Dictionary{{"cycle", cycle}});
    user.wait(2);
    user.scroll(screen.list, Point{0, 400}, 0.5);
    user.wait(2);
    user.tap(listCenter);
    user.wait(3);
    ++cycle;
    const double t = Clock::shared().mediaTime() - start;
    if (t >= nextSample) {
      samples.push_back(Sample{t, statusKb("VmRSS"), liveHeapKb(), writtenKb(), statusKb("RssAnon"),
                               statusKb("RssFile"), statusKb("Threads")});
      nextSample = t + 10;
    }
  }
  const double cpuUsed = cpuSeconds() - cpuStart;
  const double appUsed = Clock::shared().mediaTime() - start;
  if (record) vistrel::Vistrel::stopRecording();
  user.wait(5);
  const double realSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();

  // Growth: least-squares slope of VmRSS over the second half of the run (after warming up).
  double slope = 0;
  {
    std::vector<Sample> late(samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
    double n = static_cast<double>(late.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : late) {
      const double x = s.t;
      const long y = s.rssKb;
      sx += x;
      sy += static_cast<double>(y);
      sxx += x * x;
      sxy += x * static_cast<double>(y);
    }
    if (n >= 2 && n * sxx - sx * sx > 0) slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60;  // kB/min
  }
  // Where the resident memory sits, arena by arena (stderr).
  if (std::getenv("VT_BENCH_MALLOC_STATS")) malloc_stats();
  long rssMid = samples.empty() ? -1 : samples[samples.size() / 2].rssKb;
  long rssEnd = samples.empty() ? -1 : samples.back().rssKb;
  long heapEnd = samples.empty() ? -1 : samples.back().heapKb;
  const Sample* at5 = sampleAt(samples, 300);
  const double quarter = appUsed / 4;
  std::printf(
      "RESULT anon_kb=%ld file_kb=%ld threads=%ld hwm_kb=%ld rss_before_kb=%ld rss_mid_kb=%ld rss_end_kb=%ld "
      "heap_end_kb=%ld rss_5min_kb=%ld heap_5min_kb=%ld slope_kb_per_min=%.1f cpu_s=%.3f "
      "written_kb_per_min_first=%.1f written_kb_per_min_last=%.1f "
      "app_s=%.1f real_s=%.1f session=%d cycles=%d views=%d\n",
      statusKb("RssAnon"), statusKb("RssFile"), statusKb("Threads"), statusKb("VmHWM"), rssBefore, rssMid,
      rssEnd, heapEnd, at5 ? at5->rssKb : -1, at5 ? at5->heapKb : -1, slope, cpuUsed,
      perMinute(samples, 0, quarter, &Sample::writtenKb),
      perMinute(samples, 3 * quarter, appUsed, &Sample::writtenKb), appUsed, realSeconds,
      sessionActive ? 1 : 0, cycle, screen.views);
  if (!samplesPath.empty()) {
    if (FILE* f = std::fopen(samplesPath.c_str(), "w")) {
      std::fprintf(f, "# app_s\trss_kb\theap_kb\twritten_kb\tanon_kb\tfile_kb\tthreads\n");
      for (const Sample& s : samples)
        std::fprintf(f, "%.1f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\n", s.t, s.rssKb, s.heapKb, s.writtenKb, s.anonKb,
                     s.fileKb, s.threads);
      std::fclose(f);
    }
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(container, ec);
  // Platform singletons keep worker threads; leave without their destructors.
  std::_Exit(0);
}

// --- the benchmarks' process ---

bool serverStarted = false;
std::string trackingContainer;

vistrel::testing::ReferenceServer& server() {
  static vistrel::testing::ReferenceServer instance = [] {
    ::setenv("VT_SERVER_BINARY", serverBinary().c_str(), 1);
    return vistrel::testing::ReferenceServer();
  }();
  static bool started = [] {
    if (!instance.start()) {
      std::fprintf(stderr, "Recording_bench: the server did not start: %s\n", instance.lastError().c_str());
      return false;
    }
    ::setenv("VISTREL_MANAGER_HOST_PRODUCTION", instance.hostPort().c_str(), 1);
    ::setenv("VISTREL_CA_BUNDLE", instance.caPath().c_str(), 1);
    serverStarted = true;
    return true;
  }();
  (void)started;
  return instance;
}

double appSeconds() {
  const char* env = std::getenv("VT_BENCH_APP_SECONDS");
  double s = env ? std::atof(env) : 0;
  return s > 0 ? s : 600;
}

// Runs this binary as a host and reads its result line into name -> value.
std::map<std::string, double> runHost(bool record, std::string* error, double seconds = appSeconds(),
                                      const std::string& samplesPath = "") {
  std::map<std::string, double> out;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    *error = "pipe failed";
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string self = selfPath(), mode = record ? "--vt-host-run=record" : "--vt-host-run=plain";
  std::string secs = "--vt-seconds=" + std::to_string(seconds);
  std::string samples = "--vt-samples=" + samplesPath;
  // VT_BENCH_HOST_PREFIX runs the host under a tool, e.g. "heaptrack -o /tmp/host" or "perf record -g".
  std::vector<std::string> words;
  if (const char* prefix = std::getenv("VT_BENCH_HOST_PREFIX")) {
    std::istringstream in(prefix);
    for (std::string w; in >> w;) words.push_back(w);
  }
  for (std::string* a : {&self, &mode, &secs, &samples}) words.push_back(*a);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    *error = "spawn failed";
    return out;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto at = text.find("RESULT ");
  if (at == std::string::npos) {
    *error = "host run gave no result (status " + std::to_string(status) + ")";
    return out;
  }
  std::istringstream fields(text.substr(at + 7, text.find('\n', at) - at - 7));
  for (std::string f; fields >> f;)
    if (auto eq = f.find('='); eq != std::string::npos) out[f.substr(0, eq)] = std::atof(f.c_str() + eq + 1);
  return out;
}

// Recordings the server has stored, over every session.
double storedRecordings() {
  double n = 0;
  for (const auto& sid : server().sessionIds()) n += static_cast<double>(server().recordingIds(sid).size());
  return n;
}

// Peak and growth of resident memory: the host alone, then recorded; the difference of the peaks is
// what recording adds.
void BM_RecordingMemory(benchmark::State& state) {
  if (!server().running()) {
    state.SkipWithError("reference server not running");
    return;
  }
  std::map<std::string, double> plain, recorded;
  const double storedBefore = storedRecordings();
  for (auto _ : state) {
    std::string error;
    plain = runHost(false, &error);
    if (plain.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    recorded = runHost(true, &error);
    if (recorded.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["app_s"] = recorded["app_s"];
  state.counters["views"] = recorded["views"];
  state.counters["session"] = recorded["session"];
  // Recordings (segments) of the recorded run that reached the server's disk.
  state.counters["stored_recordings"] = storedRecordings() - storedBefore;
  state.counters["plain_peak_MB"] = plain["hwm_kb"] / 1024;
  state.counters["rec_peak_MB"] = recorded["hwm_kb"] / 1024;
  state.counters["added_peak_MB"] = (recorded["hwm_kb"] - plain["hwm_kb"]) / 1024;
  state.counters["plain_rss_end_MB"] = plain["rss_end_kb"] / 1024;
  state.counters["rec_rss_mid_MB"] = recorded["rss_mid_kb"] / 1024;
  state.counters["rec_rss_end_MB"] = recorded["rss_end_kb"] / 1024;
  // Slope of resident memory over the second half of the run; near zero when nothing keeps growing.
  state.counters["plain_growth_KB_min"] = plain["slope_kb_per_min"];
  state.counters["rec_growth_KB_min"] = recorded["slope_kb_per_min"];
  state.counters["rec_real_s"] = recorded["real_s"];
  // Where the resident memory at the end is: heap and stacks, or mapped files (mostly library code).
  state.counters["added_anon_MB"] = (recorded["anon_kb"] - plain["anon_kb"]) / 1024;
  state.counters["added_file_MB"] = (recorded["file_kb"] - plain["file_kb"]) / 1024;
  state.counters["added_threads"] = recorded["threads"] - plain["threads"];
  // CPU of the whole process per minute of app time, the scripted use included.
  const double plainMin = plain["app_s"] / 60, recMin = recorded["app_s"] / 60;
  state.counters["plain_cpu_s_per_min"] = plainMin > 0 ? plain["cpu_s"] / plainMin : 0;
  state.counters["rec_cpu_s_per_min"] = recMin > 0 ? recorded["cpu_s"] / recMin : 0;
  state.counters["added_cpu_s_per_min"] =
      state.counters["rec_cpu_s_per_min"] - state.counters["plain_cpu_s_per_min"];
}
BENCHMARK(BM_RecordingMemory)->Iterations(1)->Unit(benchmark::kSecond);

// One long recorded session (VT_BENCH_LONG_SECONDS of app time, 3600 by default): resident memory and
// live heap at 5 minutes and at the end, and what the process writes per minute early and late. The
// samples go to VT_BENCH_OUT_DIR/long_session_samples.tsv when that is set.
void BM_LongSessionMemory(benchmark::State& state) {
  if (!server().running()) {
    state.SkipWithError("reference server not running");
    return;
  }
  const char* env = std::getenv("VT_BENCH_LONG_SECONDS");
  const double seconds = env && std::atof(env) > 0 ? std::atof(env) : 3600;
  std::string samples;
  if (const char* dir = std::getenv("VT_BENCH_OUT_DIR"); dir && *dir)
    samples = std::string(dir) + "/long_session_samples.tsv";
  std::map<std::string, double> recorded;
  for (auto _ : state) {
    std::string error;
    recorded = runHost(true, &error, seconds, samples);
    if (recorded.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["app_min"] = recorded["app_s"] / 60;
  state.counters["session"] = recorded["session"];
  state.counters["rss_5min_MB"] = recorded["rss_5min_kb"] / 1024;
  state.counters["rss_end_MB"] = recorded["rss_end_kb"] / 1024;
  state.counters["heap_5min_MB"] = recorded["heap_5min_kb"] / 1024;
  state.counters["heap_end_MB"] = recorded["heap_end_kb"] / 1024;
  state.counters["peak_MB"] = recorded["hwm_kb"] / 1024;
  state.counters["written_kb_per_min_first"] = recorded["written_kb_per_min_first"];
  state.counters["written_kb_per_min_last"] = recorded["written_kb_per_min_last"];
  state.counters["cpu_s_per_min"] = recorded["app_s"] > 0 ? recorded["cpu_s"] / (recorded["app_s"] / 60) : 0;
  state.counters["rec_real_s"] = recorded["real_s"];
}
BENCHMARK(BM_LongSessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

// A recording session in this process, for the tracking benchmarks.
bool activeSessionHere() {
  static bool ready = [] {
    if (!server().running()) return false;
    trackingContainer = makeTempDir("vt-bench-track");
    prepareHostProcess(trackingContainer);
    static HostScreen screen = buildHostScreen();
    UIApplication::sharedApplication().becomeActive();
    vistrel::Vistrel::setupAndStartRecordingWithKey(std::string("bench-track-key"));
    auto controller = vistrel::VistrelController::sharedInstance();
    RunLoop::main().runUntil([&] { return controller->activeSession() != nullptr; }, 30);
    RunLoop::main().runFor(1);
    return controller->activeSession() != nullptr;
  }();
  return ready;
}

// Every 2000 events the app goes on for 20 seconds (untimed): 100 events a second, a busy host.
// Analytics are flushed every 5 s of app time and segments rotate and upload what they hold, as in a
// host. At 4000 a second a segment (several minutes long) held over a million events, and archiving
// and uploading it took gigabytes. Fewer events per break cost real time (snapshots, uploads).
constexpr std::int64_t kCallsBetweenBreaks = 2000;
constexpr double kBreakSeconds = 20;

void BM_TrackCustomEvent(benchmark::State& state) {
  if (!activeSessionHere()) {
    state.SkipWithError("no active session");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    vistrel::Vistrel::trackCustomEventWithName(Value("bench_event"), Dictionary{{"n", i}});
    if (++i % kCallsBetweenBreaks == 0) {
      state.PauseTiming();
      RunLoop::main().runFor(kBreakSeconds);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TrackCustomEvent)->Unit(benchmark::kNanosecond);

// A touch position as the gesture trackers make it: new event, coordinates, tracked on the event base.
void BM_TrackTouchEvent(benchmark::State& state) {
  if (!activeSessionHere()) {
    state.SkipWithError("no active session");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    auto e = std::make_shared<vistrel::VTModelTouchEvent>();
    e->x = 100 + i % 50;
    e->y = 200 + i % 70;
    e->identifier = "1";
    e->trackEvent();
    if (++i % kCallsBetweenBreaks == 0) {
      state.PauseTiming();
      RunLoop::main().runFor(kBreakSeconds);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TrackTouchEvent)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--vt-host-run=", 14) == 0) {
    double seconds = 180;
    std::string samples;
    for (int i = 2; i < argc; ++i) {
      if (std::strncmp(argv[i], "--vt-seconds=", 13) == 0) seconds = std::atof(argv[i] + 13);
      if (std::strncmp(argv[i], "--vt-samples=", 13) == 0) samples = argv[i] + 13;
    }
    return hostRun(std::strcmp(argv[1] + 14, "record") == 0, seconds, samples);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  // The exit below skips destructors: stop the server and remove the temporary directories here.
  std::error_code ec;
  if (serverStarted) {
    server().stop();
    if (!std::getenv("VT_KEEP_SERVER_DATA")) fs::remove_all(server().dataDir().parent_path(), ec);
  }
  if (!trackingContainer.empty()) fs::remove_all(trackingContainer, ec);
  std::_Exit(0);
}
