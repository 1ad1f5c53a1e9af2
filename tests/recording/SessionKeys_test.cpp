// A session's data belongs to the API key it was started with, also when the host sets up another key
// (or none) while it records.

#include <set>

#include "RecordingTestSupport.h"

namespace vistrel {
namespace {

using testing::RecordingTest;

TEST_F(RecordingTest, ASessionKeepsTheKeyItStartedWith) {
  const phone::Dictionary options{{VTSetupOptionFramerateKey, 4}};
  Vistrel::setupAndStartRecordingWithKey(std::string("appA-key-1111"), options);
  use(2);
  Vistrel::trackCustomEventWithName(phone::Value("by-a"), phone::Dictionary());
  use(2);
  Vistrel::setupAndStartRecordingWithKey(std::string("appB-key-2222"), options);
  use(2);
  Vistrel::trackCustomEventWithName(phone::Value("by-b"), phone::Dictionary());
  use(2);
  // A setup without a key ends the recording of B's session under B's key.
  Vistrel::setupWithKey(std::nullopt);
  use(1);
  settle();

  auto sessions = storedSessions();
  ASSERT_EQ(sessions.size(), 2u) << server->log();
  std::set<std::string> keys;
  const std::string log = server->log();
  for (const auto& [sid, segments] : sessions) {
    ASSERT_FALSE(segments.empty());
    const std::string key = segments.front().keyMask;
    keys.insert(key);
    std::set<std::string> names;
    for (const auto& s : segments) {
      EXPECT_EQ(s.keyMask, key) << "segment " << s.index << " of " << sid;
      for (const auto& e : s.eventData["custom_events"].array()) names.insert(e["name"].string());
    }
    EXPECT_EQ(names, (std::set<std::string>{key == "appA****" ? "by-a" : "by-b"})) << sid;
    // Its analytics and recording inits went out under its own key.
    std::istringstream lines(log);
    std::size_t analytics = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(sid) == std::string::npos) continue;
      if (line.find("/rec/events/ios") != std::string::npos) ++analytics;
      if (line.find("/rec/events/ios") != std::string::npos ||
          line.find("/rec/init/mobile") != std::string::npos) {
        EXPECT_NE(line.find("key=" + key), std::string::npos) << line;
      }
    }
    EXPECT_GE(analytics, 1u) << sid;
  }
  EXPECT_EQ(keys, (std::set<std::string>{"appA****", "appB****"}));
  // Nor was the other key's visitor continued.
  EXPECT_NE(sessions.begin()->second.front().vid, sessions.rbegin()->second.front().vid);
}

}  // namespace
}  // namespace vistrel
