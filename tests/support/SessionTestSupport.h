/*
 * Puts sessions, the API client and recording segments in a world that a test scripts. SessionTest
 * installs a TestEnvironment, a ScriptedApiManager and a RecordingSink as the shared instances; a
 * test sets their fields or a script, acts, calls settle() to run the queued work, and reads what
 * was recorded. ScriptedApiManager overrides only the transport step, so the rest of VTApiManager
 * runs as it is. Its answers arrive on a global queue, so its state sits behind a mutex. The
 * fixture turns video writing off; a test that wants it installs FakeVideoWriter::factory() and
 * steers the writers through the Shared object it passes in.
 */
#pragma once

// Test doubles and fixture shared by the session, API-client and event-model tests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "src/core/VTModelEventSink.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSessionEnvironment.h"

namespace vistrel::testing {

// An event of a named catalogue class that goes to the recording list when tracked.
class TaggedEvent : public VTModelEvent {
 public:
  TaggedEvent(std::string name, VTEventType type) : name_(std::move(name)), type_(type) {}
  std::string className() const override { return name_; }
  // Only the name is matched: an event made as "VTModelKeyboardEvent" answers to that name, yet
  // its C++ type is still TaggedEvent, so a cast to another event class fails.
  bool isKindOfClassNamed(std::string_view n) const override {
    return n == name_ || VTModelEvent::isKindOfClassNamed(n);
  }
  VTEventType eventType() const override { return type_; }
  void trackEvent() override { trackRecordingEvent(); }
  phone::Dictionary eventRecordingDictionary() override {
    phone::Dictionary d = VTModelEvent::eventRecordingDictionary();
    if (frame)
      d.set("frame", phone::Array{frame->origin.x, frame->origin.y, frame->size.width, frame->size.height});
    return d;
  }
  // Written to the dictionary only when set, as x, y, width, height. makeKeyboardEvent fills it.
  std::optional<phone::Rect> frame;

 private:
  std::string name_;
  VTEventType type_;
};

// The outside world of sessions, set field by field.
class TestEnvironment : public VTSessionEnvironment {
 public:
  bool online = true;
  bool cellular = false;
  std::optional<std::string> key = std::string("test-key");
  bool analyticsOnly = false;
  std::uint64_t renderingMethod = 1;
  bool keyboardShown = false;
  phone::Rect keyboardFrame;
  std::int64_t orientation = 1;
  std::optional<phone::Size> windowSize = phone::Size{375, 812};
  phone::Size deviceSize{375, 812};
  std::optional<std::string> userAgent = std::string("TestAgent/1.0");
  double freeDisk = 2e9;
  std::optional<std::string> sessionURL;
  std::optional<std::string> visitorURL;
  // Tells a call that passed no URL from no call at all, since visitorURL is empty in both cases.
  int visitorURLCalls = 0;
  int userResets = 0;

  bool isInternetConnectionAvailable() override { return online; }
  bool availableInternetConnectionIsCellular() override { return cellular; }
  std::optional<std::string> apiKey() override { return key; }
  bool isAnalyticsOnlyMode() override { return analyticsOnly; }
  std::uint64_t effectiveSnapshotRenderingMethod() override { return renderingMethod; }
  bool isKeyboardShown() override { return keyboardShown; }
  phone::Rect currentKeyboardFrame() override { return keyboardFrame; }
  std::int64_t statusBarOrientation() override { return orientation; }
  std::optional<phone::Size> mainWindowOrientedSize() override { return windowSize; }
  phone::Size deviceSizeNormalized() override { return deviceSize; }
  std::optional<std::string> customUserAgent() override { return userAgent; }
  std::string devicePlatform() override { return "TestPhone"; }
  std::string deviceOsName() override { return "TestOS"; }
  std::string deviceOsVersion() override { return "17.1"; }
  std::string deviceType() override { return "TestPhone15,2"; }
  phone::Value internalPropertiesDictionary() override {
    return phone::Dictionary{{"sdk_version", "1.7.10"}};
  }
  double freeDiskspace() override { return freeDisk; }
  // Not a real ISO 8601 text but one that is easy to predict: the fixture's start time gives
  // "T1700000000.000000".
  std::string timeStringISO8601FromDate(phone::Date d) override {
    return "T" + std::to_string(d.secondsSince1970);
  }
  void resetUserIdentity() override { ++userResets; }
  // The second number is dropped, so the event shows when it was made but not which orientation it
  // was made for.
  VTModelEventRef makeOrientationEvent(std::int64_t t, std::int64_t, phone::Date date) override {
    auto e = std::make_shared<TaggedEvent>("VTModelOrientationEvent", VTEventTypeOrientation);
    e->setTimestamp(t);
    e->setCreationDate(date);
    return e;
  }
  VTModelEventRef makeKeyboardEvent(std::int64_t t, phone::Date date, const std::string&,
                                    phone::Rect f) override {
    auto e = std::make_shared<TaggedEvent>("VTModelKeyboardEvent", VTEventTypeKeyboard);
    e->setTimestamp(t);
    e->setCreationDate(date);
    e->frame = f;
    return e;
  }
  void setDashboardSessionURL(const std::string& url) override { sessionURL = url; }
  void setDashboardVisitorURL(const std::optional<std::string>& url) override {
    visitorURL = url;
    ++visitorURLCalls;
  }
};

// An API client whose transport is a script: every request is recorded and answered by `answer`.
class ScriptedApiManager : public VTApiManager {
 public:
  // The three parts go to the transport handler unchanged, so a script can also combine them in
  // ways the helpers below do not.
  struct Answer {
    std::optional<phone::Data> body;
    phone::Value error;
    std::int64_t status = 200;
  };
  using Script = std::function<Answer(const VTApiRequest& request, bool upload)>;

  static Answer json(const std::string& text) { return Answer{phone::Data(text.begin(), text.end()), {}}; }
  static Answer failure(const std::string& message = "transport failure") {
    // No HTTP response came, so there is no body, the status is 0 and only the error is set.
    return Answer{std::nullopt, message, 0};
  }
  // The request got through and the server answered with this code, so the error stays null; this
  // is how a test tells a 500 from a lost connection.
  static Answer status(std::int64_t code, const std::string& text) {
    return Answer{phone::Data(text.begin(), text.end()), {}, code};
  }

  // Returns a copy made under the lock, so a test can walk through it while other threads add
  // requests.
  std::vector<VTApiRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<VTApiRequest> requestsTo(const std::string& fragment) {
    std::vector<VTApiRequest> out;
    // Filters a copy, so the lock is not held here. The fragment may stand anywhere in the URL,
    // and the order of the requests is kept.
    for (auto& r : requests())
      if (r.url.find(fragment) != std::string::npos) out.push_back(r);
    return out;
  }
  void setScript(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
  }

  void performRequest(const VTApiRequest& request, bool upload, TransportHandler handler) override {
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // Copied so that it runs after the lock is released. A script may then call requests() or
      // setScript() itself; under the lock, that would deadlock on this non-recursive mutex.
      script = script_;
    }
    // The script runs on the caller's thread, before performRequest returns; only the handler is
    // deferred.
    Answer a = script ? script(request, upload) : defaultAnswer(request);
    // Answer from another thread, as a real transport would.
    phone::DispatchQueue::global().async([handler, a] { handler(a.body, a.status, a.error); });
  }

  // The reference answers of a server that accepts everything.
  static Answer defaultAnswer(const VTApiRequest& request) {
    if (request.url.find("rec/check/mobile") != std::string::npos)
      return json(
          R"({"ok":true,"vid":"V1","options":{"mobileFramerate":2,"mobileBitrate":90000},)"
          R"("recording":{"ok":true,"writerHost":"rec.test"},"analytics":{"ok":true,"writerHost":"an.test"}})");
    // Each init gets the same ids, R1 and S1, so a test that must tell two recordings apart sets
    // its own script.
    if (request.url.find("rec/init/mobile") != std::string::npos)
      return json(R"({"ok":true,"rid":"R1","sid":"S1","playUrl":"https://dash.test/play/S1"})");
    return json(R"({"ok":true})");
  }

 private:
  std::mutex mutex_;
  std::vector<VTApiRequest> requests_;
  Script script_;
};

// An event-model sink that counts what is tracked.
class RecordingSink : public VTModelEventSink {
 public:
  std::int64_t now = 0;
  bool active = true;
  std::uint64_t mask = ~0ull;
  phone::Value global = phone::Dictionary();
  std::vector<VTModelEventRef> recorded, analytics;
  bool hasActiveSession() override { return active; }
  std::int64_t currentSessionTimeMiliseconds() override { return now; }
  // A type passes when it shares a bit with the mask: with mask 6, type 4 is tracked and type 1 is
  // not. The default mask has all bits set.
  bool shouldTrackEventType(VTEventType type) override { return (mask & type) != 0; }
  void trackEvent(const VTModelEventRef& e) override { recorded.push_back(e); }
  void trackAnalyticsEvent(const VTModelEventRef& e) override { analytics.push_back(e); }
  phone::Value globalEventProperties() override { return global; }
};

// Virtual clock, a private container, the doubles above; everything reset afterwards.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    phone::Clock::useVirtual(phone::Date{1.7e9});
    root_ = std::filesystem::temp_directory_path() /
            ("vt-session-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // Process ids are reused, so a run that ended before its TearDown may have left a directory of
    // this name with old files in it.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    phone::FileManager::defaultManager().setContainerRoot(root_.string());
    phone::UserDefaults::resetStandard();
    env = std::make_shared<TestEnvironment>();
    VTSessionEnvironment::setShared(env);
    api = std::make_shared<ScriptedApiManager>();
    VTApiManager::setSharedInstance(api);
    sink = std::make_shared<RecordingSink>();
    VTModelEventSink::setShared(sink);
    // Drops a cache manager that an earlier test may have left, which could still hold state from
    // that test's container.
    VTCacheManager::setSharedInstance(nullptr);
    // Segments record no video unless a test puts a writer in.
    savedWriterFactory_ = VTRecordingSegment::videoWriterFactory();
    VTRecordingSegment::setVideoWriterFactory(nullptr);
  }

  void TearDown() override {
    // Comes first because queued blocks may still use the shared doubles and the container, which
    // the lines below take away.
    settle();
    VTCacheManager::setSharedInstance(nullptr);
    VTApiManager::setSharedInstance(nullptr);
    VTSessionEnvironment::setShared(nullptr);
    VTModelEventSink::setShared(nullptr);
    // The factory is global to the process; without this, later tests in the same binary would
    // record no video either.
    VTRecordingSegment::setVideoWriterFactory(savedWriterFactory_);
    phone::UserDefaults::resetStandard();
    std::filesystem::remove_all(root_);
  }

  // Lets every queue and the main loop run until nothing is left.
  static void settle() {
    // Time stands still meanwhile: only what is already due runs. Uploads hop between the main queue and
    // several worker queues, so a few rounds are needed; slow (sanitizer) builds need more of them.
    for (int i = 0; i < 10; ++i) phone::DispatchQueue::drainAll();
  }

  static void writeBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Missing bytes and malformed JSON both give a null value, so a test that must tell them apart
  // checks the bytes first.
  static phone::Value parseJson(const std::optional<phone::Data>& bytes) {
    if (!bytes) return {};
    return phone::Json::parse(*bytes).value_or(phone::Value());
  }

  static int& counter() {
    static int c = 0;
    return c;
  }

  std::filesystem::path root_;
  VTRecordingSegment::VideoWriterFactory savedWriterFactory_;
  std::shared_ptr<TestEnvironment> env;
  std::shared_ptr<ScriptedApiManager> api;
  std::shared_ptr<RecordingSink> sink;
};

}  // namespace vistrel::testing

namespace vistrel::testing {

// A real one-second H.264 MP4 (4 frames, 64x64), made once with the ffmpeg command line: cached
// segments must hold a video that plays.
inline const std::string& tinyMp4() {
  // Runs once per process, on first use, and later calls return the same bytes. If ffmpeg is
  // missing or fails, the empty string is kept as well and there is no second try.
  static const std::string bytes = [] {
    // The process id keeps test binaries that run at the same time from overwriting each other's
    // file.
    std::string path =
        std::filesystem::temp_directory_path() / ("vt-tiny-" + std::to_string(::getpid()) + ".mp4");
    std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=64x64:d=1:r=4 -c:v libx264 -pix_fmt yuv420p '" +
        path + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return data;
  }();
  return bytes;
}

// Stands in for the segment video writer: counts frames and, on finish, puts a small file at the
// segment's video path (or fails, when told to).
class FakeVideoWriter : public VTSegmentVideoWriter {
 public:
  // Held by the test and by each writer the factory makes, so `frames` is the total over all their
  // segments, and failFinish can still be changed after a writer exists.
  struct Shared {
    std::mutex mutex;
    int frames = 0;
    bool failFinish = false;
    // Creating a Shared therefore runs ffmpeg the first time, even in a test that replaces the
    // bytes afterwards.
    std::string bytes = tinyMp4();
  };
  // shared_from_this() throws unless a shared_ptr already owns the segment, so the factory must
  // not be called from the segment's constructor.
  FakeVideoWriter(VTRecordingSegment& segment, std::shared_ptr<Shared> shared)
      : segment_(std::static_pointer_cast<VTRecordingSegment>(segment.shared_from_this())),
        shared_(std::move(shared)) {}
  // The factory runs inside the segment's creation, before any shared_ptr of it escapes: keep a weak one.
  static VTRecordingSegment::VideoWriterFactory factory(std::shared_ptr<Shared> shared) {
    return
        [shared](VTRecordingSegment& segment) { return std::make_shared<FakeVideoWriter>(segment, shared); };
  }
  void addSnapshot(const std::shared_ptr<VTSnapshot>&, phone::MediaTime) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->frames;
  }
  void finishWritingVideoWithEndTimestamp(phone::Date, std::function<void(bool)> completion) override {
    auto segment = segment_.lock();
    bool fail;
    std::string bytes;
    {
      // Copies the settings under the lock, so the file is written and the segment is called
      // without holding it.
      std::lock_guard lock(shared_->mutex);
      fail = shared_->failFinish;
      bytes = shared_->bytes;
    }
    if (segment && !fail) {
      // The file is complete before the callback is queued, so a callback that opens the video
      // finds all of it.
      std::string path = segment->videoRecordingPath();
      std::ofstream(path, std::ios::binary) << bytes;
      auto start = segment->startDate().value_or(phone::Date{});
      // In milliseconds of the shared clock: a segment started 2.5 virtual seconds ago gets 2500,
      // however long the test really took.
      segment->setVideoDuration(phone::Clock::shared().now().timeIntervalSince(start) * 1000);
    }
    // The callback waits on the main queue and does not run inside this call, so a test must call
    // settle() before it checks the result.
    phone::DispatchQueue::main().async([completion, fail] {
      if (completion) completion(!fail);
    });
  }
  phone::Value videoStatsDictionary() override { return phone::Dictionary{{"duration", 1}}; }

 private:
  // Weak, so a writer never keeps its segment alive; a strong pointer would form a cycle with a
  // segment that owns its writer.
  std::weak_ptr<VTRecordingSegment> segment_;
  std::shared_ptr<Shared> shared_;
};

// An opaque snapshot handle: sessions only pass snapshots on.
inline std::shared_ptr<VTSnapshot> opaqueSnapshot() {
  // The returned pointer shares ownership of this int and carries its address under another type.
  // It may be stored, passed on and compared, but never dereferenced, because no VTSnapshot lives
  // there. Two handles alive at the same time have different addresses.
  auto holder = std::make_shared<int>(0);
  return std::shared_ptr<VTSnapshot>(holder, reinterpret_cast<VTSnapshot*>(holder.get()));
}

}  // namespace vistrel::testing
