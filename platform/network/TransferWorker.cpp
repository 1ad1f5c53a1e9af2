/*
 * Runs HTTP transfers and raw connected streams on one detached thread around a curl multi handle.
 * The public calls just queue commands and wake that thread; its loop runs the commands, lets curl
 * work, settles finished transfers, moves stream bytes and then polls. Since transfers are touched
 * on that thread alone, they need no lock, and the mutex covers just the command queue and the id
 * counter. Client events and stream handlers run there too, so a slow one holds up the other
 * transfers. A transfer ends through `finish`, which answers its open reads and writes before it
 * tells the client.
 */
#include "platform/network/TransferWorker.h"

#include <curl/curl.h>
#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ThreadName.h"

namespace phone::network {

namespace {

using SteadyClock = std::chrono::steady_clock;
// How long a transfer may go without progress and still count as pending work. After that `run`
// drops the count, and the next sign of activity in `touch` restores it; the transfer itself goes
// on.
constexpr double kStallGraceSeconds = 2.0;

// Monotonic, so a change of the system's clock cannot make a transfer look stalled.
double steadySeconds() {
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// Translates curl's result for transfers that failed by themselves. Refused redirects and
// oversized answers also end in a curl write error, but `completed` sorts those out first, so a
// write error that gets here while downloading means the file took fewer bytes than it was given.
std::int64_t codeForCurl(CURLcode rc, bool downloading) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return NSURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return NSURLErrorTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return NSURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
      return NSURLErrorSecureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return NSURLErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return NSURLErrorHTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
      return NSURLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return NSURLErrorCannotDecodeContentData;
    case CURLE_WRITE_ERROR:
      return downloading ? NSURLErrorCannotWriteToFile : NSURLErrorUnknown;
    case CURLE_READ_ERROR:
      return NSURLErrorNoPermissionsToReadFile;
    case CURLE_ABORTED_BY_CALLBACK:
      return NSURLErrorCancelled;
    default:
      return NSURLErrorUnknown;
  }
}

// Gives an empty string for a file that cannot be opened as well as for an empty one; `blobFor`
// treats both as nothing to add.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& noProxy() {
  static const std::string list = [] {
    std::string l = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(name);
      if (v && *v) return std::string(v) + "," + l;
    }
    return l;
  }();
  return list;
}

// The system's authorities plus a private file. Where the system keeps its authorities as a lookup
// directory (one file per certificate, named by subject hash), curl gets the private file and that
// directory: a chain's issuer is read from it when a handshake needs it. Otherwise both go as one PEM
// blob, built once per file version; curl copies such a blob into every request and parses all of it
// (some 140 certificates, about 1.2 MB once parsed) for every connection.
class TrustStore {
 public:
  static bool usableFile(const std::string& file) {
    struct stat st {};
    return !file.empty() && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  }

  // The system's lookup directory, or null when there is none with hashed names in it.
  static const char* systemDirectory() {
    static const std::string dir = [] {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      // The `capath` field exists only in version data of this age or newer, so the age must be
      // checked before the field is read.
      if (!info || info->age < CURLVERSION_SEVENTH || !info->capath) return std::string();
      std::string d = info->capath;
      DIR* listing = opendir(d.c_str());
      if (!listing) return std::string();
      bool hashed = false;
      while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        // A hashed name is eight hexadecimal digits, a dot and a digit, such as "0a1b2c3d.0", ten
        // characters in all. The length test comes first so that the indexing stays inside the
        // name. One match is enough to accept the directory.
        hashed =
            length == 10 && name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9])) &&
            std::all_of(name, name + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (hashed) break;
      }
      closedir(listing);
      return hashed ? d : std::string();
    }();
    return dir.empty() ? nullptr : dir.c_str();
  }

  // Null when the private file is missing or empty. The modification time, down to nanoseconds,
  // and the size decide whether the cached blob still fits. A rebuilt blob replaces the cache's
  // pointer only, so transfers begun with the old one keep it alive through their own.
  std::shared_ptr<const std::string> blobFor(const std::string& extraFile) {
    struct stat st {};
    if (extraFile.empty() || stat(extraFile.c_str(), &st) != 0) return nullptr;
    std::lock_guard lock(m_);
    auto& e = cache_[extraFile];
    if (e.blob && e.mtime == st.st_mtim.tv_sec && e.mtimeNs == st.st_mtim.tv_nsec && e.size == st.st_size)
      return e.blob;
    std::string extra = readFile(extraFile);
    if (extra.empty()) return nullptr;
    // The line break keeps the private file's first line from joining the last line of a bundle
    // that does not end in one, which would spoil the PEM markers.
    std::string pem = readFile(systemBundle()) + "\n" + extra;
    e.blob = std::make_shared<const std::string>(std::move(pem));
    e.mtime = st.st_mtim.tv_sec;
    e.mtimeNs = st.st_mtim.tv_nsec;
    e.size = st.st_size;
    return e.blob;
  }

 private:
  static std::string systemBundle() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->age >= CURLVERSION_SEVENTH && info->cainfo) return info->cainfo;
    return "/etc/ssl/certs/ca-certificates.crt";
  }
  struct Entry {
    std::shared_ptr<const std::string> blob;
    time_t mtime = 0;
    long mtimeNs = 0;
    off_t size = 0;
  };
  std::mutex m_;
  std::map<std::string, Entry> cache_;
};

}  // namespace

struct TransferWorker::Impl {
  // Answered once `minBytes` have arrived or the stream has ended, with at most `maxBytes`.
  struct ReadRequest {
    std::size_t minBytes;
    std::size_t maxBytes;
    ReceiveHandler done;
  };
  // All the state of one transfer. Curl holds its address as the argument of the callbacks and as
  // private data, so it lives on the heap and must not move while the easy handle exists; only the
  // owning pointer changes hands.
  struct Transfer {
    Id id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::shared_ptr<TransferClient> client;
    TransferPlan plan;
    // Curl is told not to copy this, so it must outlive the easy handle. It does, since members
    // are destroyed after the destructor's body has cleaned that handle up.
    std::shared_ptr<const std::string> caBlob;
    FILE* upload = nullptr;
    FILE* download = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    std::optional<PendingWork> pending;
    double lastRealActivity = 0;
    // Starting at -1 makes the first progress report differ, so it counts as activity even with no
    // bytes moved.
    curl_off_t lastDown = -1, lastUp = -1, lastConnect = 0, lastTls = 0;
    long statusCode = 0;
    HeaderList responseHeaders;
    std::size_t receivedBytes = 0;
    // Turns the curl error caused by stopping at a refused redirect into a normal completion.
    bool redirectRefused = false;
    std::int64_t abortCode = 0;  // set when a callback stopped the transfer on purpose
    bool inMulti = false;
    bool paused = false;
    // Connect-only transfers after connecting.
    bool connected = false;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::deque<std::pair<Data, SendHandler>> writes;
    // Bytes of the front entry of `writes` that are already sent.
    std::size_t writeOffset = 0;
    std::deque<ReadRequest> reads;
    // Bytes received from the stream that no read has claimed yet.
    Data inbox;
    bool atEOF = false;

    ~Transfer() {
      // The easy handle goes first because it still points at the header list. It must have left
      // the multi handle by now, which `finish` sees to.
      if (easy) curl_easy_cleanup(easy);
      if (headers) curl_slist_free_all(headers);
      if (upload) std::fclose(upload);
      if (download) std::fclose(download);
    }
  };

  // Guards `commands` and `nextId`.
  std::mutex m;
  std::vector<std::function<void()>> commands;
  Id nextId = 1;
  CURLM* multi = nullptr;
  std::map<Id, std::unique_ptr<Transfer>> transfers;  // worker thread only
  TrustStore trust;

  Impl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Must exist before the thread starts, since `run` uses it at once.
    multi = curl_multi_init();
    std::thread([this] {  // lives for the process, like the transfers it serves
      nameThisThread("vt-transfer");
      run();
    })
        .detach();
  }

  // Can be called from any thread. Commands run in the order they were posted, so an abort posted
  // after a start finds the transfer that start made. `curl_multi_wakeup` may be called while
  // another thread is in the poll, unlike the rest of the multi interface.
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(m);
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  // Notes progress on two clocks: the steady one for the stall check here, the media one for the
  // client. It also takes up pending work again after a stall, but not for a paused transfer,
  // which waits for its owner.
  static void touch(Transfer& t) {
    t.lastRealActivity = steadySeconds();
    t.client->lastActivity.store(Clock::shared().mediaTime(), std::memory_order_relaxed);
    if (!t.pending && !t.paused) t.pending.emplace();
  }

  // Called by curl for each header line, including the blank one that ends a block. Lines are
  // gathered until then, and the blank line decides whether the client hears of the answer.
  // Returning less than `len` makes curl stop the transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    touch(t);
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A status line opens a new block, so headers of an interim answer or a followed redirect do
      // not mix with those of the next answer.
      t.responseHeaders.clear();
      return len;
    }
    if (!line.empty()) {
      auto colon = line.find(':');
      if (colon == std::string::npos) return len;
      std::string name = line.substr(0, colon);
      std::size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      std::string value = line.substr(v);
      // Repeated fields become one, under the first one's spelling: "Vary: a" and then "vary: b"
      // give "Vary" with "a, b".
      for (auto& [k, existing] : t.responseHeaders) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
          existing += ", " + value;
          return len;
        }
      }
      t.responseHeaders.emplace_back(std::move(name), std::move(value));
      return len;
    }
    // End of one header block: skip interim answers and redirects that will be followed.
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;
    char* redirect = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &redirect);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::string from = effective ? effective : t.plan.url;
    // The redirect target is known to curl only after this callback: read the Location header itself.
    std::string location;
    for (const auto& [k, v] : t.responseHeaders)
      if (strcasecmp(k.c_str(), "Location") == 0) location = v;
    // A 304 is an answer in its own right, and a 3xx without a target cannot be followed; both go
    // to the client like a 200.
    bool willFollow = code >= 300 && code < 400 && code != 304 && (redirect || !location.empty());
    if (willFollow) {
      std::string to = redirect ? std::string(redirect) : resolveLocation(from, location);
      if (!refusesRedirect(t, from, to)) return len;
      // Not followed: the redirect answer is the transfer's answer.
      t.redirectRefused = true;
      t.statusCode = code;
      t.client->transferDidReceiveResponse({effective ? effective : t.plan.url, code, t.responseHeaders});
      // Claiming no bytes stops curl before it follows the redirect. `completed` then sees
      // `redirectRefused` and ends the transfer without an error.
      return 0;
    }
    t.statusCode = code;
    t.client->transferDidReceiveResponse({effective ? effective : t.plan.url, code, t.responseHeaders});
    return len;
  }

  // "scheme://host:port" of an absolute URL, lower case, with the scheme's default port.
  static std::string originOf(const std::string& url, std::string* scheme) {
    std::string lower;
    for (char c : url) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    auto colon = lower.find("://");
    if (colon == std::string::npos) return {};
    *scheme = lower.substr(0, colon);
    std::size_t start = colon + 3;
    std::size_t end = lower.find_first_of("/?#", start);
    std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // The colons inside a bare IPv6 address such as "[::1]" are no port separator; there the
    // closing bracket comes last, while "[::1]:8080" ends in a digit.
    bool hasPort = authority.rfind(':') != std::string::npos && authority.back() != ']';
    if (!hasPort) authority += *scheme == "https" ? ":443" : ":80";
    return *scheme + "://" + authority;
  }

  // Absolute form of a Location value: absolute, scheme-relative or (any other) on the same origin.
  static std::string resolveLocation(const std::string& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    std::string scheme;
    std::string origin = originOf(from, &scheme);
    if (location.rfind("//", 0) == 0) return scheme + ":" + location;
    return origin + "/";
  }

  static bool refusesRedirect(const Transfer& t, const std::string& from, const std::string& to) {
    std::string fromScheme, toScheme;
    std::string fromOrigin = originOf(from, &fromScheme), toOrigin = originOf(to, &toScheme);
    if (t.plan.refuseDowngradeRedirects && fromScheme == "https" && toScheme != "https") return true;
    bool hasBody = (t.plan.body && !t.plan.body->empty()) || !t.plan.bodyFile.empty();
    if (t.plan.refuseCrossHostRedirectsWithBody && hasBody && fromOrigin != toOrigin) return true;
    return false;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    touch(t);
    t.receivedBytes += len;
    // A limit of 0 means none. The check comes before delivery: with a limit of 1000 and two
    // pieces of 600 bytes, the client gets the first, and the second brings the count to 1200 and
    // stops the transfer.
    if (t.plan.maxResponseBytes && t.receivedBytes > t.plan.maxResponseBytes) {
      t.abortCode = NSURLErrorDataLengthExceedsMaximum;
      return 0;
    }
    // A short count, as on a full disk, makes curl fail the transfer with a write error.
    if (t.download) return std::fwrite(data, 1, len, t.download);
    t.client->transferDidReceiveData(reinterpret_cast<const std::uint8_t*>(data), len);
    return len;
  }

  static size_t onRead(char* buffer, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    touch(t);
    size_t got = std::fread(buffer, 1, size * n, t.upload);
    // Zero bytes mean either the end of the file or a failed read; without this check a failed
    // read would look like the end.
    if (got == 0 && std::ferror(t.upload)) return CURL_READFUNC_ABORT;
    return got;
  }

  // Curl calls this regularly even when nothing moves, so only a change counts as activity. The
  // connect and TLS times are compared as well, so that a connection being set up shows progress
  // before any byte of the body.
  static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    curl_off_t connect = 0, tls = 0;
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &tls);
    if (dlnow != t.lastDown || ulnow != t.lastUp || connect != t.lastConnect || tls != t.lastTls) {
      // Must be worked out before `lastUp` is overwritten. The second test keeps the first call,
      // where 0 differs from -1, from being reported as sent data.
      bool sent = ulnow != t.lastUp && ulnow > 0;
      t.lastDown = dlnow;
      t.lastUp = ulnow;
      t.lastConnect = connect;
      t.lastTls = tls;
      touch(t);
      if (sent) t.client->transferDidSendBodyData(ulnow, ultotal);
    }
    return 0;
  }

  void fail(std::unique_ptr<Transfer> t, std::int64_t code, const std::string& detail = "") {
    if (!t) return;
    // Built before the transfer is handed on, because it reads the address from its plan.
    auto error = NSError::urlError(code, t->plan.url, detail);
    finish(std::move(t), std::move(error));
  }

  // Tells the client last, then lets go of the transfer (and of its pending-work count).
  void finish(std::unique_ptr<Transfer> t, std::shared_ptr<NSError> error) {
    if (!t) return;
    // The handle must leave the multi handle before the destructor cleans it up.
    if (t->inMulti) curl_multi_remove_handle(multi, t->easy);
    t->inMulti = false;
    // Closing flushes the file, so the client finds all its bytes there when it hears of the
    // completion.
    if (t->download) {
      std::fclose(t->download);
      t->download = nullptr;
    }
    // On a clean close, writes still queued fail with this error because their bytes were not
    // fully sent, while open reads just see the end of the stream.
    auto lostStream = NSError::urlError(NSURLErrorNetworkConnectionLost, t->plan.url);
    for (auto& [bytes, done] : t->writes) done(error ? error : lostStream);
    for (auto& r : t->reads) r.done(Data(), true, error);
    t->client->transferDidComplete(std::move(error));
  }

  // Runs on the worker thread. Each way out before the end goes through `fail`, so the client
  // hears of a start that did not work just as it hears of a later failure.
  void startTransfer(Id id, TransferPlan plan, std::shared_ptr<TransferClient> client) {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->client = std::move(client);
    t->plan = std::move(plan);
    t->pending.emplace();
    t->lastRealActivity = steadySeconds();
    t->client->lastActivity.store(Clock::shared().mediaTime(), std::memory_order_relaxed);
    const TransferPlan& s = t->plan;

    if (!s.bodyFile.empty()) {
      t->upload = std::fopen(s.bodyFile.c_str(), "rb");
      if (!t->upload)
        return fail(std::move(t),
                    errno == ENOENT ? NSURLErrorFileDoesNotExist : NSURLErrorNoPermissionsToReadFile);
    }
    if (!s.downloadFile.empty()) {
      t->download = std::fopen(s.downloadFile.c_str(), "wb");
      if (!t->download) return fail(std::move(t), NSURLErrorCannotCreateFile);
    }
    CURL* e = t->easy = curl_easy_init();
    if (!e) return fail(std::move(t), NSURLErrorUnknown);
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which is not safe in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    // Lets `completed` find the transfer from the easy handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Proxies from the environment apply, but never to this machine itself.
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy().c_str());
    // Curl makes no progress calls unless this is switched off, and `onProgress` is what notices
    // activity while connecting.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    if (const char* directory = TrustStore::systemDirectory();
        directory && TrustStore::usableFile(s.caFile)) {
      curl_easy_setopt(e, CURLOPT_CAINFO, s.caFile.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, directory);
#if LIBCURL_VERSION_NUM >= 0x075700
      // The private file may change between requests; curl reads it (one certificate) per connection.
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    } else if (!s.caFile.empty()) {
      t->caBlob = trust.blobFor(s.caFile);
      if (t->caBlob) {
        curl_blob blob{const_cast<char*>(t->caBlob->data()), t->caBlob->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      }
    }
    // Curl stops once the connection, with TLS for https, is up. The bytes are then moved by
    // `serviceStream`, so method, headers and body of the plan play no part.
    if (s.connectOnly) {
      curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
      bool hasAgent = false;
      for (const auto& [name, value] : s.headers) {
        // The transport owns framing and connection headers; a stale length would corrupt the request.
        if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Host") == 0 ||
            strcasecmp(name.c_str(), "Connection") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
          continue;
        // A line break in a field would let outside text add headers of its own.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos || name.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos)
          continue;
        if (strcasecmp(name.c_str(), "User-Agent") == 0) hasAgent = true;
        std::string line = value.empty() ? name + ";" : name + ": " + value;  // "Name;" sends an empty value
        t->headers = curl_slist_append(t->headers, line.c_str());
      }
      t->headers = curl_slist_append(t->headers, "Expect:");  // no 100-continue round trip
      // Curl keeps the pointer and does not copy the list, so the transfer owns it until the easy
      // handle is gone.
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
      if (!hasAgent && !s.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str());

      const std::string& method = s.method;
      bool hasBody = s.body.has_value() || t->upload;
      if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      } else if (t->upload) {
        // Measures the file and goes back to its start, or the read callback would begin at the
        // end. Giving curl the size lets it announce the length instead of sending in chunks.
        std::fseek(t->upload, 0, SEEK_END);
        long size = std::ftell(t->upload);
        std::fseek(t->upload, 0, SEEK_SET);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size < 0 ? 0 : size));
      } else if (hasBody || method == "POST") {
        // The pointer must not be null, because curl would then ask a read callback for the body.
        // Curl does not copy these bytes either; they stay valid in the transfer's plan.
        static const char kEmpty[] = "";
        const char* data =
            s.body && !s.body->empty() ? reinterpret_cast<const char*>(s.body->data()) : kEmpty;
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(s.body ? s.body->size() : 0));
      }
      // A custom method would stick through redirects, so GET and POST stay curl's own.
      if (method != "HEAD" && method != "POST" && !(method == "GET" && !hasBody)) {
        // PUT and DELETE come here, and so does GET with a body, because setting post fields has
        // already turned the request into a POST. A plain GET needs nothing.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK) return fail(std::move(t), NSURLErrorUnknown);
    t->inMulti = true;
    // Entered only after everything has worked, so a failed start leaves no entry behind.
    transfers[id] = std::move(t);
  }

  // Whoever takes a transfer must finish it. A later take of the same id gives null, so a transfer
  // cannot be completed twice.
  std::unique_ptr<Transfer> take(Id id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return nullptr;
    auto t = std::move(it->second);
    transfers.erase(it);
    return t;
  }

  void completed(CURL* easy, CURLcode rc) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
    if (!raw) return;
    if (raw->plan.connectOnly && rc == CURLE_OK) {
      // Stays in the multi handle: removing it would close the connection.
      curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &raw->socket);
      // From here on `run` passes the transfer to `serviceStream` in each round.
      raw->connected = true;
      raw->pending.reset();  // an open stream waits for its owner, not for the network
      raw->client->transferDidConnect();
      return;
    }
    auto t = take(raw->id);
    // An HTTP error status such as 404 is a success here, since the exchange itself worked; the
    // client reads the status from the response.
    if (rc == CURLE_OK || (t && t->redirectRefused)) return finish(std::move(t), nullptr);
    if (t && t->abortCode) {
      std::int64_t code = t->abortCode;
      return fail(std::move(t), code, "the answer is larger than this client accepts");
    }
    // Code and detail are taken out first, as both read from the transfer that is about to be
    // handed over.
    std::int64_t code = codeForCurl(rc, t->download != nullptr);
    std::string detail = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(rc);
    fail(std::move(t), code, detail);
  }

  // Moves as much as the socket takes without blocking, writes first. On an error the transfer is
  // taken and destroyed, so a caller must look it up again before using it.
  void serviceStream(Transfer& t) {
    while (!t.writes.empty()) {
      auto& [bytes, done] = t.writes.front();
      size_t sent = 0;
      CURLcode rc = curl_easy_send(t.easy, bytes.data() + t.writeOffset, bytes.size() - t.writeOffset, &sent);
      if (rc == CURLE_AGAIN) break;
      if (rc != CURLE_OK) {
        return fail(take(t.id), NSURLErrorNetworkConnectionLost, curl_easy_strerror(rc));
      }
      // A send may take only part: if 4 of 10 bytes go, the next try starts at offset 4 with 6
      // left.
      t.writeOffset += sent;
      if (t.writeOffset >= bytes.size()) {
        // The entry is removed before its handler runs, so the handler meets a queue that is
        // already in order. `bytes` is invalid after the pop.
        auto handler = std::move(done);
        t.writes.pop_front();
        t.writeOffset = 0;
        if (handler) handler(nullptr);
      }
    }
    // The socket is read only while someone is waiting; otherwise the data stays there and slows
    // the sender instead of filling memory.
    while (!t.reads.empty() && !t.atEOF) {
      std::uint8_t buffer[16384];
      size_t got = 0;
      CURLcode rc = curl_easy_recv(t.easy, buffer, sizeof buffer, &got);
      if (rc == CURLE_AGAIN) break;
      if (rc != CURLE_OK) return fail(take(t.id), NSURLErrorNetworkConnectionLost, curl_easy_strerror(rc));
      // Success with no bytes means the other side has closed the stream.
      if (got == 0) {
        t.atEOF = true;
      } else {
        t.inbox.insert(t.inbox.end(), buffer, buffer + got);
      }
      deliverReads(t);
    }
    // Needed for reads that the bytes at hand can meet, or that come after the end, when the loop
    // above delivers nothing.
    deliverReads(t);
  }

  static void deliverReads(Transfer& t) {
    while (!t.reads.empty()) {
      auto& r = t.reads.front();
      // A minimum of 0 counts as 1, so an open stream does not answer with nothing. With a minimum
      // of 4, a maximum of 8 and 10 bytes waiting, 8 go out and 2 stay for the next read.
      if (t.inbox.size() < std::max<std::size_t>(r.minBytes, 1) && !t.atEOF) return;
      std::size_t n = std::min(r.maxBytes, t.inbox.size());
      Data out(t.inbox.begin(), t.inbox.begin() + static_cast<std::ptrdiff_t>(n));
      t.inbox.erase(t.inbox.begin(), t.inbox.begin() + static_cast<std::ptrdiff_t>(n));
      auto done = std::move(r.done);
      t.reads.pop_front();
      // The end is announced only with the last bytes, not while some are still waiting.
      bool eof = t.atEOF && t.inbox.empty();
      if (done) done(std::move(out), eof, nullptr);
    }
  }

  void run() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(m);
        // Swapping lets the commands run without the lock, so a handler they call can post further
        // commands without a deadlock.
        batch.swap(commands);
      }
      for (auto& c : batch) c();
      batch.clear();  // tokens held by commands go now, not after the poll

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // Both values are copied out as arguments, because the message does not survive the
        // removal of its handle from the multi handle.
        if (msg->msg == CURLMSG_DONE) completed(msg->easy_handle, msg->data.result);
      }

      std::vector<curl_waitfd> fds;
      // Ids are collected first because `serviceStream` may erase entries, which would break an
      // iteration over the map.
      std::vector<Id> streams;
      double now = steadySeconds();
      for (auto& [id, t] : transfers) {
        if (t->pending && now - t->lastRealActivity > kStallGraceSeconds) t->pending.reset();
        if (t->connected) streams.push_back(id);
      }
      for (Id id : streams) {
        auto it = transfers.find(id);
        if (it != transfers.end()) serviceStream(*it->second);
        it = transfers.find(id);
        if (it == transfers.end()) continue;
        Transfer& t = *it->second;
        short events = 0;
        // Only events with work behind them are asked for. Waiting for input that no read wants
        // would make the poll return at once, over and over.
        if (!t.writes.empty()) events |= CURL_WAIT_POLLOUT;
        if (!t.reads.empty() && !t.atEOF) events |= CURL_WAIT_POLLIN;
        if (events && t.socket != CURL_SOCKET_BAD) fds.push_back({t.socket, events, 0});
      }
      // Commands wake the poll at once (curl_multi_wakeup); the time-out only paces the stall checks.
      int timeoutMs = transfers.empty() ? 5000 : 100;
      curl_multi_poll(multi, fds.empty() ? nullptr : fds.data(), static_cast<unsigned>(fds.size()), timeoutMs,
                      nullptr);
    }
  }
};

TransferWorker& TransferWorker::shared() {
  static TransferWorker* worker = new TransferWorker();  // never destroyed: its thread runs until exit
  return *worker;
}

TransferWorker::TransferWorker() : impl_(new Impl()) {}

// Returns before the transfer has begun. The worker may already call the client before the caller
// has stored the id.
TransferWorker::Id TransferWorker::start(TransferPlan plan, std::shared_ptr<TransferClient> client) {
  Id id;
  {
    std::lock_guard lock(impl_->m);
    id = impl_->nextId++;
  }
  // Counts as pending from the call on, not only once the worker picks the command up.
  auto token = std::make_shared<PendingWork>();
  // The closure keeps the token until the batch is cleared, by which time the transfer holds
  // pending work of its own, so the count does not drop in between.
  impl_->post([this, id, plan = std::move(plan), client = std::move(client), token]() mutable {
    impl_->startTransfer(id, std::move(plan), std::move(client));
  });
  return id;
}

// Does nothing for an id that has already ended. The token is kept until the command has run.
void TransferWorker::abort(Id id, std::int64_t code, std::shared_ptr<void> token) {
  impl_->post([this, id, code, token] {
    if (auto t = impl_->take(id)) impl_->fail(std::move(t), code);
  });
}

// Ends a transfer without an error. A send posted just before may run in the same batch, before
// any byte moves, so a caller who needs it delivered must wait for its handler first.
void TransferWorker::close(Id id) {
  impl_->post([this, id] {
    if (auto t = impl_->take(id)) impl_->finish(std::move(t), nullptr);
  });
}

void TransferWorker::setPaused(Id id, bool paused) {
  impl_->post([this, id, paused] {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) return;
    auto& t = *it->second;
    // Set before `touch` below, which takes up pending work only for a transfer that is not
    // paused. For a connected stream this flag is all that changes.
    t.paused = paused;
    if (t.connected) return;
    curl_easy_pause(t.easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
    if (paused) {
      t.pending.reset();
    } else {
      Impl::touch(t);
    }
  });
}

// Only queues the bytes; they go out once the stream is connected, in the order of the calls. The
// handler runs on the worker thread, at once and with an error if the transfer is gone.
void TransferWorker::send(Id id, Data bytes, SendHandler done) {
  impl_->post([this, id, bytes = std::move(bytes), done = std::move(done)]() mutable {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) {
      if (done) done(NSError::urlError(NSURLErrorNetworkConnectionLost));
      return;
    }
    it->second->writes.emplace_back(std::move(bytes), std::move(done));
  });
}

void TransferWorker::receive(Id id, std::size_t minBytes, std::size_t maxBytes, ReceiveHandler done) {
  impl_->post([this, id, minBytes, maxBytes, done = std::move(done)]() mutable {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) {
      if (done) done(Data(), true, NSError::urlError(NSURLErrorNetworkConnectionLost));
      return;
    }
    // A maximum of 0 becomes 1, since a read that may take nothing would be answered with no bytes
    // on an open stream.
    it->second->reads.push_back({minBytes, std::max<std::size_t>(maxBytes, 1), std::move(done)});
  });
}

}  // namespace phone::network
