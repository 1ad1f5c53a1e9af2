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
  // Prints the summary; false when the server holds no session with a segment.
  bool print();

 private:
  // Frames and length of a stored video, by ffprobe; -1 when unknown.
  struct VideoFacts {
    long frames = -1;
    double seconds = -1;
  };
  VideoFacts probeVideo(const std::string& sid, const std::string& rid) const;

  DemoApp& app_;
  std::string dataDir_;
  std::string sessionUrl_, visitorUrl_;
};

}  // namespace demo
