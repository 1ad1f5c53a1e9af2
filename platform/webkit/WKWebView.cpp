/*
 * Keeps a web view's own record of its page (HTML, address, title, loading flag, last reported
 * size) and leaves the real work to its engine. The public load calls update that record first and
 * then go through the private load; the engine answers through the navigation calls and
 * pageDidDraw. Script results take their own route back to the main queue.
 */
#include "platform/webkit/WKWebView.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"

namespace phone {

namespace {
std::atomic<std::uint64_t> g_nextPage{1};

// Matches only lower-case tags without attributes. For "<title>Hi</title>" open is 0 and close is
// 9, so 2 characters are taken from position 7.
std::string titleOf(const std::string& html) {
  auto open = html.find("<title>");
  auto close = html.find("</title>");
  if (open == std::string::npos || close == std::string::npos || close <= open) return {};
  return html.substr(open + 7, close - open - 7);
}
}  // namespace

WKWebView::WKWebView(const Rect& frame)
    : UIView(frame),
      pageId_(g_nextPage++),
      scrollView_(std::make_shared<WKScrollView>(Rect(Point{}, frame.size))),
      engine_(WKScriptEngine::defaultEngine()) {
  setBackgroundColor(UIColor::whiteColor());
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  scrollView_->setMaximumZoomScale(5);
  addSubview(scrollView_);
}

WKWebView::~WKWebView() {
  // Only the number is passed, since shared_from_this() no longer works in a destructor.
  if (engine_) engine_->webViewWillClose(pageId_);
}

void WKWebView::loadHTMLString(std::string html, std::string baseURL) {
  html_ = std::move(html);
  url_ = baseURL.empty() ? "about:blank" : std::move(baseURL);
  title_ = titleOf(html_);
  setNeedsDisplay();
  load(WKNavigationRequest{url_, html_, true});
}

void WKWebView::loadRequest(const std::shared_ptr<NSURLRequest>& request) {
  if (!request) return;
  html_.clear();
  url_ = request->URL();
  title_.clear();
  load(WKNavigationRequest{url_, "", false});
}

void WKWebView::loadFileURL(const std::string& url, const std::string&) {
  html_.clear();
  url_ = url;
  title_.clear();
  load(WKNavigationRequest{url_, "", false});
}

void WKWebView::load(const WKNavigationRequest& request) {
  loading_ = true;
  // Recorded before the engine runs, so a layout pass at this same size does not report a geometry
  // change.
  laidOutSize_ = bounds().size;
  engine_->load(*this, request);
}

void WKWebView::setScriptEngine(std::shared_ptr<WKScriptEngine> engine) {
  // The old engine hears that the page is going away before it is replaced. The new one is not
  // handed the current page; that takes another load.
  if (engine_) engine_->webViewWillClose(pageId_);
  engine_ = engine ? std::move(engine) : std::make_shared<WKNoScriptEngine>();
}

void WKWebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  // Held locally so that replacing the engine during the call cannot destroy it.
  auto engine = engine_;
  auto self = std::static_pointer_cast<WKWebView>(shared_from_this());
  // Shared because std::function must be copyable and a once_flag is not; a second answer from the
  // engine is dropped.
  auto once = std::make_shared<std::once_flag>();
  engine->evaluate(
      script, *this, [self, completion, once](const Value& result, const std::shared_ptr<NSError>& error) {
        std::call_once(*once, [&] {
          if (!completion) return;
          DispatchQueue::main().async([self, completion, result, error] { completion(result, error); });
        });
      });
}

void WKWebView::navigationDidStart() {
  loading_ = true;
  if (auto d = navigationDelegate()) d->webViewDidStartProvisionalNavigation(*this);
}

void WKWebView::navigationDidFinish(const std::string& title) {
  loading_ = false;
  // An empty title keeps the one read from the HTML string.
  if (!title.empty()) title_ = title;
  if (auto d = navigationDelegate()) d->webViewDidFinishNavigation(*this);
}

void WKWebView::navigationDidFail(const std::shared_ptr<NSError>& error) {
  loading_ = false;
  if (auto d = navigationDelegate()) d->webViewDidFailProvisionalNavigation(*this, error);
}

void WKWebView::pageDidDraw(CGImageRef picture, double scale) {
  if (!picture) return;
  layer()->setContentsScale(scale);
  layer()->setContents(std::move(picture));
}

void WKWebView::layoutSubviewsImpl() {
  UIView::layoutSubviewsImpl();
  Size now = bounds().size;
  if (now.width == laidOutSize_.width && now.height == laidOutSize_.height) return;
  laidOutSize_ = now;
  engine_->webViewDidChangeGeometry(*this);
}

}  // namespace phone
