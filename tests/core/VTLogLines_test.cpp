/*
 * Holds the SDK to three log messages from two sides. One test searches the .cpp files under src
 * for message literals and for calls that write to a stream; the other plays a session with
 * deliberate mistakes, captures stderr and compares the lines. The second also proves that the API
 * key shows up neither in that output nor in a configuration's description.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/CoreTestSupport.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Dictionary;
using phone::Value;

namespace {

const std::set<std::string> kAllowed = {
    "Vistrel error: supplied user identifier is not of class NSString",
    "Vistrel error: supplied user properties dictionary is not of class NSDictionary",
    "Vistrel error: missing key.",
};

// Drops empty lines but keeps order and repeats, so the comparison below also notices a message
// logged twice.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

// The SDK's sources write exactly three messages, and nothing else reaches a stream.
TEST(VTLogLines, SourcesHoldExactlyTheThreeMessages) {
  std::set<std::string> found;
  int writers = 0, stderrWrites = 0;
  auto count = [](const std::string& body, const std::string& what) {
    int n = 0;
    for (std::size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(VT_SOURCE_DIR) + "/src")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;  // headers only quote them
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    const std::string opening = "\"Vistrel error:";
    for (std::size_t at = body.find(opening); at != std::string::npos; at = body.find(opening, at + 1)) {
      // The position is that of the opening quote. The search for the closing one starts a
      // character later, and the length leaves out both quotes.
      std::string message = body.substr(at + 1, body.find('"', at + 1) - at - 1);
      // This is raw source text, so a newline escape is two characters, a backslash and an n. It
      // is cut off to match the entries in kAllowed.
      if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\\n") == 0)
        message.resize(message.size() - 2);
      found.insert(message);
    }
    // These are plain substring searches: "puts(" also counts fputs(, and a match inside a comment
    // counts too.
    for (const char* w : {"std::cout", "std::cerr", "std::clog", "puts(", "syslog(", "fwrite(", "perror("})
      writers += count(body, w);
    // A preceding n, f or s means snprintf, fprintf or sprintf. The string formatters write to no
    // stream, and fprintf to stderr is counted separately below, so a bare printf( adds to
    // writers.
    for (std::size_t at = body.find("printf("); at != std::string::npos; at = body.find("printf(", at + 1))
      if (at == 0 || std::string("nfs").find(body[at - 1]) == std::string::npos) ++writers;
    stderrWrites += count(body, "fprintf(stderr");
  }
  EXPECT_EQ(found, kAllowed);
  EXPECT_EQ(writers, 0);
  EXPECT_EQ(stderrWrites, 2);  // the controller's log function and the API client's missing key
}

class VTLogLinesTest : public ControllerTest {};

TEST_F(VTLogLinesTest, TheKeyNeverReachesTheLog) {
  const std::string secret = "SECRET-api-key-4711";
  ::testing::internal::CaptureStderr();
  Vistrel::setupWithKey("alpha_" + secret, Value(Dictionary{{"framerate", 3}}));
  Vistrel::startRecording();
  api->reply(checkReply());
  // A number as identifier and, next, a string as properties dictionary cause the first two
  // messages. The valid calls after them must log nothing.
  Vistrel::setUserIdentifier(Value(42));
  Vistrel::setUserPropertiesDictionary(Value("text"));
  Vistrel::setUserIdentifier(Value("user"));
  Vistrel::setSessionPropertyValue("v", "name");
  run(3);
  Vistrel::resetSessionAndUser(true);
  // Reports the session's send as finished if one is active; otherwise the expression does
  // nothing.
  active() ? active()->completeSend(true) : void();
  VTSetupConfiguration cfg(secret);
  Vistrel::setupWithConfiguration(cfg);
  // The real client logs the missing key.
  auto real = std::make_shared<VTApiManager>();
  // The first argument is the key. The call goes to a real VTApiManager, since the fixture's fake
  // stands in for the client everywhere else in this test.
  real->sessionCheckWithWithKey(std::nullopt, std::nullopt, std::nullopt, std::nullopt, Value(), Value(),
                                [](bool, const Value&, const Value&) {});
  run(0.1);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find(secret), std::string::npos);
  auto got = lines(out);
  EXPECT_EQ(got,
            (std::vector<std::string>{"Vistrel error: supplied user identifier is not of class NSString",
                                      "Vistrel error: supplied user properties dictionary is not of class "
                                      "NSDictionary",
                                      "Vistrel error: missing key."}));
  EXPECT_EQ(cfg.description().find(secret), std::string::npos);
}
