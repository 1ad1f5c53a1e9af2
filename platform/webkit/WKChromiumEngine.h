#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/webkit/WKScriptEngine.h"

namespace phone {

class DevToolsPipe;
class DispatchQueue;

// Web views backed by one headless Chromium per process, driven over the DevTools pipe. The browser
// starts with the first page (off the main thread) and stops with the application; each web view is a
// page of its own, sized to the view at the screen's scale. Pages load HTML strings, file URLs and
// HTTP(S) URLs; HTTP(S) requests are fetched through the platform's own transfers, so they trust what
// the URL session trusts. Every change of the page's content redraws it into the view's layer.
class WKChromiumEngine : public WKScriptEngine, public std::enable_shared_from_this<WKChromiumEngine> {
 public:
  static std::shared_ptr<WKChromiumEngine> shared();
  // The browser to run: the setting VT_CHROMIUM, else "chromium" or "chromium-browser" on PATH; empty
  // when there is none.
  static std::string findExecutable();

  std::string name() const override { return "chromium"; }
  void evaluate(const std::string& script, const WKWebView& webView, Completion done) override;
  void load(WKWebView& webView, const WKNavigationRequest& request) override;
  void webViewDidChangeGeometry(WKWebView& webView) override;
  void webViewWillClose(std::uint64_t pageId) override;

  // Stops the browser; a later page starts it again.
  void shutdown();
  bool isRunning() const;
  // Seconds the last browser start took (for measurements); 0 before the first.
  double lastStartSeconds() const;
  // Browser starts that failed. After one, pages and scripts fail at once for a while instead of
  // starting the browser again.
  int failedStarts() const;

  WKChromiumEngine();
  ~WKChromiumEngine() override;

 private:
  struct Page;
  using PageRef = std::shared_ptr<Page>;
  using Json = nlohmann::json;

  PageRef pageFor(const WKWebView& view, bool create);
  PageRef pageById(std::uint64_t id);
  PageRef pageBySession(const std::string& sessionId);
  void readGeometry(const WKWebView& view, Page& page);
  // Runs `work` once the page has a browser session (on the control queue or the reader thread); with
  // an empty session when it could not get one.
  void whenReady(const PageRef& page, std::function<void(const std::string& sessionId)> work);
  void openPage(const PageRef& page);
  std::shared_ptr<DevToolsPipe> browser();
  void call(const std::string& method, Json params, const std::string& sessionId,
            std::function<void(const Json* result, const std::string& error)> reply, double timeout = 30);

  void navigate(const PageRef& page, const WKNavigationRequest& request);
  // Tells the browser the page's size, scale and zoom where they changed; whether anything did.
  bool applyGeometry(const PageRef& page, const std::string& sessionId);
  void redraw(const PageRef& page);
  void onEvent(const std::string& method, const Json& params, const std::string& sessionId);
  void onRequestPaused(const PageRef& page, const std::string& sessionId, const Json& params);
  // Ends load `serial` unless it ended already or a newer one began.
  void finishNavigation(const PageRef& page, const std::string& sessionId, std::uint64_t serial);
  void failNavigation(const PageRef& page, const std::string& errorText);

  mutable std::mutex mutex_;
  std::shared_ptr<DevToolsPipe> pipe_;
  std::shared_ptr<DispatchQueue> control_;
  std::map<std::uint64_t, PageRef> pages_;
  std::map<std::string, std::uint64_t> sessions_;
  double lastStartSeconds_ = 0;
  std::optional<std::chrono::steady_clock::time_point> failedStart_;
  int failedStarts_ = 0;
  std::uint64_t terminateObserver_ = 0;
};

}  // namespace phone
