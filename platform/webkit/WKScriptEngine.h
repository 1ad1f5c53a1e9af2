#pragma once

#include <cstdint>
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
  WKErrorWebContentProcessTerminated = 2,
  WKErrorWebViewInvalidated = 3,
  WKErrorJavaScriptExceptionOccurred = 4,
  WKErrorJavaScriptResultTypeIsUnsupported = 5,
};

// What a web view is asked to show: a URL (http, https or file), or an HTML string with the URL its
// relative references resolve against.
struct WKNavigationRequest {
  std::string url;
  std::string html;
  bool isHTMLString = false;
};

// The engine behind web views: loads their pages, runs their scripts and draws them. Engines are
// chosen by the setting VT_WEB_ENGINE ("chromium" or "none"); without it, the browser engine where a
// browser is installed, else "none", which loads nothing and answers every script with an error.
class WKScriptEngine {
 public:
  using Completion = std::function<void(const Value& result, const std::shared_ptr<NSError>& error)>;
  virtual ~WKScriptEngine() = default;

  virtual std::string name() const = 0;
  // Evaluates `script` for `webView`'s page and calls `done` exactly once, on any thread. Called on the
  // main thread.
  virtual void evaluate(const std::string& script, const WKWebView& webView, Completion done) = 0;

  // Page life, all on the main thread. A load is answered through the view's navigation calls.
  virtual void load(WKWebView& webView, const WKNavigationRequest& request);
  // The view's size or zoom changed.
  virtual void webViewDidChangeGeometry(WKWebView&) {}
  // The view with this page identifier is going away (called from its destructor).
  virtual void webViewWillClose(std::uint64_t) {}

  // The engine new web views use.
  static std::shared_ptr<WKScriptEngine> defaultEngine();
  static void setDefaultEngine(std::shared_ptr<WKScriptEngine> engine);
};

// The engine that runs nothing: pages stay empty, scripts fail.
class WKNoScriptEngine : public WKScriptEngine {
 public:
  std::string name() const override { return "none"; }
  void evaluate(const std::string& script, const WKWebView& webView, Completion done) override;
};

}  // namespace phone
