#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/CGImage.h"
#include "platform/network/NSURLRequest.h"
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

// Told about a web view's loads, on the main thread.
class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;
  virtual void webViewDidStartProvisionalNavigation(WKWebView&) {}
  virtual void webViewDidFinishNavigation(WKWebView&) {}
  // The page could not be loaded (bad address, refused, not found on disk).
  virtual void webViewDidFailProvisionalNavigation(WKWebView&, const std::shared_ptr<NSError>&) {}
};

// A view that shows a web page. Its engine (see WKScriptEngine) loads the page, runs scripts and draws it;
// the drawing becomes the view's layer contents. Completions and delegate calls arrive on the main queue.
class WKWebView : public UIView {
  VT_RUNTIME_CLASS(WKWebView, UIView)
 public:
  using EvaluateCompletion = std::function<void(const Value& result, const std::shared_ptr<NSError>& error)>;

  explicit WKWebView(const Rect& frame = Rect());
  ~WKWebView() override;

  void loadHTMLString(std::string html, std::string baseURL = "");
  void loadRequest(const std::shared_ptr<NSURLRequest>& request);
  // A page on disk; `readAccessURL` is accepted for compatibility, the browser's own file rules apply.
  void loadFileURL(const std::string& url, const std::string& readAccessURL = "");
  const std::string& html() const { return html_; }
  const std::string& URL() const { return url_; }
  std::string title() const { return title_; }
  bool isLoading() const { return loading_; }

  const std::shared_ptr<WKScrollView>& scrollView() const { return scrollView_; }

  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion);
  const std::shared_ptr<WKScriptEngine>& scriptEngine() const { return engine_; }
  void setScriptEngine(std::shared_ptr<WKScriptEngine> engine);

  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return delegate_.lock(); }
  void setNavigationDelegate(const std::shared_ptr<WKNavigationDelegate>& delegate) { delegate_ = delegate; }

  // The page's identity for its engine, unique in the process.
  std::uint64_t pageIdentifier() const { return pageId_; }

  // Called by engines, on the main thread.
  void navigationDidStart();
  void navigationDidFinish(const std::string& title);
  void navigationDidFail(const std::shared_ptr<NSError>& error);
  // A new picture of the page, `scale` pixels per point; shown as the layer's contents.
  void pageDidDraw(CGImageRef picture, double scale);

 protected:
  void layoutSubviewsImpl() override;

 private:
  void load(const WKNavigationRequest& request);

  std::string html_;
  std::string url_;
  std::string title_;
  bool loading_ = false;
  std::uint64_t pageId_;
  Size laidOutSize_;
  std::shared_ptr<WKScrollView> scrollView_;
  std::shared_ptr<WKScriptEngine> engine_;
  std::weak_ptr<WKNavigationDelegate> delegate_;
};

}  // namespace phone
