#include "platform/webkit/WKWebView.h"

#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace phone {

WKWebView::WKWebView(const Rect& frame)
    : UIView(frame),
      scrollView_(std::make_shared<WKScrollView>(Rect(Point{}, frame.size))),
      engine_(WKScriptEngine::defaultEngine()) {
  setBackgroundColor(UIColor::whiteColor());
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  scrollView_->setMaximumZoomScale(5);
  addSubview(scrollView_);
}

void WKWebView::loadHTMLString(std::string html, std::string baseURL) {
  html_ = std::move(html);
  url_ = baseURL.empty() ? "about:blank" : std::move(baseURL);
  title_.clear();
  auto open = html_.find("<title>");
  auto close = html_.find("</title>");
  if (open != std::string::npos && close != std::string::npos && close > open)
    title_ = html_.substr(open + 7, close - open - 7);
  setNeedsDisplay();
}

void WKWebView::setScriptEngine(std::shared_ptr<WKScriptEngine> engine) {
  engine_ = engine ? std::move(engine) : std::make_shared<WKNoScriptEngine>();
}

void WKWebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  auto engine = engine_;
  auto self = std::static_pointer_cast<WKWebView>(shared_from_this());
  auto once = std::make_shared<std::once_flag>();
  engine->evaluate(
      script, *this, [self, completion, once](const Value& result, const std::shared_ptr<NSError>& error) {
        std::call_once(*once, [&] {
          if (!completion) return;
          DispatchQueue::main().async([self, completion, result, error] { completion(result, error); });
        });
      });
}

}  // namespace phone
