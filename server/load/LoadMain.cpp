// vistrel-load: plays many simulated SDK clients against recording servers on this machine and
// prints requests per second and latency percentiles. See server/README.md.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The defaults and limits in this text repeat, by hand, the initial values in Options and the
// ranges checked in parseOptions, so a change to one needs the same change in the other.
const char* const kUsage =
    "usage: vistrel-load --server HOST:PORT [--server HOST:PORT ...] --ca FILE [options]\n"
    "  --clients N        simulated SDK clients, each on its own thread (default 10, at most 1000)\n"
    "  --segments N       segments each client uploads (default 10, at most 100000)\n"
    "  --seconds S        stop after this long whatever is left (default 60, at most 3600)\n"
    "  --segment-bytes N  size of each uploaded video (default 204800)\n"
    "  --events N         analytics events sent before each segment (default 5; 0: none)\n"
    "  --segments-per-session N  segments before a client starts a new session (default 5)\n"
    "  --key KEY          API key the clients send (default load-test-key-0000)\n"
    "  --ack-log FILE     one JSON line per acknowledged segment (sid, rid, index, timeStart, sha256)\n"
    "  --json             print the figures as one JSON object\n"
    "Servers must be loopback addresses; clients are spread over them and move to the next one on a\n"
    "transport error, continuing their session there.\n";

struct Target {
  std::string host;
  int port = 0;
};

struct Options {
  std::vector<Target> servers;
  std::string ca;
  int clients = 10;
  int segments = 10;
  double seconds = 60;
  size_t segmentBytes = 200 * 1024;
  int events = 5;
  int segmentsPerSession = 5;
  std::string key = "load-test-key-0000";
  std::string ackLog;
  bool json = false;
};

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Splits at the last colon, so that a bracketed IPv6 address keeps its own colons: "[::1]:8443"
// gives host "::1" and port 8443. A missing colon, an empty host, a port that stoi cannot read or
// one outside 1 to 65535 gives nullopt.
std::optional<Target> parseTarget(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    port = std::stoi(text.substr(colon + 1));
  } catch (...) {
    return std::nullopt;
  }
  if (port <= 0 || port > 65535) return std::nullopt;
  return Target{host, port};
}

// A repeated --server adds another target, while any other repeated flag overwrites the earlier
// value. Whenever nullopt is returned, error holds the reason, which main prints before the usage
// text.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options o;
  // Takes the argument after position i and moves i onto it. The whole text has to be a number:
  // "10x" leaves used at 2 of 3 characters and is refused, as is 2000 where the limit is 1000.
  auto number = [&](int& i, double low, double high, double& out) {
    if (i + 1 >= argc) return false;
    try {
      size_t used = 0;
      double v = std::stod(argv[++i], &used);
      if (used != std::string(argv[i]).size() || v < low || v > high) return false;
      out = v;
      return true;
    } catch (...) {
      return false;
    }
  };
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    double v = 0;
    bool ok = true;
    if (flag == "--server" && i + 1 < argc) {
      auto target = parseTarget(argv[++i]);
      ok = target.has_value();
      if (ok && !isLoopbackHost(target->host)) {
        error = "only loopback servers may be loaded: " + target->host;
        return std::nullopt;
      }
      if (ok) o.servers.push_back(*target);
    } else if (flag == "--ca" && i + 1 < argc) {
      o.ca = argv[++i];
    } else if (flag == "--key" && i + 1 < argc) {
      o.key = argv[++i];
      ok = !o.key.empty();
    } else if (flag == "--ack-log" && i + 1 < argc) {
      o.ackLog = argv[++i];
    } else if (flag == "--json") {
      o.json = true;
    } else if (flag == "--clients" && (ok = number(i, 1, 1000, v))) {
      o.clients = static_cast<int>(v);
    } else if (flag == "--segments" && (ok = number(i, 1, 100000, v))) {
      o.segments = static_cast<int>(v);
    } else if (flag == "--seconds" && (ok = number(i, 0.1, 3600, v))) {
      o.seconds = v;
    } else if (flag == "--segment-bytes" && (ok = number(i, 16, 256.0 * 1024 * 1024, v))) {
      o.segmentBytes = static_cast<size_t>(v);
    } else if (flag == "--events" && (ok = number(i, 0, 10000, v))) {
      o.events = static_cast<int>(v);
    } else if (flag == "--segments-per-session" && (ok = number(i, 1, 100000, v))) {
      o.segmentsPerSession = static_cast<int>(v);
    } else if (ok) {
      // Reached only while ok is still true: for an unknown flag, or for one such as --ca that
      // stands last with no value after it. A number flag with a bad value has set ok to false in
      // its own condition, falls through the remaining branches and is reported below instead.
      error = "unknown or incomplete argument " + flag;
      return std::nullopt;
    }
    if (!ok) {
      error = "missing or bad value for " + flag;
      return std::nullopt;
    }
  }
  if (o.servers.empty()) error = "--server is required";
  if (o.ca.empty()) error = "--ca is required";
  if (!error.empty()) return std::nullopt;
  return o;
}

std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Formats milliseconds since 1970 as UTC: 1500 gives 1970-01-01T00:00:01.500Z. gmtime_r fills the
// caller's own struct, which matters because client threads run this at the same time.
std::string isoTime(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

// Latencies of one kind of request, from every client.
struct Figures {
  // Guards both maps while the client threads run; main reads them without it once all threads are
  // joined.
  std::mutex mutex;
  std::map<std::string, std::vector<double>> latencies;  // ms
  std::map<std::string, int> errors;
  // A failed request only raises the count for its kind. Its time is dropped, so the percentiles
  // describe successful requests alone.
  void add(const std::string& kind, double ms, bool ok) {
    std::lock_guard lock(mutex);
    if (ok) {
      latencies[kind].push_back(ms);
    } else {
      ++errors[kind];
    }
  }
};

// One client, run on one thread. run takes a session from startSession, then repeats sendSegment
// for each segment until it is accepted or the deadline passes. Requests go through timed, which
// records them and changes server when no response came. Only the figures and the log are written
// by several threads, each under its mutex, so the other members need no lock.
class SimulatedClient {
 public:
  // The first server is the client number modulo the number of servers: with 3 servers, client 7
  // begins on server 1. References are kept, so the caller's objects must outlive the client.
  SimulatedClient(const Options& o, int number, Figures& figures, std::ofstream* ackLog, std::mutex& ackMutex)
      : o_(o),
        number_(number),
        server_(static_cast<size_t>(number) % o.servers.size()),
        figures_(figures),
        ackLog_(ackLog),
        ackMutex_(ackMutex) {}

  // With 12 segments and 5 per session, a client goes through sessions of 5, 5 and 2 segments,
  // each counting index from 0.
  void run(Clock::time_point deadline) {
    int index = 0;
    for (int segment = 0; segment < o_.segments && Clock::now() < deadline; ++segment) {
      if (sid_.empty() || index >= o_.segmentsPerSession) {
        if (!startSession(deadline)) continue;
        index = 0;
      }
      // Each segment keeps its index and start, whatever server it finally reaches: a resend is
      // the same segment, as the SDK's offline path sends it.
      std::string video = makeVideo();
      // Segments start 5000 ms apart, matching the duration sent with each upload: index 3 starts
      // 15000 ms into the session.
      std::string timeStart = isoTime(sessionStartMs_ + index * 5000);
      while (Clock::now() < deadline && !sendSegment(index, timeStart, video)) {
      }
      ++index;
    }
  }

 private:
  // Makes the HTTPS client on first use and keeps it until moveOn drops it. It is called inside
  // the request lambdas, so the time to connect counts towards the measured latency.
  httplib::SSLClient& client() {
    if (!client_) {
      const Target& t = o_.servers[server_];
      client_ = std::make_unique<httplib::SSLClient>(t.host, t.port);
      client_->set_ca_cert_path(o_.ca.c_str());
      client_->enable_server_certificate_verification(true);
      client_->set_keep_alive(true);
      client_->set_connection_timeout(5);
      client_->set_read_timeout(30);
      client_->set_write_timeout(30);
    }
    return *client_;
  }
  std::string writerHost() const {
    return o_.servers[server_].host + ":" + std::to_string(o_.servers[server_].port);
  }
  // The next server, after a transport error.
  void moveOn() {
    // client_ is bound to one host, so it has to go whenever the index changes. With a single
    // server the index stays 0 and the next request simply connects again.
    client_.reset();
    server_ = (server_ + 1) % o_.servers.size();
  }

  // Only status 200 counts as ok. Another status is an error but keeps the server; no response at
  // all also moves on to the next one. That move must wait until request has returned, since it
  // destroys the client the request ran on.
  httplib::Result timed(const std::string& kind, const std::function<httplib::Result()>& request) {
    auto start = Clock::now();
    auto result = request();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool ok = result && result->status == 200;
    figures_.add(kind, ms, ok);
    if (!result) moveOn();
    return result;
  }

  // Gives a value only for a 200 whose body is a JSON object. The last argument of parse turns
  // exceptions off, so broken JSON yields a discarded value that fails is_object.
  std::optional<json> postJson(const std::string& kind, const std::string& path, const json& body) {
    auto result = timed(kind, [&] { return client().Post(path.c_str(), body.dump(), "application/json"); });
    if (!result || result->status != 200) return std::nullopt;
    json answer = json::parse(result->body, nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    return answer;
  }

  // Repeats the check request until it yields a visitor id or the deadline passes. An earlier vid_
  // is sent along, so that a later session can belong to the same visitor. Clearing sid_ makes the
  // next init go out without a session to continue.
  bool startSession(Clock::time_point deadline) {
    sid_.clear();
    while (Clock::now() < deadline) {
      json checkBody = {{"key", o_.key}};
      if (!vid_.empty()) checkBody["vid"] = vid_;
      auto checked = postJson("check", "/rec/check/mobile", checkBody);
      if (!checked || !checked->contains("vid") || !(*checked)["vid"].is_string()) continue;
      vid_ = (*checked)["vid"];
      // The client number is added as milliseconds, so clients that get here in the same
      // millisecond still have different start times.
      sessionStartMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        number_;
      return true;
    }
    return false;
  }

  // The bytes after the header are random, so two segments practically never share a checksum.
  std::string makeVideo() {
    std::string video(o_.segmentBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(video.data()), static_cast<int>(video.size()));
    // The literal is split in two because an f directly after \x18 would be read as part of the
    // hex escape.
    static const char header[] =
        "\0\0\0\x18"
        "ftypmp42";
    std::copy(header, header + std::min<size_t>(12, video.size()), video.begin());
    return video;
  }

  // One full attempt: init grants a sid and a rid, the events are posted under them, then the
  // video is uploaded. False asks the caller to repeat all of it. Starting again at init matters
  // after a change of server, because init names the current one as writerHost.
  bool sendSegment(int index, const std::string& timeStart, const std::string& video) {
    std::string path = "/rec/init/mobile?lookup=find" + (sid_.empty() ? "" : "&sid=" + sid_);
    auto granted = postJson("init", path,
                            {{"key", o_.key},
                             {"vid", vid_},
                             {"writerHost", writerHost()},
                             {"deviceWidth", 390},
                             {"deviceHeight", 844},
                             {"userAgent", "vistrel-load"},
                             {"referer", nullptr}});
    // operator[] on a non-const json adds a null for a missing key, so an absent sid or rid fails
    // is_string here instead of throwing.
    if (!granted || !(*granted)["sid"].is_string() || !(*granted)["rid"].is_string()) return false;
    // A continued session answered with a different sid is counted and then adopted; index carries
    // on unchanged under the new one.
    if (!sid_.empty() && (*granted)["sid"] != sid_) lostSessions_++;
    sid_ = (*granted)["sid"];
    std::string rid = (*granted)["rid"];

    if (o_.events > 0) {
      json events = json::array();
      for (int i = 0; i < o_.events; ++i) events.push_back({{"type", "custom"}, {"name", "load"}, {"n", i}});
      std::string query = "/rec/events/ios?sid=" + sid_ + "&rid=" + rid + "&vid=" + vid_ + "&key=" + o_.key;
      auto posted =
          timed("events", [&] { return client().Post(query.c_str(), events.dump(), "application/json"); });
      // No response means that timed has already moved to another server, so the upload has to
      // wait for a new init there. A bad status is only counted, and the upload still goes ahead.
      if (!posted) return false;
    }

    json session = {{"key", o_.key}, {"vid", vid_}, {"sid", sid_}, {"timeStart", timeStart}};
    json record = {{"index", index}, {"timeStart", timeStart}, {"sourceType", "online"}};
    json eventData = {{"platform", "load"}, {"selector_events", json::array()}};
    httplib::MultipartFormDataItems parts = {
        {"event_data", eventData.dump(), "", ""},
        {"session_data", session.dump(), "", ""},
        {"record_data", record.dump(), "", ""},
        {"video_data", video, "video.mp4", "video/mp4"},
    };
    std::string path2 = "/write?rid=" + rid + "&vid=" + vid_ + "&duration=5000";
    auto written = timed("upload", [&] { return client().Post(path2.c_str(), parts); });
    if (!written || written->status != 200) return false;
    json answer = json::parse(written->body, nullptr, false);
    if (ackLog_) {
      json line = {{"sid", sid_},
                   {"rid", answer.value("rid", rid)},
                   {"index", index},
                   {"timeStart", timeStart},
                   {"sha256", sha256(video)},
                   {"duplicate", answer.value("duplicate", false)}};
      // Keeps each line whole when several clients finish at once. The checksum has been worked
      // out before the lock is taken, so others do not wait for it.
      std::lock_guard lock(ackMutex_);
      *ackLog_ << line.dump() << "\n" << std::flush;
    }
    return true;
  }

  const Options& o_;
  int number_;
  size_t server_;
  Figures& figures_;
  std::ofstream* ackLog_;
  std::mutex& ackMutex_;
  std::unique_ptr<httplib::SSLClient> client_;
  // vid_ is kept from session to session, while an empty sid_ means that init has to open a new
  // session.
  std::string vid_, sid_;
  int64_t sessionStartMs_ = 0;

 public:
  int lostSessions_ = 0;  // a continued session that came back as another one
};

// Takes the nearest rank without interpolating, so sorted must be in ascending order. For 11
// values p50 is index 5; for 4 values p90 gives 2.7, which rounds to index 3, the largest.
double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto at = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(sorted.size() - 1)));
  return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parseOptions(argc, argv, error);
  if (!options) {
    std::cerr << "vistrel-load: " << error << "\n" << kUsage;
    return 2;
  }
  // Writing to a connection that the server has closed would otherwise end the process; with the
  // signal ignored, the write just fails.
  signal(SIGPIPE, SIG_IGN);
  std::ofstream ackLog;
  if (!options->ackLog.empty()) {
    ackLog.open(options->ackLog, std::ios::app);
    if (!ackLog) {
      std::cerr << "vistrel-load: cannot write " << options->ackLog << "\n";
      return 1;
    }
  }
  Figures figures;
  std::mutex ackMutex;
  std::vector<std::unique_ptr<SimulatedClient>> clients;
  clients.reserve(static_cast<size_t>(options->clients));
  for (int i = 0; i < options->clients; ++i)
    clients.push_back(
        std::make_unique<SimulatedClient>(*options, i, figures, ackLog ? &ackLog : nullptr, ackMutex));
  auto start = Clock::now();
  auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options->seconds));
  std::vector<std::thread> threads;
  threads.reserve(clients.size());
  for (auto& c : clients) threads.emplace_back([&c, deadline] { c->run(deadline); });
  for (auto& t : threads) t.join();
  // The deadline is checked between attempts, not during one, so elapsed can exceed --seconds. The
  // rates divide by this real time.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  json out = {{"seconds", elapsed}, {"clients", options->clients}, {"servers", options->servers.size()}};
  int lost = 0;
  for (auto& c : clients) lost += c->lostSessions_;
  out["sessionsNotContinued"] = lost;
  for (auto& [kind, values] : figures.latencies) {
    std::sort(values.begin(), values.end());
    out["requests"][kind] = {{"ok", values.size()},
                             {"errors", figures.errors[kind]},
                             {"perSecond", static_cast<double>(values.size()) / elapsed},
                             {"p50ms", percentile(values, 50)},
                             {"p90ms", percentile(values, 90)},
                             {"p99ms", percentile(values, 99)},
                             {"maxms", values.empty() ? 0 : values.back()}};
  }
  // Only kinds without a single success are still missing here. They get no rate or latency
  // fields, and the table below prints those as 0.
  for (auto& [kind, count] : figures.errors) {
    if (!out["requests"].contains(kind)) out["requests"][kind] = {{"ok", 0}, {"errors", count}};
  }
  if (options->json) {
    std::cout << out.dump() << std::endl;
    return 0;
  }
  std::printf("%d clients, %zu server(s), %.1f s\n", options->clients, options->servers.size(), elapsed);
  std::printf("%-8s %8s %7s %9s %9s %9s %9s %9s\n", "request", "ok", "errors", "per s", "p50 ms", "p90 ms",
              "p99 ms", "max ms");
  for (auto& [kind, f] : out["requests"].items()) {
    std::printf("%-8s %8d %7d %9.1f %9.1f %9.1f %9.1f %9.1f\n", kind.c_str(), f.value("ok", 0),
                f.value("errors", 0), f.value("perSecond", 0.0), f.value("p50ms", 0.0), f.value("p90ms", 0.0),
                f.value("p99ms", 0.0), f.value("maxms", 0.0));
  }
  if (lost) std::printf("%d continued sessions came back as new sessions\n", lost);
  return 0;
}
