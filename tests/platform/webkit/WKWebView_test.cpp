/*
 * Checks how a web view passes a script to its engine and hands back the answer. Each test starts
 * an evaluation and turns the main run loop once before it reads the result, since the completion
 * is not run inside the call. The virtual clock and the default engine are process-wide, so the
 * fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/webkit/WKWebView.h"

using namespace phone;

namespace {

// A test engine that answers from a table.
class TableEngine : public WKScriptEngine {
 public:
  std::string name() const override { return "table"; }
  // Notes the page before answering, and calls done exactly once on either branch: "1+1" gives 2
  // with no error, other scripts give a null value with an error.
  void evaluate(const std::string& script, const WKWebView& view, Completion done) override {
    seenHtml = view.html();
    if (script == "1+1")
      done(Value(2), nullptr);
    else
      done(Value(), NSError::errorWithDomain(WKErrorDomain, WKErrorJavaScriptExceptionOccurred));
  }
  std::string seenHtml;
};

class WebView : public ::testing::Test {
 protected:
  void SetUp() override { Clock::useVirtual(Date{1700000000}); }
  void TearDown() override {
    WKScriptEngine::setDefaultEngine(nullptr);
    Clock::useReal();
  }
};

}  // namespace

TEST_F(WebView, BuiltInEngineAnswersWithAnErrorOnTheMainQueue) {
  auto web = std::make_shared<WKWebView>(Rect(0, 0, 390, 600));
  web->setScriptEngine(std::make_shared<WKNoScriptEngine>());
  EXPECT_EQ(web->scriptEngine()->name(), "none");
  bool called = false;
  std::shared_ptr<NSError> error;
  Value result(1);
  web->evaluateJavaScript("document.title", [&](const Value& r, const std::shared_ptr<NSError>& e) {
    called = true;
    result = r;
    error = e;
  });
  EXPECT_FALSE(called);  // never inside the call
  // The completion captures the locals above by reference, so it has to run before this test
  // returns.
  RunLoop::main().runOnce();
  ASSERT_TRUE(called);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), WKErrorDomain);
  EXPECT_TRUE(result.isNull());
}

TEST_F(WebView, InstalledEngineSeesThePageAndAnswers) {
  auto engine = std::make_shared<TableEngine>();
  // The view gets no engine of its own below, so the answer 2 shows that the default one was used.
  WKScriptEngine::setDefaultEngine(engine);
  auto web = std::make_shared<WKWebView>(Rect(0, 0, 390, 600));
  web->loadHTMLString("<html><title>Hi</title><input type=text></html>");
  EXPECT_EQ(web->title(), "Hi");
  Value result;
  web->evaluateJavaScript("1+1", [&](const Value& r, const std::shared_ptr<NSError>&) { result = r; });
  RunLoop::main().runOnce();
  EXPECT_EQ(result.integerValue(), 2);
  EXPECT_EQ(engine->seenHtml, web->html());
  // The page zooms through its scroll view.
  web->scrollView()->setZoomScale(2);
  EXPECT_EQ(web->scrollView()->zoomScale(), 2);
  EXPECT_EQ(web->scrollView()->superview(), web);
}
