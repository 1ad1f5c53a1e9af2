#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/UIScrollView.h"
#include "platform/webkit/WKScriptEngine.h"

namespace phone {

class WKWebView;
using WKWebViewRef = std::shared_ptr<WKWebView>;

// The scroll view inside a web view; its zoom scale is the page's.
class WKScrollView : public UIScrollView {
  VT_RUNTIME_CLASS(WKScrollView, UIScrollView)
 public:
  using UIScrollView::UIScrollView;
};

// A view that shows a web page. Scripts run through the view's script engine (see WKScriptEngine);
// completions arrive on the main queue.
class WKWebView : public UIView {
  VT_RUNTIME_CLASS(WKWebView, UIView)
 public:
  using EvaluateCompletion = std::function<void(const Value& result, const std::shared_ptr<NSError>& error)>;

  explicit WKWebView(const Rect& frame = Rect());

  void loadHTMLString(std::string html, std::string baseURL = "");
  const std::string& html() const { return html_; }
  const std::string& URL() const { return url_; }
  std::string title() const { return title_; }
  bool isLoading() const { return false; }

  const std::shared_ptr<WKScrollView>& scrollView() const { return scrollView_; }

  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion);
  const std::shared_ptr<WKScriptEngine>& scriptEngine() const { return engine_; }
  void setScriptEngine(std::shared_ptr<WKScriptEngine> engine);

 private:
  std::string html_;
  std::string url_;
  std::string title_;
  std::shared_ptr<WKScrollView> scrollView_;
  std::shared_ptr<WKScriptEngine> engine_;
};

}  // namespace phone
