/*
 * Runs web views against a real Chromium process and checks scripts, drawing, file and https
 * loads, zoom and overlapping navigations, then how the browser is started and closed. The fixture
 * ties a web view to the shared engine and a counting delegate; tests start a load, turn the main
 * run loop until the counters move, and then question the page with run(). Tests that need
 * Chromium are skipped when it isn't found, while the last two use small shell scripts in its
 * place. GatedServer holds chosen answers back so that the order of network events is fixed by the
 * test.
 */
#include "platform/webkit/WKChromiumEngine.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/uikit/UIScreen.h"
#include "platform/webkit/DevToolsPipe.h"
#include "platform/webkit/WKWebView.h"
#include "tests/platform/network/TestTlsServer.h"

using namespace phone;

namespace {

// Counts the delegate calls and keeps the latest error. The counts aren't reset between loads, so
// a test that loads twice has to wait for the next higher number.
struct Navigations : WKNavigationDelegate {
  int started = 0, finished = 0, failed = 0;
  std::shared_ptr<NSError> error;
  void webViewDidStartProvisionalNavigation(WKWebView&) override { ++started; }
  void webViewDidFinishNavigation(WKWebView&) override { ++finished; }
  void webViewDidFailProvisionalNavigation(WKWebView&, const std::shared_ptr<NSError>& e) override {
    ++failed;
    error = e;
  }
};

// A loopback HTTP server: every request is noted; a gated path answers only once the test opens it.
class GatedServer {
 public:
  // Paths in gated wait to be opened and paths in pages have a body. The two are independent: a
  // gated path without a page answers 404 once opened.
  GatedServer(std::set<std::string> gated, std::map<std::string, std::string> pages)
      : gated_(std::move(gated)), pages_(std::move(pages)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m_);
      // Noted before the gate, so waitForRequest can see a request that is still being held.
      arrived_.insert(req.path);
      cv_.notify_all();
      // The wait lets go of the lock, so other requests and the test can go on meanwhile. It ends
      // when the path is opened, when the server closes or after 60 seconds, and then the request
      // is answered in any case.
      if (gated_.count(req.path))
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_.count(req.path) || closing_; });
      if (auto page = pages_.find(req.path); page != pages_.end())
        res.set_content(page->second, "text/html");
      else
        res.status = 404;
    });
    // Binding before the thread starts means the port is known when the constructor returns, so
    // url() works at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~GatedServer() {
    {
      // Set under the lock so that a handler about to wait can't miss it. Held handlers have to be
      // let go before the server is stopped and its thread joined.
      std::lock_guard lock(m_);
      closing_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Arrivals are remembered, so this also succeeds when the request came before the call. It
  // returns false after 60 seconds.
  bool waitForRequest(const std::string& path) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_.count(path) > 0; });
  }
  void open(const std::string& path) {
    std::lock_guard lock(m_);
    // An opened path stays open: later requests for it pass without waiting.
    open_.insert(path);
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  const std::set<std::string> gated_;
  const std::map<std::string, std::string> pages_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  // Both sets are shared between the server's handlers and the test and are guarded by m_. Nothing
  // is taken out of them.
  std::set<std::string> arrived_, open_;
  bool closing_ = false;
};

// The called flag tells a missing answer from one whose result is null.
struct Answer {
  bool called = false;
  Value result;
  std::shared_ptr<NSError> error;
};

class ChromiumEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, with web and nav unset.
    if (WKChromiumEngine::findExecutable().empty()) GTEST_SKIP() << "no chromium on PATH (or VT_CHROMIUM)";
    // A fixed starting time, so the clock doesn't depend on the day the tests run.
    Clock::useVirtual(Date{1700000000});
    web = std::make_shared<WKWebView>(Rect(0, 0, 300, 200));
    web->setScriptEngine(WKChromiumEngine::shared());
    nav = std::make_shared<Navigations>();
    web->setNavigationDelegate(nav);
  }
  void TearDown() override {
    web.reset();
    // Takes back the trust a test may have set, even when a failed assertion ended that test
    // early.
    NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile("");
    Clock::useReal();
  }

  // Loads run on the browser's real time; the virtual clock waits for them.
  bool settled() {
    // Waits for the end of the navigation and for a first picture, as colourAt needs one. Because
    // the counts are kept, this is suited to the first load of a test only.
    return RunLoop::main().runUntil(
        [&] { return nav->finished + nav->failed > 0 && web->layer()->contents(); }, 60);
  }
  // Sends a script and turns the main loop until its answer comes, for at most 60 seconds.
  Answer run(const std::string& script) {
    Answer a;
    web->evaluateJavaScript(script, [&](const Value& r, const std::shared_ptr<NSError>& e) {
      a.called = true;
      a.result = r;
      a.error = e;
    });
    // The answer must not arrive inside the call itself, even for a trivial script.
    EXPECT_FALSE(a.called);
    RunLoop::main().runUntil([&] { return a.called; }, 60);
    EXPECT_TRUE(a.called) << "no answer to " << script;
    return a;
  }
  // The colour of the page's picture at a point of the view.
  std::array<double, 4> colourAt(double x, double y) {
    auto picture = web->layer()->contents();
    // Without a picture the result is four zeros.
    if (!picture) return {};
    // Turns view points into picture pixels. With a picture 600 pixels wide for a 300 point view,
    // x = 70 reads pixel 140.
    double sx = picture->width() / web->bounds().width(), sy = picture->height() / web->bounds().height();
    return picture->colorAt(static_cast<std::size_t>(x * sx), static_cast<std::size_t>(y * sy));
  }

  std::shared_ptr<WKWebView> web;
  std::shared_ptr<Navigations> nav;
};

TEST_F(ChromiumEngine, ScriptResultsArriveAsValuesOnTheMainQueue) {
  web->loadHTMLString("<html><head><title>Values</title></head><body>hello</body></html>");
  ASSERT_TRUE(settled());
  EXPECT_EQ(web->title(), "Values");
  EXPECT_FALSE(web->isLoading());

  EXPECT_EQ(run("6 * 7").result.integerValue(), 42);
  EXPECT_DOUBLE_EQ(run("1.5").result.doubleValue(), 1.5);
  EXPECT_EQ(run("document.body.textContent").result.string(), "hello");
  EXPECT_TRUE(run("null").result.isNull());
  // Both null and undefined give a null result; the missing error is what sets undefined apart
  // from a script that failed.
  auto undefinedAnswer = run("undefined");
  EXPECT_TRUE(undefinedAnswer.result.isNull());
  EXPECT_FALSE(undefinedAnswer.error);

  // Nested arrays and objects must arrive as nested values, with numbers, text and booleans
  // keeping their kind.
  auto list = run("[[1, 2.5, 'x'], {a: true}]").result;
  ASSERT_TRUE(list.isArray());
  ASSERT_EQ(list.array().size(), 2u);
  EXPECT_EQ(list.array()[0].array()[0].integerValue(), 1);
  EXPECT_EQ(list.array()[0].array()[2].string(), "x");
  EXPECT_TRUE(list.array()[1].dictionary().get(Value("a")).boolValue());

  struct Failure {
    const char* script;
    std::int64_t code;
  };
  // The first two scripts throw while running. The third runs without trouble, but its result is a
  // function, which can't be turned into a value, hence the other code.
  for (Failure f : {Failure{"throw new Error('boom')", WKErrorJavaScriptExceptionOccurred},
                    Failure{"nosuchname.x", WKErrorJavaScriptExceptionOccurred},
                    Failure{"(function () {})", WKErrorJavaScriptResultTypeIsUnsupported}}) {
    auto a = run(f.script);
    // Stops here when there is no error, since the next lines read from it.
    ASSERT_TRUE(a.error) << f.script;
    EXPECT_EQ(a.error->domain(), WKErrorDomain);
    EXPECT_EQ(a.error->code(), f.code) << f.script;
    EXPECT_TRUE(a.result.isNull());
  }
}

TEST_F(ChromiumEngine, ThePageIsDrawnIntoTheLayerAtTheScreenScaleAndRedrawnWhenItChanges) {
  web->loadHTMLString(
      "<html><body style='margin:0;background:#fff'>"
      "<div id=box "
      "style='position:absolute;left:20px;top:30px;width:100px;height:50px;background:#f00'></div>"
      "</body></html>");
  ASSERT_TRUE(settled());
  EXPECT_EQ(nav->started, 1);
  EXPECT_EQ(nav->finished, 1);
  auto picture = web->layer()->contents();
  ASSERT_TRUE(picture);
  // Pixels per point must match the layer's scale; the tolerance leaves room for rounding to whole
  // pixels.
  EXPECT_NEAR(static_cast<double>(picture->width()) / 300, web->layer()->contentsScale(), 0.01);
  // The middle of the box: 20 + 100 / 2 = 70 across and 30 + 50 / 2 = 55 down.
  auto red = colourAt(70, 55);
  EXPECT_GT(red[0], 0.9);
  EXPECT_LT(red[1], 0.1);
  // Lies outside the box, which ends at x = 120 and y = 80, so the white background shows.
  auto white = colourAt(200, 150);
  EXPECT_GT(white[1], 0.9);

  // A script changes the page: a new picture follows.
  run("document.getElementById('box').style.background = '#00f'");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return web->layer()->contents() != picture; }, 60));
  // Redraws are real time: wait for the blue one.
  bool blue = false;
  // The first new picture may not show the change yet. Each script is a round trip to the browser
  // that gives a redraw time to arrive, and the loop gives up after 200.
  for (int i = 0; i < 200 && !blue; ++i) {
    run("1");
    auto c = colourAt(70, 55);
    blue = c[2] > 0.9 && c[0] < 0.1;
  }
  EXPECT_TRUE(blue);
}

TEST_F(ChromiumEngine, FileUrlsLoadAndMissingFilesFail) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("vt-webkit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the load begins.
  std::ofstream(dir / "page.html") << "<title>On disk</title><p>from a file</p>";
  web->loadFileURL("file://" + (dir / "page.html").string());
  ASSERT_TRUE(settled());
  EXPECT_EQ(nav->failed, 0);
  EXPECT_EQ(web->title(), "On disk");

  // A fresh view and delegate, so the counts of the first load can't be taken for those of the
  // failing one.
  auto missing = std::make_shared<WKWebView>(Rect(0, 0, 100, 100));
  missing->setScriptEngine(WKChromiumEngine::shared());
  auto missingNav = std::make_shared<Navigations>();
  missing->setNavigationDelegate(missingNav);
  missing->loadFileURL("file://" + (dir / "absent.html").string());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return missingNav->failed > 0; }, 60));
  ASSERT_TRUE(missingNav->error);
  EXPECT_EQ(missingNav->error->code(), NSURLErrorFileDoesNotExist);
  EXPECT_FALSE(missing->isLoading());
  std::filesystem::remove_all(dir);
}

TEST_F(ChromiumEngine, HttpsPagesLoadThroughTheUrlSessionsTrust) {
  auto certs = phone::testing::TestCertificates::make("webkit");
  {
    // The inner block stops the server before its certificate files are removed.
    phone::testing::TestTlsServer server(certs);
    // Not trusted: the private authority is not the system's.
    web->loadRequest(NSURLRequest::requestWithURL(server.url("/hello")));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->failed > 0 || nav->finished > 0; }, 60));
    EXPECT_EQ(nav->failed, 1);
    EXPECT_EQ(nav->finished, 0);

    // Set between two loads of the same view, so the new trust must take effect without a new view
    // or engine.
    NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(certs.caCert);
    web->loadRequest(NSURLRequest::requestWithURL(server.url("/hello")));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->finished > 0; }, 60));
    EXPECT_EQ(run("document.body.textContent").result.string(), "hi");

    // An HTML string on an https base address: its relative requests go to that server.
    web->loadHTMLString("<title>Base</title><body></body>", server.url("/help/"));
    // The count was already 1 from the load before, so this waits for the second finish.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->finished > 1; }, 60));
    EXPECT_EQ(web->title(), "Base");
    EXPECT_EQ(run("location.href").result.string(), server.url("/help/"));
    // The request is synchronous so that its outcome can be the script's own result. From /help/
    // the path ../hello leads to /hello, which answers "hi".
    auto fetched =
        run("(() => { const x = new XMLHttpRequest(); x.open('GET', '../hello', false); x.send();"
            " return x.status + ':' + x.responseText; })()");
    EXPECT_EQ(fetched.result.string(), "200:hi");
  }
  certs.remove();
}

TEST_F(ChromiumEngine, TheZoomScaleAndSizeReachThePage) {
  web->loadHTMLString("<body style='margin:0'></body>");
  ASSERT_TRUE(settled());
  EXPECT_EQ(run("innerWidth").result.integerValue(), 300);
  // The page must see the same scale as the screen, so it is drawn at the screen's resolution.
  EXPECT_EQ(run("devicePixelRatio").result.doubleValue(), UIScreen::mainScreen().scale());
  web->scrollView()->setZoomScale(2);
  // Zooming is read from the visual viewport, which changes with pinch zoom while the layout width
  // does not.
  EXPECT_NEAR(run("visualViewport.scale").result.doubleValue(), 2, 1e-6);
  web->scrollView()->setZoomScale(1);
  web->setFrame(Rect(0, 0, 200, 120));
  // Carries out the pending layout now, so the page has its new width before the script asks for
  // it.
  web->layoutIfNeeded();
  EXPECT_EQ(run("innerWidth").result.integerValue(), 200);
}

// The load event of the document still shown, fired while the next one is on its way, is not the next
// one's: the load goes on until the next document has loaded.
TEST_F(ChromiumEngine, AnEarlierDocumentsLoadDoesNotEndTheNextLoad) {
  // Real time: the virtual clock would wait for the load under way before serving the main queue.
  Clock::useReal();
  // Three answers are held back. The path /first-loaded is neither gated nor given a page: its
  // arrival alone is the signal that the first document's load event has fired.
  GatedServer server({"/first.png", "/next", "/next.png"},
                     {{"/next",
                       "<title>Next</title><body><img src='/next.png'>"
                       "<script>onload = () => { document.title = 'Next loaded'; };</script></body>"}});
  web->loadHTMLString(
      "<title>First</title><body onload=\"fetch('/first-loaded')\"><img src='/first.png'></body>",
      server.url("/first"));
  // While this image is held, the first document can't fire its load event.
  ASSERT_TRUE(server.waitForRequest("/first.png"));
  web->loadRequest(NSURLRequest::requestWithURL(server.url("/next")));
  ASSERT_TRUE(server.waitForRequest("/next"));
  // The first document loads while the next one is on its way.
  server.open("/first.png");
  // A 404 for the image still lets the document finish loading, so onload runs and sends this
  // request.
  ASSERT_TRUE(server.waitForRequest("/first-loaded"));
  server.open("/next");
  // The image belongs to the next document, so its request proves that document is being parsed,
  // and holding it keeps its load event back.
  ASSERT_TRUE(server.waitForRequest("/next.png"));
  // The next document is shown and still loading. A script's answer comes after anything the engine
  // was told before it.
  EXPECT_NE(run("document.readyState").result.string(), "complete");
  EXPECT_EQ(nav->finished, 0);
  EXPECT_TRUE(web->isLoading());

  server.open("/next.png");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->finished + nav->failed > 0; }, 60));
  EXPECT_EQ(nav->failed, 0);
  EXPECT_EQ(nav->finished, 1);
  // The title is changed by the page's own onload, so this value shows that the finish was
  // reported after the load event had run.
  EXPECT_EQ(web->title(), "Next loaded");
  EXPECT_FALSE(web->isLoading());
}

// A browser that is killed cannot clean up after itself: whatever it makes in the temporary folder must
// be inside the profile the pipe removes.
TEST(DevToolsPipeFiles, TheBrowsersTemporaryFilesStayInsideItsProfile) {
  std::string executable = WKChromiumEngine::findExecutable();
  if (executable.empty()) GTEST_SKIP() << "no chromium on PATH (or VT_CHROMIUM)";
  // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
  char tmpl[] = "/tmp/vt-pipe-tmp-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::filesystem::path dir = tmpl;
  const char* previous = std::getenv("TMPDIR");
  // Copied because the text getenv returns may be overwritten by the setenv below. Afterwards the
  // old pointer is only tested for null.
  std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", tmpl, 1);
  std::string error;
  // The browser takes over the environment at launch, so the variable is put back directly
  // afterwards, before an assertion can leave the test.
  auto pipe = DevToolsPipe::launch(executable, nullptr, &error);
  if (previous)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(pipe) << error;
  // Lists the top level of the folder afresh on each call, so it serves both before and after the
  // close.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    return out;
  };
  // Up and answering: its singleton is in place by now.
  auto running = names();
  ASSERT_EQ(running.size(), 1u) << ::testing::PrintToString(running);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(running[0].rfind("vt-webview-", 0), 0u) << running[0];
  pipe->close();
  // Closing must remove the profile folder with all that is in it, leaving the outer folder empty.
  EXPECT_TRUE(names().empty()) << ::testing::PrintToString(names());
  std::filesystem::remove_all(dir);
}

// A browser that does not end once its pipe is closed, or one that ends but leaves a process holding its
// pipe, must not keep the close waiting for ever.
TEST(DevToolsPipeFiles, ClosingDoesNotWaitForABrowserThatHangsOn) {
  struct Case {
    const char* name;
    const char* ending;  // what the stand-in browser does once told to close
  };
  for (Case c : {Case{"stays after letting go of its pipe", "exec 3<&- 4>&-\nexec sleep 600\n"},
                 Case{"leaves a process holding its pipe", "sleep 600 &\necho $! >> \"$PIDS\"\nexit 0\n"}}) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/vt-pipe-stuck-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    std::filesystem::path dir = tmpl;
    // Answers every command until told to close; ignores SIGTERM.
    std::ofstream(dir / "browser") << "#!/bin/bash\nPIDS=\"" << (dir / "pids").string() << "\"\n"
                                   << R"(echo $$ > "$PIDS"
trap '' TERM
while read -r -d '' message <&3; do
  [[ $message =~ \"id\":([0-9]+) ]] && printf '{"id":%s,"result":{}}\0' "${BASH_REMATCH[1]}" >&4
  [[ $message == *Browser.close* ]] && break
done
)" << c.ending;
    // The script has to be executable before it can be launched in place of a browser.
    std::filesystem::permissions(dir / "browser", std::filesystem::perms::owner_all);
    std::string error;
    std::shared_ptr<DevToolsPipe> pipe = DevToolsPipe::launch((dir / "browser").string(), nullptr, &error);
    ASSERT_TRUE(pipe) << error;
    // Closing runs on its own thread so that the test can put a limit on the wait. The thread
    // holds its own share of the pipe.
    auto closed = std::async(std::launch::async, [pipe] { pipe->close(); });
    // A failure here is noted without leaving the test, so the processes below are still ended and
    // the folder removed.
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "close() still waits";
    // What is left goes, which also ends a close still waiting.
    std::ifstream in(dir / "pids");
    // Reads one process id after another until the file ends. SIGKILL is needed because the script
    // ignores SIGTERM.
    for (pid_t pid = 0; in >> pid;)
      if (pid > 0) ::kill(pid, SIGKILL);
    // The thread must have finished with the pipe before the folder is deleted.
    closed.wait();
    std::filesystem::remove_all(dir);
  }
}

// A browser that dies at start: scripts and loads fail at once, and the browser is not started again
// for each of them.
TEST(ChromiumEngineStart, ABrowserThatCannotStartIsNotStartedAgainForEachRequest) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vt-dead-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path browser = dir / "browser", starts = dir / "starts";
  {
    std::ofstream script(browser);
    // Each start adds one line to the file before the script exits with a failure, so the file
    // counts launches independently of the engine.
    script << "#!/bin/sh\necho started >> '" << starts.string() << "'\nexit 1\n";
  }
  fs::permissions(browser, fs::perms::owner_all);
  const char* before = std::getenv("VT_CHROMIUM");
  std::string saved = before ? before : "";
  ::setenv("VT_CHROMIUM", browser.c_str(), 1);

  Clock::useVirtual(Date{1700000000});
  // An engine of its own, so its failure count starts at zero and the shared engine keeps its
  // working browser.
  auto engine = std::make_shared<WKChromiumEngine>();
  auto web = std::make_shared<WKWebView>(Rect(0, 0, 300, 200));
  web->setScriptEngine(engine);
  auto nav = std::make_shared<Navigations>();
  web->setNavigationDelegate(nav);
  web->loadHTMLString("<body>hello</body>");
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return nav->failed > 0; }, 60));
  for (int i = 0; i < 3; ++i) {
    // The callback writes to this local, so the loop below waits for the answer before the turn
    // ends.
    Answer a;
    web->evaluateJavaScript("1", [&](const Value&, const std::shared_ptr<NSError>& e) {
      a.called = true;
      a.error = e;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return a.called; }, 60));
    EXPECT_TRUE(a.error) << "script " << i;
  }
  // One load and three scripts were requested, yet a single failed start is counted.
  EXPECT_EQ(engine->failedStarts(), 1);
  std::ifstream log(starts);
  int lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  // The script's own record must agree: one launch gives one line.
  EXPECT_EQ(lines, 1);

  // The view is let go before the engine it uses, and both are gone before the clock and the
  // environment are put back.
  web.reset();
  engine.reset();
  Clock::useReal();
  if (before)
    ::setenv("VT_CHROMIUM", saved.c_str(), 1);
  else
    ::unsetenv("VT_CHROMIUM");
  fs::remove_all(dir);
}

}  // namespace
