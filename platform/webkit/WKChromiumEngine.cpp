/*
 * Shows each web view's content through one headless browser process, passing loads and scripts
 * out as DevTools commands and bringing events and pictures back to the view. Every view has a
 * Page record, and whenReady holds work back until openPage, on the control queue, has given that
 * record a browser session. Answers and events arrive on the pipe's reader thread, where a
 * finished load leads to a redraw and paused http requests go to the platform's own network code.
 * mutex_ guards the Page records and the pipe pointer, and is released before a command is sent or
 * a caller's callback runs. A load holds virtual time until its first picture is shown or the load
 * fails.
 */
#include "platform/webkit/WKChromiumEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/CGImage.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/TransferWorker.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UIScreen.h"
#include "platform/webkit/DevToolsPipe.h"
#include "platform/webkit/WKWebView.h"

namespace phone {

namespace {

using Json = nlohmann::json;

// The page tells of its own changes through this binding; redraws follow.
constexpr const char* kChangeBinding = "__vtPageChanged";
// A burst of changes sends one message: `queued` stays set from the first change until the
// microtask runs, so 50 edits made by one script call the binding once. A flush that tells first
// clears `queued`, and the microtask then returns without telling again. takeRecords also empties
// the observer's list, so the flushed edits do not come back through it.
constexpr const char* kChangeObserver = R"JS((() => {
  let queued = false;
  const tell = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => { if (!queued) return; queued = false; try { __vtPageChanged(''); } catch (e) {} });
  };
  const observer = new MutationObserver(tell);
  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  // Told at once of what a script just changed, before its answer goes out.
  window.__vtFlushChanges = () => {
    if (observer.takeRecords().length || queued) { queued = false; try { __vtPageChanged(''); } catch (e) {} }
  };
  addEventListener('load', tell);
  addEventListener('scroll', tell, true);
  addEventListener('input', tell, true);
  addEventListener('transitionend', tell, true);
  addEventListener('animationend', tell, true);
})();)JS";
// The guard gives undefined instead of an exception in a document where the observer script has
// not run.
constexpr const char* kFlushChanges = "window.__vtFlushChanges && window.__vtFlushChanges()";

// Used three times over: as the budget for all of openPage's steps together, as the time allowed
// for the answer to Page.navigate, and as the wait for a load event after that answer.
constexpr double kNavigationSeconds = 20;
// Limits a script, the title query after a load, and a screenshot.
constexpr double kScriptSeconds = 30;
// A browser that could not start is not tried again for this long: every script and load would
// otherwise start (and lose) a whole browser again, frame after frame.
constexpr double kStartRetrySeconds = 30;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits; missing bytes count as zero
// and their digits become '='. The single byte 0x4D gives n = 0x4D0000, digits 19 and 16, and so
// "TQ==". Empty input gives an empty string.
std::string encodeBase64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < size ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64[n & 63] : '=';
  }
  return out;
}

// Shifts six bits in per digit and takes a byte out whenever eight are there. For "TQ==" the
// digits 19 and 16 make 1232 with count 12; shifting right by 4 gives 77 (0x4D), and the four bits
// left over are dropped. Old bits running off the top of `bits` do no harm, since no more than the
// low 13 are still needed.
Data decodeBase64(const std::string& text) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = i;
    return t;
  }();
  Data out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int v = table[c];
    if (v < 0) continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  return out;
}

// Converts recursively, so nested arrays and objects keep their shape. Null, and any kind without
// a case of its own, becomes an empty Value.
Value toValue(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so plain results such as 3 come
    // this way. Values beyond the int64 range turn into a double, which may lose the lowest digits
    // but keeps the size and sign.
    case Json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return Value(j.get<double>());
    case Json::value_t::string:
      return Value(j.get<std::string>());
    case Json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(toValue(e));
      return Value(std::move(a));
    }
    case Json::value_t::object: {
      Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d.set(Value(it.key()), toValue(it.value()));
      return Value(std::move(d));
    }
    default:
      return Value();
  }
}

std::shared_ptr<NSError> scriptError(std::int64_t code, const std::string& text) {
  return NSError::errorWithDomain(WKErrorDomain, code, Dictionary{{"NSLocalizedDescription", text}});
}

// A script's result as the platform's value, or the error a caller gets.
std::pair<Value, std::shared_ptr<NSError>> scriptResult(const Json* result, const std::string& error) {
  // A null result means the command itself failed (timeout, lost browser, refused call), which is
  // a different case from a script that ran and threw.
  if (!result) return {Value(), scriptError(WKErrorUnknown, "The page could not run the script: " + error)};
  if (auto e = result->find("exceptionDetails"); e != result->end()) {
    // The exception's description is preferred because it holds the actual message; `text` stays
    // as the fallback when something without a description was thrown.
    std::string text = e->value("text", "exception");
    if (auto ex = e->find("exception"); ex != e->end() && ex->is_object())
      text = ex->value("description", text);
    return {Value(),
            scriptError(WKErrorJavaScriptExceptionOccurred, "A JavaScript exception occurred: " + text)};
  }
  auto r = result->find("result");
  if (r == result->end() || !r->is_object()) return {Value(), nullptr};
  std::string type = r->value("type", "undefined");
  std::string subtype = r->value("subtype", "");
  // Undefined and null both count as success with an empty value, so a caller tells them from a
  // failure by the missing error.
  if (type == "undefined" || subtype == "null") return {Value(), nullptr};
  // These have no plain JSON form to hand back. They are refused here, before the lookup of
  // "value" below could report them as an empty success.
  if (type == "function" || type == "symbol" || type == "bigint" || subtype == "node" || subtype == "window")
    return {Value(), scriptError(WKErrorJavaScriptResultTypeIsUnsupported,
                                 "JavaScript execution returned a result of an unsupported type")};
  // JSON has no spelling for these numbers, so the protocol sends them as text in a field of their
  // own. Any other text here is reported as unsupported.
  if (auto u = r->find("unserializableValue"); u != r->end() && u->is_string()) {
    std::string s = *u;
    if (s == "NaN") return {Value(std::numeric_limits<double>::quiet_NaN()), nullptr};
    if (s == "Infinity") return {Value(std::numeric_limits<double>::infinity()), nullptr};
    if (s == "-Infinity") return {Value(-std::numeric_limits<double>::infinity()), nullptr};
    if (s == "-0") return {Value(-0.0), nullptr};
    return {Value(), scriptError(WKErrorJavaScriptResultTypeIsUnsupported,
                                 "JavaScript execution returned a result of an unsupported type")};
  }
  auto v = r->find("value");
  if (v == r->end()) return {Value(), nullptr};
  return {toValue(*v), nullptr};
}

// The browser gives its reason as text, so the code is chosen by a piece of it:
// "net::ERR_NAME_NOT_RESOLVED" becomes NSURLErrorCannotFindHost. Unmatched text keeps
// NSURLErrorUnknown, with the full text still in the description.
std::shared_ptr<NSError> loadError(const std::string& url, const std::string& errorText) {
  std::int64_t code = NSURLErrorUnknown;
  if (errorText.find("FILE_NOT_FOUND") != std::string::npos) code = NSURLErrorFileDoesNotExist;
  if (errorText.find("NAME_NOT_RESOLVED") != std::string::npos) code = NSURLErrorCannotFindHost;
  return NSError::errorWithDomain(
      NSURLErrorDomain, code,
      Dictionary{{"NSLocalizedDescription", errorText}, {"NSErrorFailingURLKey", url}});
}

bool isHTTP(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Without a '#', find returns npos and substr then takes the whole string. "a.html#top" becomes
// "a.html".
std::string withoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

// An HTML string whose relative references resolve against `base`.
std::string withBase(const std::string& html, const std::string& base) {
  if (base.empty() || base == "about:blank") return html;
  // The address goes inside a double-quoted attribute, which a bare double quote would end early.
  std::string escaped;
  for (char c : base) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "<base href=\"" + escaped + "\">" + html;
}

// The regular-file test matters because directories normally pass the X_OK check too. stat follows
// symbolic links, so a link to an executable is accepted.
bool isExecutable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Collects one fetched answer for the page.
class FetchClient : public network::TransferClient {
 public:
  using Done = std::function<void(const network::TransferResponse&, const Data&, std::shared_ptr<NSError>)>;
  explicit FetchClient(Done done) : done_(std::move(done)) {}
  void transferDidReceiveResponse(network::TransferResponse response) override {
    response_ = std::move(response);
  }
  // Data may come in several pieces; they are joined here, because the answer goes to the page in
  // one message.
  void transferDidReceiveData(const std::uint8_t* data, std::size_t size) override {
    body_.insert(body_.end(), data, data + size);
  }
  void transferDidSendBodyData(std::int64_t, std::int64_t) override {}
  // Dropping the callback after its call keeps it from firing twice and releases what it captured,
  // including its reference to the engine.
  void transferDidComplete(std::shared_ptr<NSError> error) override {
    if (done_) done_(response_, body_, std::move(error));
    done_ = nullptr;
  }

 private:
  Done done_;
  network::TransferResponse response_;
  Data body_;
};

}  // namespace

// The engine's record of one view's page, shared by the main, control and reader threads; its
// changing fields are read and written under the engine's mutex_. Callbacks hold it by shared
// pointer, so it can outlive its entry in pages_; `closed` tells them that this has happened.
struct WKChromiumEngine::Page {
  std::uint64_t id = 0;
  // Weak, so the record does not keep the view alive; each use locks it and skips the view when it
  // is gone.
  std::weak_ptr<WKWebView> view;
  // Both are empty while the page has no live browser target. An empty sessionId is what makes
  // whenReady open the page, so clearing it is how a lost page gets a new one.
  std::string sessionId, targetId;
  bool opening = false, closed = false;
  // Work held until the page opens. Each entry is called with the session, or with an empty string
  // when opening failed.
  std::vector<std::function<void(const std::string&)>> waiting;
  double width = 0, height = 0, deviceScale = 1, zoom = 1;
  // What the browser was last told; a new document starts at the page's own scale.
  double appliedWidth = -1, appliedHeight = -1, appliedScale = -1, appliedZoom = -1;
  // An HTML string served when the page asks for this address.
  std::string documentURL, documentHTML;
  // True until the browser first asks for documentURL; that one request takes the HTML, and later
  // ones for the same address go to the network.
  bool documentPending = false;
  std::optional<WKNavigationRequest> lastRequest;
  std::uint64_t navigation = 0;  // serial of the latest load
  bool navigationDone = true;
  // The document the latest load waits for: the plain load event names none, so an earlier document's
  // (or the blank start page's) could end it. Its frame and loaders come with the browser's answer to
  // the navigation: the first, then those of pages it moved on to by itself. Events before that answer
  // wait in `early`.
  struct LoadEvent {
    bool load = false;  // else the frame committed a document
    std::string frame, loader;
  };
  bool loaderKnown = false, committed = false;
  std::string loadFrame;
  std::vector<std::string> loaders;
  std::vector<LoadEvent> early;
  // Whether `event` is the load of the document awaited; notes what the frame committed.
  bool isAwaitedLoad(const LoadEvent& event) {
    // Say the answer named loader A, so `loaders` is {A}. A commit of X before A's belongs to an
    // older document and is ignored; A's commit sets `committed`; a later commit of B means the
    // page moved on, so B is added. From then on a load event of A or B returns true, and one of X
    // does not. Events of other frames, such as iframes, are ignored.
    if (event.frame != loadFrame || loaders.empty()) return false;
    bool known = std::find(loaders.begin(), loaders.end(), event.loader) != loaders.end();
    if (event.load) return known;
    if (event.loader == loaders.front())
      committed = true;
    else if (committed && !known)
      loaders.push_back(event.loader);
    return false;
  }
  // Holds virtual time from a load's start until its first picture is shown.
  std::shared_ptr<PendingWork> loading;
  // The load whose first picture is awaited: only a capture begun after it finished may end the hold.
  std::uint64_t drawAwaited = 0;
  // `shooting` means a capture is under way; `dirty` means another was asked for meanwhile and has
  // to follow.
  bool shooting = false, dirty = false;
};

// The pointer is never deleted, so the engine stays usable while other static objects are
// destroyed; the browser process is ended by the exit handler instead of the destructor.
std::shared_ptr<WKChromiumEngine> WKChromiumEngine::shared() {
  static auto* engine = [] {
    auto* e = new std::shared_ptr<WKChromiumEngine>(std::make_shared<WKChromiumEngine>());
    // Registered after the queues the engine uses exist, so it runs before they are torn down.
    std::atexit([] { WKChromiumEngine::shared()->shutdown(); });
    return e;
  }();
  return *engine;
}

// A VT_CHROMIUM that is set but does not name an executable gives an empty result rather than a
// search of PATH, so a wrong setting shows up. Otherwise the first directory with either name
// wins: "chromium-browser" in an early directory comes before "chromium" in a later one.
std::string WKChromiumEngine::findExecutable() {
  if (const char* setting = std::getenv("VT_CHROMIUM"); setting && *setting)
    return isExecutable(setting) ? std::string(setting) : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string candidate = dir + "/" + name;
      if (isExecutable(candidate)) return candidate;
    }
  }
  return {};
}

// The observer holds a plain `this`, which is why the destructor removes it before doing anything
// else.
WKChromiumEngine::WKChromiumEngine() : control_(DispatchQueue::create("phone.webkit.BrowserQueue")) {
  terminateObserver_ = NotificationCenter::defaultCenter().addObserver(
      UIApplicationWillTerminateNotification, nullptr, [this](const Notification&) { shutdown(); });
}

WKChromiumEngine::~WKChromiumEngine() {
  NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
  shutdown();
}

bool WKChromiumEngine::isRunning() const {
  std::lock_guard lock(mutex_);
  // pipe_ stays set after the browser has gone away, until the next start or shutdown, so the
  // pointer alone does not show a running browser.
  return pipe_ && pipe_->alive();
}

double WKChromiumEngine::lastStartSeconds() const {
  std::lock_guard lock(mutex_);
  return lastStartSeconds_;
}

int WKChromiumEngine::failedStarts() const {
  std::lock_guard lock(mutex_);
  return failedStarts_;
}

// The pipe is taken out under the lock but closed after it: closing fails the pending calls, and
// their callbacks lock mutex_ themselves. A second call finds no pipe and has nothing to close.
// The Page records stay, without sessions, so later work on a page would open it again.
void WKChromiumEngine::shutdown() {
  std::shared_ptr<DevToolsPipe> pipe;
  {
    std::lock_guard lock(mutex_);
    pipe = std::move(pipe_);
    sessions_.clear();
    for (auto& [id, page] : pages_) {
      page->sessionId.clear();
      page->targetId.clear();
    }
  }
  if (pipe) pipe->close();
}

// Returns the live browser or starts one, and null when that is not possible. It can block for as
// long as a launch takes, so openPage calls it on the control queue. The lock is not held during
// the launch, since events may already arrive and need it.
std::shared_ptr<DevToolsPipe> WKChromiumEngine::browser() {
  {
    std::lock_guard lock(mutex_);
    if (pipe_ && pipe_->alive()) return pipe_;
    // A browser that went away took every page's session with it.
    sessions_.clear();
    for (auto& [id, page] : pages_) {
      page->sessionId.clear();
      page->targetId.clear();
    }
  }
  std::string executable = findExecutable();
  // No executable is not counted as a failed start and sets no waiting time, so a browser that
  // appears later is used at the next try.
  if (executable.empty()) return nullptr;
  auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // After a failure at second 0, a call at second 12 returns null without a launch, and one at
    // second 31 tries again.
    if (failedStart_ && std::chrono::duration<double>(started - *failedStart_).count() < kStartRetrySeconds)
      return nullptr;
  }
  std::string error;
  std::shared_ptr<DevToolsPipe> pipe = DevToolsPipe::launch(
      executable,
      [this](const std::string& method, const Json& params, const std::string& sessionId) {
        onEvent(method, params, sessionId);
      },
      &error);
  if (!pipe) {
    std::lock_guard lock(mutex_);
    failedStart_ = std::chrono::steady_clock::now();
    ++failedStarts_;
    return nullptr;
  }
  // A dead pipe may still be in pipe_. It is swapped out under the lock and closed outside it, for
  // the same reason as in shutdown.
  std::shared_ptr<DevToolsPipe> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(pipe_);
    pipe_ = pipe;
    failedStart_.reset();
    lastStartSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  if (old) old->close();
  return pipe;
}

// Callers must not hold mutex_: it is taken here, and without a browser `reply` runs at once on
// the calling thread, where it may lock it again. The local copy of the pipe keeps it alive
// through the call even if shutdown takes pipe_ meanwhile.
void WKChromiumEngine::call(const std::string& method, Json params, const std::string& sessionId,
                            std::function<void(const Json*, const std::string&)> reply, double timeout) {
  std::shared_ptr<DevToolsPipe> pipe;
  {
    std::lock_guard lock(mutex_);
    pipe = pipe_;
  }
  if (!pipe) {
    if (reply) reply(nullptr, method + ": the browser is not running");
    return;
  }
  pipe->call(method, std::move(params), sessionId, std::move(reply), timeout);
}

WKChromiumEngine::PageRef WKChromiumEngine::pageById(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second;
}

// Goes from session to page id to record, and gives null for sessions that were closed or
// replaced, which is how late events of an old session are recognised.
WKChromiumEngine::PageRef WKChromiumEngine::pageBySession(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto s = sessions_.find(sessionId);
  if (s == sessions_.end()) return nullptr;
  auto it = pages_.find(s->second);
  return it == pages_.end() ? nullptr : it->second;
}

// The caller holds mutex_. Sizes become whole pixels of at least 1, since the browser is given
// integers: a width of 374.5 becomes 375, and an empty view becomes 1 by 1. A zoom that is zero,
// negative or not finite becomes 1, so the -1 in the applied fields can never equal a real value.
void WKChromiumEngine::readGeometry(const WKWebView& view, Page& page) {
  Size size = view.bounds().size;
  page.width = std::max(1.0, std::round(size.width));
  page.height = std::max(1.0, std::round(size.height));
  page.deviceScale = std::max(1.0, UIScreen::mainScreen().scale());
  double zoom = view.scrollView() ? view.scrollView()->zoomScale() : 1.0;
  page.zoom = std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
}

// With `create` false an unknown view gives null, so a mere resize does not make a page. A new
// record needs a view already owned by a shared pointer, because it takes a weak reference through
// shared_from_this.
WKChromiumEngine::PageRef WKChromiumEngine::pageFor(const WKWebView& view, bool create) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(view.pageIdentifier());
  if (it != pages_.end()) return it->second;
  if (!create) return nullptr;
  auto page = std::make_shared<Page>();
  page->id = view.pageIdentifier();
  page->view = std::static_pointer_cast<WKWebView>(const_cast<WKWebView&>(view).shared_from_this());
  readGeometry(view, *page);
  pages_[page->id] = page;
  return page;
}

// Runs `work` with the page's session, or with an empty string when there is none to be had. It
// may run at once on the calling thread or later on the control queue, so it must cope with both.
// The work is called outside the lock because it sends commands and takes mutex_ itself.
void WKChromiumEngine::whenReady(const PageRef& page, std::function<void(const std::string&)> work) {
  std::string session;
  bool open = false;
  std::function<void(const std::string&)> now;  // runs at once: the page is closed ("") or open
  {
    std::lock_guard lock(mutex_);
    if (page->closed || !page->sessionId.empty()) {
      session = page->closed ? "" : page->sessionId;
      now = std::move(work);
    } else {
      page->waiting.push_back(std::move(work));
      // The first caller sets `opening` and starts the open; others arriving meanwhile just queue,
      // so one page does not get two browser targets.
      if (!page->opening) page->opening = open = true;
    }
  }
  if (now) {
    now(session);
  } else if (open) {
    auto self = shared_from_this();
    control_->async([self, page] { self->openPage(page); });
  }
}

void WKChromiumEngine::openPage(const PageRef& page) {
  // Clearing `opening` lets the next whenReady try again. The queue is swapped out under the lock
  // and called after it, so each entry runs once and may queue new work.
  auto fail = [&] {
    std::vector<std::function<void(const std::string&)>> waiting;
    {
      std::lock_guard lock(mutex_);
      page->opening = false;
      waiting.swap(page->waiting);
    }
    for (auto& w : waiting) w("");
  };
  auto pipe = browser();
  if (!pipe) return fail();
  // Synchronous steps on this queue: the answers come on the reader thread. The queue holds the virtual
  // clock meanwhile, so all the steps together get one deadline: a browser that answers each step just in
  // time must not stop the application's time for the sum of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kNavigationSeconds);
  auto callSync = [&](const std::string& method, Json params,
                      const std::string& session) -> std::optional<Json> {
    // If the first step took 12 of the 20 seconds, the next gets at most 8. Once nothing is left,
    // the remaining steps return without sending anything.
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    // Shared because std::function needs a copyable callable and a promise can only be moved. The
    // wait below ends because the pipe answers every call exactly once, with an error at the
    // latest after `left` seconds.
    auto promise = std::make_shared<std::promise<std::optional<Json>>>();
    auto future = promise->get_future();
    pipe->call(
        method, std::move(params), session,
        [promise](const Json* result, const std::string&) {
          promise->set_value(result ? std::optional<Json>(*result) : std::nullopt);
        },
        left);
    return future.get();
  };
  auto target = callSync("Target.createTarget", {{"url", "about:blank"}}, "");
  // On this non-const JSON a missing key yields null instead of failing, so one is_string test
  // covers both a missing and a mistyped id.
  if (!target || !(*target)["targetId"].is_string()) return fail();
  std::string targetId = (*target)["targetId"];
  // With `flatten` the session id travels in each message beside the method, which is how commands
  // and events are matched to their page.
  auto attached = callSync("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "");
  if (!attached || !(*attached)["sessionId"].is_string()) return fail();
  std::string session = (*attached)["sessionId"];
  // The view may have closed during the steps above, when webViewWillClose had no target id to
  // close, so the new target is closed here. Otherwise the session is registered before the
  // domains below are enabled, so that their first events already find the page.
  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = page->closed;
    if (!closed) sessions_[session] = page->id;
  }
  if (closed) {
    pipe->call("Target.closeTarget", {{"targetId", targetId}}, "", nullptr);
    return fail();
  }
  // Different parts of the browser answer these, so each is waited for: a navigation sent before the
  // page's change observer is in place would load a document without it.
  callSync("Page.enable", Json::object(), session);
  // Lifecycle events name the document they belong to, which the plain load event does not.
  callSync("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
  callSync("Runtime.enable", Json::object(), session);
  callSync("Runtime.addBinding", {{"name", kChangeBinding}}, session);
  // Installed for documents still to come, so it runs in each new one before the page's own
  // scripts.
  callSync("Page.addScriptToEvaluateOnNewDocument", {{"source", kChangeObserver}}, session);
  // Just http and https requests are paused. The data: addresses that navigate builds for HTML
  // strings, and the blank start page, load without passing through onRequestPaused.
  callSync("Fetch.enable",
           {{"patterns", Json::array({{{"urlPattern", "http://*"}, {"requestStage", "Request"}},
                                      {{"urlPattern", "https://*"}, {"requestStage", "Request"}}})}},
           session);
  if (std::chrono::steady_clock::now() >= deadline) {
    // A step went unanswered: a page without its observer or its fetching would show wrong.
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(session);
    }
    pipe->call("Target.closeTarget", {{"targetId", targetId}}, "", nullptr);
    return fail();
  }
  applyGeometry(page, session);
  std::vector<std::function<void(const std::string&)>> waiting;
  std::optional<WKNavigationRequest> reload;
  {
    std::lock_guard lock(mutex_);
    page->sessionId = session;
    page->targetId = targetId;
    page->opening = false;
    waiting.swap(page->waiting);
    // A page that lost its browser shows again what it showed.
    if (page->lastRequest && page->navigationDone && waiting.empty()) reload = page->lastRequest;
  }
  // Queued work runs first and in order. A reload is chosen just when none was waiting, so it
  // cannot overtake a load that was already asked for.
  for (auto& w : waiting) w(session);
  if (reload) navigate(page, *reload);
}

// Sends what differs from the last values sent and returns whether anything did, so callers know a
// new picture is needed. Comparing and recording happen under one lock, so two threads seeing the
// same change do not both send it. A width going from 320 to 375 at an unchanged zoom of 1 sends
// the metrics and then the scale again.
bool WKChromiumEngine::applyGeometry(const PageRef& page, const std::string& sessionId) {
  double width, height, scale, zoom;
  bool metrics, zoomed;
  {
    std::lock_guard lock(mutex_);
    width = page->width;
    height = page->height;
    scale = page->deviceScale;
    zoom = page->zoom;
    metrics = width != page->appliedWidth || height != page->appliedHeight || scale != page->appliedScale;
    zoomed = zoom != page->appliedZoom;
    page->appliedWidth = width;
    page->appliedHeight = height;
    page->appliedScale = scale;
    page->appliedZoom = zoom;
  }
  if (metrics)
    call("Emulation.setDeviceMetricsOverride",
         {{"width", static_cast<int>(width)},
          {"height", static_cast<int>(height)},
          {"deviceScaleFactor", scale},
          {"mobile", false}},
         sessionId, nullptr);
  if (metrics || zoomed)
    call("Emulation.setPageScaleFactor", {{"pageScaleFactor", zoom}}, sessionId, nullptr);
  return metrics || zoomed;
}

void WKChromiumEngine::load(WKWebView& webView, const WKNavigationRequest& request) {
  auto page = pageFor(webView, true);
  {
    std::lock_guard lock(mutex_);
    readGeometry(webView, *page);
  }
  navigate(page, request);
}

// Each load gets a new serial; answers, events and timers carry the one they belong to and are
// dropped once a newer load has begun. All tracking of the previous document is reset in the same
// locked step, so no event is judged by a mix of old and new state.
void WKChromiumEngine::navigate(const PageRef& page, const WKNavigationRequest& request) {
  std::uint64_t serial;
  {
    std::lock_guard lock(mutex_);
    serial = ++page->navigation;
    page->navigationDone = false;
    page->lastRequest = request;
    // Replaces the record's hold from an earlier load, so time stays held for the newest one.
    page->loading = std::make_shared<PendingWork>();
    page->documentPending = false;
    page->loaderKnown = page->committed = false;
    page->loadFrame.clear();
    page->loaders.clear();
    page->early.clear();
  }
  if (auto view = page->view.lock()) {
    DispatchQueue::main().async([view] { view->navigationDidStart(); });
  }
  auto self = shared_from_this();
  whenReady(page, [self, page, request, serial](const std::string& session) {
    if (session.empty()) return self->failNavigation(page, "the browser is not available");
    self->applyGeometry(page, session);
    std::string url = request.url;
    // An HTML string with an http address is loaded by going to that address and answering the
    // paused request with the string, so the document really has that address. Any other base
    // cannot be paused, so the string goes into a data: address with a base element in front.
    if (request.isHTMLString) {
      if (isHTTP(request.url)) {
        std::lock_guard lock(self->mutex_);
        page->documentURL = withoutFragment(request.url);
        page->documentHTML = request.html;
        page->documentPending = true;
      } else {
        std::string html = withBase(request.html, request.url);
        // Base64 keeps characters such as '#' and '%' in the HTML from being read as parts of the
        // address.
        url = "data:text/html;charset=utf-8;base64," +
              encodeBase64(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
      }
    }
    self->call(
        "Page.navigate", {{"url", url}}, session,
        [self, page, serial, sessionId = session](const Json* result, const std::string& error) {
          {
            std::lock_guard lock(self->mutex_);
            // A newer load has taken over and will report for itself, so neither success nor
            // failure of this one is passed on.
            if (serial != page->navigation) return;
          }
          if (!result) return self->failNavigation(page, error);
          // The command can succeed while the load fails; the reason then comes in errorText, and
          // no load event is waited for.
          if (auto e = result->find("errorText"); e != result->end() && e->is_string() && !e->empty())
            return self->failNavigation(page, *e);
          bool loaded;
          {
            std::lock_guard lock(self->mutex_);
            if (serial != page->navigation) return;
            page->loaderKnown = true;
            page->loadFrame = result->value("frameId", "");
            page->loaders = {result->value("loaderId", "")};
            // Without a loader only the fragment changed: the document stays and no load follows.
            loaded = !result->contains("loaderId");
            // Replays what came before this answer, oldest first. isAwaitedLoad stands before the
            // `||` so that it runs for every event: it also notes commits, which would be skipped
            // once `loaded` was true.
            for (const auto& event : page->early) loaded = page->isAwaitedLoad(event) || loaded;
            page->early.clear();
          }
          if (loaded) return self->finishNavigation(page, sessionId, serial);
          // A page whose load event never comes (a stalled resource) is taken as loaded after a while.
          std::shared_ptr<DevToolsPipe> pipe;
          {
            std::lock_guard lock(self->mutex_);
            pipe = self->pipe_;
          }
          if (pipe) {
            std::string session;
            {
              std::lock_guard lock(self->mutex_);
              session = page->sessionId;
            }
            // If the load event came in time, finishNavigation finds the load done and returns.
            // With up to 20 seconds for the answer and 20 more here, a stalled page counts as
            // loaded about 40 seconds after the command at the latest.
            pipe->after(kNavigationSeconds,
                        [self, page, serial, session] { self->finishNavigation(page, session, serial); });
          }
        },
        kNavigationSeconds);
  });
}

// Reached from the navigation's answer, from a load event and from the timer, in any order. The
// first to arrive sets navigationDone under the lock and the others return, so the view is told
// once per load.
void WKChromiumEngine::finishNavigation(const PageRef& page, const std::string& sessionId,
                                        std::uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    if (page->navigationDone || serial != page->navigation) return;
    page->navigationDone = true;
    // A capture begun from now on shows the new document and may end the hold on time; one already
    // under way recorded the older value.
    page->drawAwaited = page->navigation;
    // No zoom equals -1, so applyGeometry sends the scale again, which the new document has not
    // been given.
    page->appliedZoom = -1;
  }
  applyGeometry(page, sessionId);
  auto self = shared_from_this();
  // The title is asked for before the view is told, so both come together. If the query fails the
  // title is empty, but the load still counts as finished. The redraw comes last, after
  // drawAwaited was set.
  call(
      "Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}}, sessionId,
      [self, page](const Json* result, const std::string& error) {
        auto [value, err] = scriptResult(result, error);
        std::string title = value.isString() ? value.string() : std::string();
        if (auto view = page->view.lock())
          DispatchQueue::main().async([view, title] { view->navigationDidFinish(title); });
        self->redraw(page);
      },
      kScriptSeconds);
}

// Ends the current load without a serial check, so callers that can be late compare the serial
// first. With the view already gone nobody is told, and the hold on time is released on return.
void WKChromiumEngine::failNavigation(const PageRef& page, const std::string& errorText) {
  std::string url;
  std::shared_ptr<PendingWork> loading;
  {
    std::lock_guard lock(mutex_);
    page->navigationDone = true;
    page->drawAwaited = 0;
    page->documentPending = false;
    if (page->lastRequest) url = page->lastRequest->url;
    loading = std::move(page->loading);
  }
  auto error = loadError(url, errorText);
  if (auto view = page->view.lock()) {
    // The hold on time ends once the view was told.
    DispatchQueue::main().async([view, error, loading] { view->navigationDidFail(error); });
  }
}

// Takes one picture at a time and passes it from the reader thread to the control queue for
// decoding and then to the main queue for showing. Without a session it does nothing, since
// opening and loading lead to a redraw of their own.
void WKChromiumEngine::redraw(const PageRef& page) {
  std::string session;
  double scale;
  std::uint64_t awaited;
  {
    std::lock_guard lock(mutex_);
    if (page->closed || page->sessionId.empty()) return;
    // However many changes come during a capture, they lead to just one more: the picture being
    // taken may miss them, while the next shows them all.
    if (page->shooting) {
      page->dirty = true;
      return;
    }
    page->shooting = true;
    session = page->sessionId;
    scale = page->deviceScale;
    // Remembered from the start of the capture. If it began with load 3 awaited and load 4 starts
    // before the answer, the numbers differ and the hold of load 4 stays.
    awaited = page->drawAwaited;
  }
  auto self = shared_from_this();
  call(
      "Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}, {"optimizeForSpeed", true}},
      session,
      [self, page, scale, awaited](const Json* result, const std::string&) {
        std::shared_ptr<PendingWork> loading;
        bool again;
        {
          std::lock_guard lock(self->mutex_);
          page->shooting = false;
          again = page->dirty;
          page->dirty = false;
          // A picture of an earlier document does not end the hold of the load under way.
          if (awaited != 0 && awaited == page->navigation && page->drawAwaited == awaited)
            loading = page->loading;
        }
        if (result && (*result)["data"].is_string()) {
          std::string text = (*result)["data"];
          // Decoding in order on one queue keeps the newest picture last.
          self->control_->async([self, page, text = std::move(text), scale, loading] {
            CGImageRef picture = CGImage::createWithPNGData(decodeBase64(text));
            auto view = page->view.lock();
            // An unreadable picture or a vanished view still has to end the hold, or time would
            // wait for a picture that is not coming. The comparison with page->loading leaves a
            // newer load's hold in place.
            if (!picture || !view) {
              std::lock_guard lock(self->mutex_);
              if (loading && page->loading == loading) {
                page->loading.reset();
                page->drawAwaited = 0;
              }
              return;
            }
            // The hold goes after pageDidDraw, so time does not move on before the view has its
            // picture. The view is called before the lock is taken, so it may call back into the
            // engine.
            DispatchQueue::main().async([self, page, view, picture, scale, loading] {
              view->pageDidDraw(picture, scale);
              std::lock_guard lock(self->mutex_);
              if (loading && page->loading == loading) {
                page->loading.reset();
                page->drawAwaited = 0;
              }
            });
          });
        } else {
          // A failed capture ends the hold as well, for the same reason as an unreadable one.
          std::lock_guard lock(self->mutex_);
          if (loading && page->loading == loading) {
            page->loading.reset();
            page->drawAwaited = 0;
          }
        }
        if (again) self->redraw(page);
      },
      kScriptSeconds);
}

// Calls `done` once, with the value or an error, on whichever thread the last answer arrives;
// callers that need a certain thread must switch to it themselves. A view that never loaded
// anything gets a page here, and the script then runs in the blank document.
void WKChromiumEngine::evaluate(const std::string& script, const WKWebView& webView, Completion done) {
  auto page = pageFor(webView, true);
  {
    std::lock_guard lock(mutex_);
    readGeometry(webView, *page);
  }
  auto self = shared_from_this();
  whenReady(page, [self, page, script, done](const std::string& session) {
    if (session.empty()) {
      done(Value(), scriptError(WKErrorWebContentProcessTerminated, "The page is not available"));
      return;
    }
    if (self->applyGeometry(page, session)) self->redraw(page);
    // The answer goes out after the page has told of the changes the script made, so a redraw is
    // under way before the caller hears back.
    struct Outcome {
      std::mutex m;
      int replies = 0;
      Value value;
      std::shared_ptr<NSError> error;
    };
    auto outcome = std::make_shared<Outcome>();
    // Both commands below report here and the second report calls `done`. The value is copied and
    // the lock released first, so a slow or re-entrant caller does not run under it.
    auto finish = [outcome, done] {
      std::unique_lock lock(outcome->m);
      if (++outcome->replies < 2) return;
      Value v = outcome->value;
      auto e = outcome->error;
      lock.unlock();
      done(v, e);
    };
    // With awaitPromise false a promise is not waited for, so a script that returns one does not
    // get its settled value.
    self->call(
        "Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}},
        session,
        [outcome, finish](const Json* result, const std::string& error) {
          auto [value, err] = scriptResult(result, error);
          {
            std::lock_guard lock(outcome->m);
            outcome->value = value;
            outcome->error = err;
          }
          finish();
        },
        kScriptSeconds);
    // Sent second on the same session, so it runs after the script and sees its changes. Its own
    // result is ignored; a failure counts as a report too, so `done` is not left waiting.
    self->call(
        "Runtime.evaluate", {{"expression", kFlushChanges}, {"returnByValue", true}}, session,
        [finish](const Json*, const std::string&) { finish(); }, kScriptSeconds);
  });
}

// A view without a page has nothing to resize. For a page not yet open the new size is just
// stored, and openPage applies it.
void WKChromiumEngine::webViewDidChangeGeometry(WKWebView& webView) {
  auto page = pageFor(webView, false);
  if (!page) return;
  std::string session;
  {
    std::lock_guard lock(mutex_);
    readGeometry(webView, *page);
    session = page->sessionId;
  }
  if (session.empty()) return;
  if (applyGeometry(page, session)) redraw(page);
}

// Erasing the record and setting `closed` happen under one lock, so later lookups miss the page
// while callbacks still holding it see the flag. With no target yet there is nothing to close
// here; an open still under way closes its own.
void WKChromiumEngine::webViewWillClose(std::uint64_t pageId) {
  PageRef page;
  std::string target;
  {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(pageId);
    if (it == pages_.end()) return;
    page = it->second;
    pages_.erase(it);
    page->closed = true;
    sessions_.erase(page->sessionId);
    target = page->targetId;
    page->loading.reset();
  }
  if (!target.empty()) call("Target.closeTarget", {{"targetId", target}}, "", nullptr);
}

// Runs on the pipe's reader thread, so it must not wait for an answer: that answer would have to
// be read by this same thread.
void WKChromiumEngine::onEvent(const std::string& method, const Json& params, const std::string& sessionId) {
  if (method == "Target.detachedFromTarget" || method == "Inspector.targetCrashed") {
    // A crash is reported on the page's own session, while a detach names the lost session in its
    // parameters.
    std::string session = method == "Inspector.targetCrashed" ? sessionId : params.value("sessionId", "");
    PageRef page = pageBySession(session);
    if (!page) return;
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(session);
      page->sessionId.clear();
      page->targetId.clear();
      // The answer of a running capture may come late or as an error; clearing the flag now lets
      // the page draw again once it is reopened.
      page->shooting = false;
      // Nothing more will be drawn for it: time may move on.
      page->loading.reset();
      page->drawAwaited = 0;
    }
    if (method == "Inspector.targetCrashed") failNavigation(page, "the page's process ended");
    return;
  }
  PageRef page = pageBySession(sessionId);
  if (!page) {
    // A request of a page that is gone still needs an answer, or the browser waits on it.
    if (method == "Fetch.requestPaused")
      call("Fetch.failRequest", {{"requestId", params.value("requestId", "")}, {"errorReason", "Aborted"}},
           sessionId, nullptr);
    return;
  }
  if (method == "Page.frameNavigated" ||
      (method == "Page.lifecycleEvent" && params.value("name", "") == "load")) {
    Page::LoadEvent event;
    event.load = method == "Page.lifecycleEvent";
    // Stands in for a missing frame object, so the lookups below give empty strings. It is static
    // because `where` keeps a pointer to it.
    static const Json none = Json::object();
    const Json* where = &params;
    if (!event.load) {
      auto frame = params.find("frame");
      where = frame != params.end() && frame->is_object() ? &*frame : &none;
    }
    // The two events place their ids differently: a lifecycle event has frameId at the top, a
    // navigated frame has id inside its frame object. loaderId has the same name in both.
    event.frame = where->value(event.load ? "frameId" : "id", "");
    event.loader = where->value("loaderId", "");
    bool loaded = false;
    std::uint64_t serial;
    {
      std::lock_guard lock(mutex_);
      // With no load being waited for, events such as those of a later in-page navigation are of
      // no interest.
      if (page->navigationDone) return;
      // Read under the lock and passed on, because a new load may begin between releasing it and
      // finishNavigation, which then sees the mismatch.
      serial = page->navigation;
      if (!page->loaderKnown) {
        // Bounded: a page cannot fill memory before the browser answers.
        if (page->early.size() < 256) page->early.push_back(std::move(event));
        return;
      }
      loaded = page->isAwaitedLoad(event);
    }
    if (loaded) finishNavigation(page, sessionId, serial);
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") == kChangeBinding) redraw(page);
  } else if (method == "Fetch.requestPaused") {
    onRequestPaused(page, sessionId, params);
  }
}

// Every paused request needs one answer, fulfilled or failed, or the browser keeps the page
// waiting. It is answered from the pending HTML string, or later, when the transfer completes.
void WKChromiumEngine::onRequestPaused(const PageRef& page, const std::string& sessionId,
                                       const Json& params) {
  std::string requestId = params.value("requestId", "");
  const Json& request = params.contains("request") ? params["request"] : Json::object();
  std::string url = request.value("url", "");
  std::string html;
  bool served = false;
  {
    std::lock_guard lock(mutex_);
    // Both sides are compared without fragment, so a load of "page#part" still matches. Clearing
    // the flag in the same locked step gives the string to one request only.
    if (page->documentPending && withoutFragment(url) == page->documentURL) {
      page->documentPending = false;
      html = page->documentHTML;
      served = true;
    }
  }
  auto self = shared_from_this();
  // Captures copies of the ids because it may run long after this function has returned. A status
  // of 0 or less, from an answer that carried none, is sent as 200.
  auto fulfil = [self, requestId, sessionId](long status, const Json& headers, const Data& body) {
    self->call("Fetch.fulfillRequest",
               {{"requestId", requestId},
                {"responseCode", status > 0 ? status : 200},
                {"responseHeaders", headers},
                {"body", encodeBase64(body.data(), body.size())}},
               sessionId, nullptr);
  };
  if (served) {
    fulfil(200, Json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}}),
           Data(html.begin(), html.end()));
    return;
  }
  network::TransferPlan plan;
  plan.url = url;
  plan.method = request.value("method", "GET");
  if (auto h = request.find("headers"); h != request.end() && h->is_object())
    for (auto it = h->begin(); it != h->end(); ++it)
      if (it.value().is_string()) plan.headers.emplace_back(it.key(), it.value().get<std::string>());
  if (auto body = request.find("postData"); body != request.end() && body->is_string()) {
    std::string b = *body;
    plan.body = Data(b.begin(), b.end());
  }
  // The same trust as the URL session's.
  plan.caFile = NSURLSessionConfiguration::defaultTLSTrustedCertificatesFile();
  auto client = std::make_shared<FetchClient>(
      [self, requestId, sessionId, fulfil](const network::TransferResponse& response, const Data& body,
                                           std::shared_ptr<NSError> error) {
        if (error) {
          // The browser accepts only its own set of reason names, so the two errors with a clear
          // counterpart are mapped and the rest become "Failed".
          std::string reason = error->code() == NSURLErrorTimedOut         ? "TimedOut"
                               : error->code() == NSURLErrorCannotFindHost ? "NameNotResolved"
                                                                           : "Failed";
          self->call("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", reason}}, sessionId,
                     nullptr);
          return;
        }
        Json headers = Json::array();
        for (const auto& [name, value] : response.headers) {
          // Header names ignore case, so "Content-Length" and "content-length" must both match.
          // Passing these on would describe the body as it was sent, with another length or still
          // compressed, and the browser would misread it.
          std::string lower;
          for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // The body arrives decoded and whole.
          if (lower == "content-encoding" || lower == "content-length" || lower == "transfer-encoding")
            continue;
          headers.push_back({{"name", name}, {"value", value}});
        }
        fulfil(response.statusCode, headers, body);
      });
  // The transfer runs on its own and this returns at once, so the reader thread stays free for
  // other messages. The client's callback holds the engine until the answer has gone out.
  network::TransferWorker::shared().start(std::move(plan), client);
}

}  // namespace phone
