#include "platform/webkit/WKScriptEngine.h"

#include <mutex>

namespace phone {

namespace {
std::mutex g_mutex;
std::shared_ptr<WKScriptEngine>& slot() {
  static auto* engine = new std::shared_ptr<WKScriptEngine>(std::make_shared<WKNoScriptEngine>());
  return *engine;
}
}  // namespace

std::shared_ptr<WKScriptEngine> WKScriptEngine::defaultEngine() {
  std::lock_guard lock(g_mutex);
  return slot();
}

void WKScriptEngine::setDefaultEngine(std::shared_ptr<WKScriptEngine> engine) {
  std::lock_guard lock(g_mutex);
  slot() = engine ? std::move(engine) : std::make_shared<WKNoScriptEngine>();
}

void WKNoScriptEngine::evaluate(const std::string&, const WKWebView&, Completion done) {
  done(Value(), NSError::errorWithDomain(WKErrorDomain, WKErrorJavaScriptExceptionOccurred,
                                         Dictionary{{"NSLocalizedDescription",
                                                     "A JavaScript exception occurred: no script engine"}}));
}

}  // namespace phone
