#pragma once

#include <string>

#include "DemoApp.h"

namespace demo {

// Ends the visit (the app goes to the background, so the last session is sent), waits for the uploads to
// settle, and prints what the server holds.
class DemoSummary {
 public:
  DemoSummary(DemoApp& app, std::string serverDataDir) : app_(app), dataDir_(std::move(serverDataDir)) {}
  void finish();
  // What the server held before this run, and the app's container: a run counts only what it added,
  // and a segment still waiting in the container's cache is a failure.
  void setBaseline(long storedSegmentsBefore, std::string container) {
    storedBefore_ = storedSegmentsBefore;
    container_ = std::move(container);
  }
  // Prints the summary and, on standard error, every failure of the recording; false when there was one
  // (nothing new stored, videos without frames, segments left unsent).
  bool print();

 private:
  // Frames and length of a stored video, by ffprobe; -1 when unknown.
  struct VideoFacts {
    long frames = -1;
    double seconds = -1;
  };
  VideoFacts probeVideo(const std::string& sid, const std::string& rid) const;
  long unsentCachedSessions() const;

  DemoApp& app_;
  std::string dataDir_;
  std::string sessionUrl_, visitorUrl_;
  long storedBefore_ = 0;
  std::string container_;
};

}  // namespace demo
