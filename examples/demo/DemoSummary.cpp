/*
 * Closes the demo run and judges it. finish() sends the app to the background and polls the
 * server's segment count until it stops moving; print() then walks sessions, their recordings and
 * their videos, adds up totals and turns shortfalls into failures. The baseline must be set before
 * print() for the count of new segments to mean anything, and finish() must run first because it
 * stores the dashboard links that print() shows. A run without the SDK takes a short path through
 * both.
 */
#include "DemoSummary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Iso8601.h"
#include "platform/uikit/ScriptedUser.h"
#include "vistrel/Vistrel.h"

namespace demo {

void DemoSummary::finish() {
  if (!app_.recorded()) {
    // The same ending as a recorded run, without uploads to wait for.
    phone::ScriptedUser user;
    user.goToBackground();
    user.wait(6);
    app_.progress("done (no SDK)");
    return;
  }
  sessionUrl_ = vistrel::Vistrel::getDashboardSessionURL().value_or("");
  visitorUrl_ = vistrel::Vistrel::getDashboardVisitorURL().value_or("");
  phone::ScriptedUser user;
  user.goToBackground();
  // Uploads settle when the count stays the same for a few polls (or after two minutes of app time).
  // A server that answers slowly or not at all must not keep the demo for 60 polls of 30 s each: the
  // polls share one real-time budget.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Neither a count nor the -1 of a failed poll can equal -2, so the first poll never counts as a
  // repeat.
  long last = -2;
  int stable = 0;
  for (int i = 0; i < 60 && stable < 3 && std::chrono::steady_clock::now() < giveUp; ++i) {
    user.wait(2);
    long now = app_.server().storedSegments();
    // Three repeats in a row are needed, so four equal polls: counts 5, 8, 8, 8, 8 give stable 0,
    // 0, 1, 2, 3. A poll that fails resets the run to 0, so a silent server never looks settled.
    stable = (now == last && now >= 0) ? stable + 1 : 0;
    last = now;
  }
  app_.progress(stable >= 3 ? "uploads settled" : "uploads did not settle");
}

DemoSummary::VideoFacts DemoSummary::probeVideo(const std::string& sid, const std::string& rid) const {
  // Both facts start at -1 and stay so on each early return, when the pipe does not open, or when
  // ffprobe prints no number for them.
  VideoFacts facts;
  if (dataDir_.empty()) return facts;
  std::filesystem::path video = std::filesystem::path(dataDir_) / "sessions" / sid / rid / "video.mp4";
  if (!std::filesystem::exists(video)) return facts;
  // The ids come from the server's own listing (32 hex digits), so the path is safe to quote.
  std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames:format=duration -of default=nw=1 '" +
      video.string() + "' 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
      // The output is one key=value pair per line, and a line that does not match a format leaves
      // its field untouched, so the order of the two lines does not matter.
      std::sscanf(line, "nb_read_frames=%ld", &facts.frames);
      std::sscanf(line, "duration=%lf", &facts.seconds);
    }
    ::pclose(p);
  }
  return facts;
}

bool DemoSummary::print() {
  if (!app_.recorded()) {
    std::printf("\nSummary: the app ran without the SDK; nothing was recorded.\n");
    return true;
  }
  const DemoServerClient& server = app_.server();
  auto list = server.getJson("/api/sessions");
  long sessions = 0, appSessions = 0, segments = 0, frames = 0, emptyVideos = 0;
  const bool countingFrames = !dataDir_.empty();
  double bytes = 0, seconds = 0, recordedSeconds = 0, fileSeconds = 0;
  long offByMoreThanAFrame = 0;
  std::map<std::string, long> events, analytics;
  if (list) {
    for (const auto& s : (*list)["sessions"].array()) {
      const std::string& sid = s["sid"].string();
      auto detail = server.getJson("/api/sessions/" + sid);
      // A session whose detail cannot be fetched is left out of every total, the session count
      // included.
      if (!detail) continue;
      ++sessions;
      for (const auto& b : (*detail)["analytics"].array())
        for (const auto& e : b["batch"].array())
          if (const std::string* type = e["type"].stringIf()) ++analytics[*type];
      for (const auto& r : (*detail)["recordingList"].array()) {
        ++segments;
        // Each recording session of the app starts its segments at index 0.
        if (r["index"].integerValue() == 0) ++appSessions;
        bytes += r["videoBytes"].doubleValue();
        // The server gives milliseconds: 12500 becomes 12.5 s. This value goes into the total
        // before ffprobe's length may replace it below, so the seconds and the bit rate rest on
        // the server's figures.
        double length = r["duration"].doubleValue() / 1000.0;
        seconds += length;
        if (countingFrames) {
          VideoFacts facts = probeVideo(sid, r["rid"].string());
          // ffprobe reads no frame count from a video without frames.
          long f = std::max(0L, facts.frames);
          frames += f;
          if (f == 0) ++emptyVideos;
          // The length measured in the file wins over the reported one for the comparison below;
          // without a measurement the reported one stays.
          if (facts.seconds >= 0) length = facts.seconds;
          fileSeconds += std::max(0.0, facts.seconds);
        }
        // The segment's time from its start to its end, against what its video plays.
        const phone::Value& record = r["documents"]["record_data"];
        auto start = phone::Iso8601::parse(record["timeStart"].string());
        auto close = phone::Iso8601::parse(record["timeClose"].string());
        double rate = r["documents"]["event_data"]["video_stats"]["target_framerate"].doubleValue();
        if (start && close) {
          double recorded = close->timeIntervalSince(*start);
          recordedSeconds += recorded;
          // The tolerance is one frame at the target rate: at 4 frames per second 0.25 s, so 10.0
          // s recorded against 9.8 s played passes and 9.7 s does not. A rate below 1 counts as 1,
          // which avoids dividing by zero and caps the tolerance at one second.
          if (std::fabs(recorded - length) > 1.0 / (rate >= 1 ? rate : 1)) ++offByMoreThanAFrame;
        }
        // Each array in the event document is taken as one kind of event under its key, and its
        // length is added to that kind; other values are skipped.
        if (const phone::Dictionary* doc = r["documents"]["event_data"].dictionaryIf())
          for (const auto& [key, value] : *doc)
            if (value.isArray() && key.isString()) events[key.string()] += static_cast<long>(value.count());
      }
    }
  }
  std::printf("\n=== Demo summary ===\n");
  std::printf("sessions          %ld (recorded in %ld app sessions)\n", sessions, appSessions);
  std::printf("segments          %ld\n", segments);
  if (!countingFrames)
    std::printf("frames            (pass --data-dir to count them)\n");
  else if (emptyVideos)
    std::printf("frames            %ld (%ld segment videos without frames)\n", frames, emptyVideos);
  else
    std::printf("frames            %ld\n", frames);
  std::printf("video bytes       %.0f\n", bytes);
  std::printf("video seconds     %.1f\n", seconds);
  if (countingFrames) std::printf("video file time   %.1f s\n", fileSeconds);
  if (offByMoreThanAFrame)
    std::printf("recorded time     %.1f s (%ld segment videos off by more than a frame)\n", recordedSeconds,
                offByMoreThanAFrame);
  else
    std::printf("recorded time     %.1f s (every segment video within a frame of it)\n", recordedSeconds);
  // Bytes times 8 over seconds gives bits per second: 1,000,000 bytes in 40 s print as 200.0
  // kbit/s. Without any recorded time it prints 0 instead of dividing by zero.
  std::printf("video bit rate    %.1f kbit/s\n", seconds > 0 ? bytes * 8 / seconds / 1000 : 0.0);
  std::printf("recorded events by kind:\n");
  if (events.empty()) std::printf("  (none)\n");
  for (const auto& [kind, n] : events) std::printf("  %-24s %ld\n", kind.c_str(), n);
  std::printf("analytics events by type:\n");
  if (analytics.empty()) std::printf("  (none)\n");
  for (const auto& [type, n] : analytics) std::printf("  %-24s %ld\n", type.c_str(), n);
  // The links answer while the server runs, after a login.
  std::printf("dashboard         %s\n", server.url("/dashboard").c_str());
  if (!sessionUrl_.empty()) std::printf("first session     %s\n", sessionUrl_.c_str());
  // Asked again here because the current session may differ from the one finish() stored; the link
  // is printed only if it does.
  auto last = vistrel::Vistrel::getDashboardSessionURL();
  if (last && *last != sessionUrl_) std::printf("last session      %s\n", last->c_str());
  if (!visitorUrl_.empty()) std::printf("visitor           %s\n", visitorUrl_.c_str());
  std::printf("log in            with the \"dashboard login:\" link the server prints at each start\n");

  std::vector<std::string> failures;
  // A negative baseline is raised to 0. With 12 segments before and 20 now, 8 were added; if the
  // server does not answer now, -1 - 12 = -13 falls under the failure test below as well.
  long added = server.storedSegments() - std::max(0L, storedBefore_);
  if (sessions == 0 || segments == 0 || added <= 0)
    failures.push_back("this run stored no segment on the server");
  if (emptyVideos) failures.push_back(std::to_string(emptyVideos) + " stored segment videos have no frames");
  long unsent = unsentCachedSessions();
  if (unsent > 0)
    failures.push_back(std::to_string(unsent) + " recorded sessions are still waiting in the app's cache");
  for (const auto& f : failures) std::fprintf(stderr, "vistrel-demo: FAILED: %s\n", f.c_str());
  return failures.empty();
}

long DemoSummary::unsentCachedSessions() const {
  if (container_.empty()) return 0;
  // The SDK's session cache in the app's container (one directory per unsent session).
  std::filesystem::path dir =
      std::filesystem::path(container_) / "Library" / "Application Support" / "com.Vistrel.Vistrel" / "s";
  // With the error code the iterator does not throw: a cache directory that does not exist ends
  // the loop before its first pass and counts as 0 unsent sessions.
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) ++n;
  return n;
}

}  // namespace demo
