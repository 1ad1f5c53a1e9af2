#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::server::test {

// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: commands
// on the child's fd 3, answers on its fd 4, each message JSON ended by a NUL byte). One page.
class HeadlessBrowser {
 public:
  HeadlessBrowser() = default;
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Starts the browser with a new empty profile and opens a blank page of the given size.
  bool start(int width, int height, std::string* error);
  void stop();

  // Loads the URL and waits for the load event of its document (or of one it went on to by itself); a
  // change of the fragment alone returns at once.
  bool navigate(const std::string& url, std::string* error, double timeoutSeconds = 90);
  // The value of a JavaScript expression (awaited when it is a promise); nullopt on an exception.
  std::optional<nlohmann::json> evaluate(const std::string& expression, std::string* error = nullptr);
  // Polls the expression until it is true or the time is up.
  bool waitFor(const std::string& expression, double timeoutSeconds);
  // A PNG of the page as shown.
  bool screenshot(const std::filesystem::path& file, std::string* error);

  // One protocol command on the page's session; the "result" object, or nullopt with the error.
  std::optional<nlohmann::json> call(const std::string& method, const nlohmann::json& params,
                                     std::string* error, bool onPage = true, double timeoutSeconds = 30);

 private:
  bool send(const nlohmann::json& message);
  std::optional<nlohmann::json> receive(double timeoutSeconds);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string buffer_;
  std::string sessionId_;
  std::filesystem::path profile_;
  nlohmann::json pendingEvents_ = nlohmann::json::array();
};

}  // namespace vistrel::server::test
