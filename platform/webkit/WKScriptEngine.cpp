/*
 * Chooses the engine new web views get and supplies the behaviour used when no browser renders
 * pages. The choice is made on first use, kept in one process-wide slot, and read or replaced
 * under g_mutex. The base load fetches nothing and just reports a start and a finish to the view.
 */
#include "platform/webkit/WKScriptEngine.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/webkit/WKChromiumEngine.h"
#include "platform/webkit/WKWebView.h"

namespace phone {

namespace {
std::mutex g_mutex;

std::shared_ptr<WKScriptEngine> engineFromSetting() {
  const char* setting = std::getenv("VT_WEB_ENGINE");
  std::string wanted = setting ? setting : "";
  if (wanted == "none") return std::make_shared<WKNoScriptEngine>();
  if (wanted.empty() || wanted == "chromium") {
    // The browser starts with the first page, not here.
    if (!WKChromiumEngine::findExecutable().empty()) return WKChromiumEngine::shared();
  }
  // Also reached for an unknown name, and for "chromium" when no browser is found.
  return std::make_shared<WKNoScriptEngine>();
}

std::shared_ptr<WKScriptEngine>& slot() {
  // Never deleted, so the slot outlives static destruction at exit; callers hold g_mutex while
  // they use the reference.
  static auto* engine = new std::shared_ptr<WKScriptEngine>(engineFromSetting());
  return *engine;
}
}  // namespace

void WKScriptEngine::load(WKWebView& webView, const WKNavigationRequest&) {
  // Nothing to fetch or draw: the page is there at once, empty.
  auto view = std::static_pointer_cast<WKWebView>(webView.shared_from_this());
  // The captured pointer keeps the view alive until both calls have run.
  DispatchQueue::main().async([view] {
    view->navigationDidStart();
    view->navigationDidFinish("");
  });
}

std::shared_ptr<WKScriptEngine> WKScriptEngine::defaultEngine() {
  std::lock_guard lock(g_mutex);
  return slot();
}

void WKScriptEngine::setDefaultEngine(std::shared_ptr<WKScriptEngine> engine) {
  std::lock_guard lock(g_mutex);
  // Null reads the setting again. Views that already exist keep the engine they took.
  slot() = engine ? std::move(engine) : engineFromSetting();
}

void WKNoScriptEngine::evaluate(const std::string&, const WKWebView&, Completion done) {
  done(Value(), NSError::errorWithDomain(WKErrorDomain, WKErrorJavaScriptExceptionOccurred,
                                         Dictionary{{"NSLocalizedDescription",
                                                     "A JavaScript exception occurred: no script engine"}}));
}

}  // namespace phone
