#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/network/NSError.h"

namespace phone {

class WKWebView;

inline constexpr const char* WKErrorDomain = "WKErrorDomain";
enum WKErrorCode : std::int64_t {
  WKErrorUnknown = 1,
  WKErrorJavaScriptExceptionOccurred = 4,
  WKErrorJavaScriptResultTypeIsUnsupported = 5,
};

// Runs scripts against a web view's page. The platform has no browser engine of its own: a host (or a
// test) installs one; the built-in "none" engine answers every script with an error.
class WKScriptEngine {
 public:
  using Completion = std::function<void(const Value& result, const std::shared_ptr<NSError>& error)>;
  virtual ~WKScriptEngine() = default;

  virtual std::string name() const = 0;
  // Evaluates `script` for `webView`'s page and calls `done` exactly once, on any thread.
  virtual void evaluate(const std::string& script, const WKWebView& webView, Completion done) = 0;

  // The engine new web views use.
  static std::shared_ptr<WKScriptEngine> defaultEngine();
  static void setDefaultEngine(std::shared_ptr<WKScriptEngine> engine);
};

// The engine that runs nothing.
class WKNoScriptEngine : public WKScriptEngine {
 public:
  std::string name() const override { return "none"; }
  void evaluate(const std::string& script, const WKWebView& webView, Completion done) override;
};

}  // namespace phone
