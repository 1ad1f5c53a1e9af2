// What the server refuses: other keys' data, keys in clear, malformed HTTP, clients that hold
// connections without using them.
#include "server/RawConnection.h"
#include "server/RecordingServerFixture.h"

#include <ifaddrs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vistrel::server::test {
namespace {

// Starts the server with particular keys, bind addresses, limits or faults and checks what it
// refuses, masks or cuts off, and that ordinary requests are still answered. Some tests first
// store a recording with recordOne() and then probe it. They use the fixture's HTTP client, or a
// raw connection where the exact bytes or their timing matter. The helpers send the key held in
// key_, so assigning it turns them into another client. The connection tests share one
// configuration whose short limits let a cut-off happen within seconds.
const std::string kOtherKey = "other-api-key-9876543210";

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// time limits checked with it.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An IPv4 address of this machine that is not loopback, when there is one.
std::optional<std::string> outsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so the pointer is tested before the
    // family is read. The cast further down is valid only for AF_INET entries.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the whole 127 block counts as loopback. The first other address ends the loop.
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  // The list was allocated by getifaddrs() and has to be released here; found holds its own copy
  // of the text and outlives it.
  freeifaddrs(list);
  return found;
}

// Adds a ready-made stored recording and a way to send request bytes exactly as written. Both talk
// to the running server, so a test calls startServer() first.
class ServerHardeningTest : public RecordingServerTest {
 protected:
  struct Ids {
    std::string vid, sid, rid;
  };
  // A visitor, a session and a stored segment of the current key.
  Ids recordOne() {
    // The order is fixed: init needs the vid, and the upload needs the sid and rid that init
    // returns.
    Ids ids;
    ids.vid = check()["vid"];
    json granted = init(ids.vid);
    ids.sid = granted["sid"];
    ids.rid = granted["rid"];
    // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return and does not
    // compile in one that returns a value.
    EXPECT_EQ(upload(ids.sid, ids.rid, ids.vid)->status, 200);
    return ids;
  }
  // Uses a new connection for each request, so a refusal that closes it does not affect the next
  // one. A failed handshake comes back as text, which makes the caller's status comparison fail.
  std::string raw(const std::string& request, double seconds = 5) {
    RawConnection connection(server_->host(), server_->port());
    if (!connection.handshake(server_->caPath())) return "no handshake";
    connection.send(request);
    return connection.readAnswer(seconds);
  }
};

TEST_F(ServerHardeningTest, EveryIdBelongsToTheKeyThatMadeIt) {
  // Both keys are accepted by the server, so the refusals below are about who owns an id and not
  // about an unknown key.
  startServer("{}", {"--api-key", kKey, "--api-key", kOtherKey});
  Ids a = recordOne();
  ASSERT_EQ(client_->post("/rec/events/ios?sid=" + a.sid + "&key=" + kKey, "[{\"n\":1}]")->status, 200);
  ASSERT_EQ(client_->postJson("/rec/identify", {{"key", kKey}, {"vid", a.vid}, {"uid", "alice"}})->status,
            200);
  const std::string video = server_->readFile("sessions/" + a.sid + "/" + a.rid + "/video.mp4");

  key_ = kOtherKey;
  Segment forged;
  forged.video = "replaced by the other key";
  auto overwrite = upload(a.sid, a.rid, a.vid, forged);
  ASSERT_TRUE(overwrite);
  // The answer is 404 and not 403, the same as for an id that does not exist, so the other key
  // does not learn that this one is in use.
  EXPECT_EQ(overwrite->status, 404) << overwrite->body;
  EXPECT_EQ(server_->readFile("sessions/" + a.sid + "/" + a.rid + "/video.mp4"), video);

  auto events = client_->post("/rec/events/ios?sid=" + a.sid + "&key=" + kOtherKey, "[{\"n\":2}]");
  EXPECT_EQ(events->status, 404);
  EXPECT_EQ(server_->analyticsBatches(a.sid).size(), 1u);

  // A's visitor id is not adopted: the other key gets a visitor of its own.
  json adopted = check({{"key", kOtherKey}, {"vid", a.vid}, {"sid", a.sid}, {"uid", "mallory"}});
  ASSERT_TRUE(adopted.contains("vid")) << adopted;
  EXPECT_NE(adopted["vid"], a.vid);
  auto identify =
      client_->postJson("/rec/identify", {{"key", kOtherKey}, {"vid", a.vid}, {"uid", "mallory"}});
  EXPECT_EQ(identify->status, 404);
  // The uid is still the one set with the first key; neither the check nor the identify sent with
  // the other key reached this visitor.
  EXPECT_EQ(bodyOf(client_->get("/api/visitors/" + a.vid))["uid"], "alice");

  // Neither A's visitor nor A's session can be continued with the other key.
  auto initWith = [&](const std::string& vid) {
    return client_->postJson("/rec/init/mobile?lookup=find&sid=" + a.sid,
                             {{"key", kOtherKey}, {"vid", vid}, {"deviceWidth", 1}, {"deviceHeight", 1}});
  };
  // Both calls name A's sid. With A's vid the request fails, and with a vid of the other key's own
  // it succeeds but opens a different session.
  EXPECT_EQ(initWith(a.vid)->status, 404);
  auto own = initWith(adopted["vid"]);
  ASSERT_EQ(own->status, 200);
  EXPECT_NE(bodyOf(own)["sid"], a.sid);

  json detail = bodyOf(client_->get("/api/sessions/" + a.sid));
  EXPECT_EQ(detail["recordingList"].size(), 1u);
  EXPECT_EQ(detail["analytics"].size(), 1u);
}

TEST_F(ServerHardeningTest, WithAcceptedKeysAnUploadMustNameOne) {
  startServer("{}", {"--api-key", kKey});
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string video = "just-a-video";
  auto body = segmentUploadBody({}, &video);
  auto result = client_->post("/write?rid=" + std::string(granted["rid"]), body.body, body.contentType());
  ASSERT_TRUE(result);
  // The rid is known and the body is valid, so the missing key is the only reason for the 403. A
  // server without accepted keys takes an upload of this form.
  EXPECT_EQ(result->status, 403) << result->body;
  EXPECT_TRUE(server_->recordingIds(granted["sid"]).empty());
}

// Reachable from other hosts, the dashboard and its API answer only with a login; the admin switches
// not even then.
TEST_F(ServerHardeningTest, FromOtherHostsBrowsingNeedsALogin) {
  auto address = outsideAddress();
  if (!address) GTEST_SKIP() << "this machine has no address besides loopback";
  startServer("{}", {"--bind", "0.0.0.0", "--public-host", "127.0.0.1"});
  Ids a = recordOne();
  // The certificate names 127.0.0.1, not this address: a raw connection without verification.
  httplib::SSLClient insecure(*address, server_->port());
  insecure.enable_server_certificate_verification(false);
  for (const std::string& path :
       std::vector<std::string>{"/api/sessions", "/api/sessions/" + a.sid, "/api/visitors/" + a.vid,
                                "/api/sessions/" + a.sid + "/recordings/" + a.rid + "/video", "/dashboard"}) {
    auto result = insecure.Get(path.c_str());
    ASSERT_TRUE(result) << path;
    // The page redirects with 303, as suits a browser, while the API paths answer 401. Neither
    // body may repeat the session id, although most of the paths contain it.
    EXPECT_EQ(result->status, path == "/dashboard" ? 303 : 401) << path;
    EXPECT_EQ(result->body.find(a.sid), std::string::npos) << path;
    auto withLogin = insecure.Get(path.c_str(), {{"Authorization", "Bearer " + server_->dashboardToken()}});
    ASSERT_TRUE(withLogin) << path;
    EXPECT_EQ(withLogin->status, 200) << path;
  }
  auto admin = insecure.Get("/admin/faults", {{"Authorization", "Bearer " + server_->dashboardToken()}});
  ASSERT_TRUE(admin);
  // The token that opened the pages above is valid, so this is 403 and not 401: a login does not
  // help here.
  EXPECT_EQ(admin->status, 403);
  // The contract endpoints stay open to devices.
  auto checked = insecure.Post("/rec/check/mobile", json{{"key", kKey}}.dump(), "application/json");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, 200);
}

TEST_F(ServerHardeningTest, TheKeyIsNeverStoredOrServedInClear) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];
  // What the SDK records of its own traffic and of the host's: the key in query strings and fields.
  std::string url = "https://127.0.0.1/rec/events/ios?sid=" + sid + "&key=" + kKey + "&vid=" + vid;
  // The key occurs in three forms: as a URL parameter, as a member named key and inside running
  // text. The second URL holds a different secret under the capitalised name Key, so matching the
  // session's own key, or the lower-case name, is not enough.
  json eventData = {{"network_events",
                     {{{"url", url}, {"request", {{"key", kKey}}}},
                      {{"url", "https://api.example/x?Key=host-secret-1234567&page=2"}}}},
                    {"note", "carries " + kKey + " inline"}};
  Segment segment;
  segment.eventData = eventData.dump();
  ASSERT_EQ(upload(sid, rid, vid, segment)->status, 200);
  json batch = json::array({{{"type", "network"}, {"url", url}}});
  ASSERT_EQ(client_->post("/rec/events/ios?sid=" + sid + "&key=" + kKey, batch.dump())->status, 200);

  std::string stored = server_->readFile("sessions/" + sid + "/" + rid + "/event_data.json");
  EXPECT_EQ(stored.find(kKey), std::string::npos) << stored;
  EXPECT_EQ(stored.find("host-secret-1234567"), std::string::npos) << stored;
  EXPECT_NE(stored.find("page=2"), std::string::npos) << "the rest of the URL stays: " << stored;
  for (const auto& text : server_->analyticsBatches(sid))
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;

  // Data stored by an older server, with the key in clear, is masked when served (where it can be
  // told apart: in parameters and "key" members).
  server_->stop();
  // The note has the key in running text, where neither a parameter nor a member name marks it, so
  // it is taken out before the older file is imitated.
  eventData.erase("note");
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before the server starts again.
  std::ofstream(server_->dataDir() / "sessions" / sid / rid / "event_data.json") << eventData.dump();
  ASSERT_TRUE(server_->start());
  reconnect();
  std::string served = client_->get("/api/sessions/" + sid)->body;
  // Finding the sid first shows that this is the real session; an error answer would pass the
  // searches for absent text as well.
  EXPECT_NE(served.find(sid), std::string::npos);
  EXPECT_EQ(served.find(kKey), std::string::npos) << served;
  EXPECT_EQ(served.find("host-secret-1234567"), std::string::npos);
  EXPECT_EQ(client_->get("/api/sessions")->body.find(kKey), std::string::npos);

  // The export opens the same data directory, and a second vistrel-server is refused while another
  // one holds it, so the server has to stop first.
  server_->stop();
  std::filesystem::path replay = server_->dataDir().parent_path() / "replay";
  std::string command = ReferenceServer::binaryPath() + " --data-dir '" + server_->dataDir().string() +
                        "' --export-replay '" + replay.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream page(replay / "index.html");
  std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find(sid), std::string::npos);
  EXPECT_EQ(html.find(kKey), std::string::npos);
}

TEST_F(ServerHardeningTest, MalformedHttpIsRefused) {
  startServer();
  Ids a = recordOne();
  const std::string videoPath = "/api/sessions/" + a.sid + "/recordings/" + a.rid + "/video";
  // recordOne() uploads the default segment, so a fresh Segment gives the same bytes to compare
  // with.
  const std::string video = Segment().video;
  const size_t size = video.size();
  struct RangeCase {
    std::string range;
    int status;
    std::string contentRange, body;
  };
  // The table needs a video of 3001 to 5000 bytes, so that an offset of 3000 lies inside it and
  // 5000 does not. An end beyond the video is cut to size - 1, and bytes=-4 means the last four
  // bytes. An offset past the end gets 416 with the bare size.
  std::vector<RangeCase> ranges = {
      {"bytes=999999999-", 416, "bytes */" + std::to_string(size), ""},
      {"bytes=5000-6000", 416, "bytes */" + std::to_string(size), ""},
      {"bytes=0-999999", 206, "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size), video},
      {"bytes=3000-", 206, "bytes 3000-" + std::to_string(size - 1) + "/" + std::to_string(size),
       video.substr(3000)},
      {"bytes=-4", 206,
       "bytes " + std::to_string(size - 4) + "-" + std::to_string(size - 1) + "/" + std::to_string(size),
       video.substr(size - 4)},
      {"bytes=4-11", 206, "bytes 4-11/" + std::to_string(size), "ftypmp42"},
  };
  for (const auto& c : ranges) {
    reconnect();
    auto result = client_->get(videoPath, {{"Range", c.range}});
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, c.status) << c.range;
    EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(result->body, c.body) << c.range;
    }
  }
  // Ranges of other answers: served whole or refused, never a promise of bytes that are not sent.
  auto listed = client_->get("/api/sessions", {{"Range", "bytes=0-999999"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get_header_value("Content-Length"), std::to_string(listed->body.size()));

  std::string check = json{{"key", kKey}}.dump();
  auto request = [&](const std::string& headers) {
    // The given header lines go between the fixed ones and the blank line that ends the header, so
    // each must bring its own CRLF.
    return "POST /rec/check/mobile HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
           headers + "\r\n" + check;
  };
  std::string length = "Content-Length: " + std::to_string(check.size()) + "\r\n";
  EXPECT_EQ(statusOf(raw(request(length))), 200);
  EXPECT_EQ(statusOf(raw(request(length + length))), 200) << "the same length twice is one length";
  // Two different lengths leave open where the body ends, so the request is refused and neither
  // value is picked.
  EXPECT_EQ(statusOf(raw(request(length + "Content-Length: 2\r\n"))), 400);
  std::string many;
  // Each line has 14 characters plus the digits of its number, so the 10000 lines add 178890 bytes
  // to the header.
  for (int i = 0; i < 10000; ++i) many += "X-Header-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(statusOf(raw(request(length + many))), 431);
  EXPECT_EQ(statusOf(raw(request(length))), 200) << "still serving";
}

TEST_F(ServerHardeningTest, ARequestDroppedAtShutdownIsNotLoggedAsAnswered) {
  startServer(R"({"faults": {"delayMs": 20000}})");
  RawConnection connection(server_->host(), server_->port());
  ASSERT_TRUE(connection.handshake(server_->caPath()));
  std::string body = json{{"key", kKey}}.dump();
  connection.send(
      "POST /rec/check/mobile HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  // Stop the server while the delay holds the request.
  ASSERT_TRUE(server_->waitForLog("holding POST /rec/check/mobile", 30)) << server_->log();
  ASSERT_TRUE(server_->stop());
  EXPECT_EQ(statusOf(connection.readAll(2)), 0) << "no answer was sent";
  std::string log = server_->log();
  size_t line = log.find("127.0.0.1 POST /rec/check/mobile");  // the request line, not the holding one
  ASSERT_NE(line, std::string::npos) << log;
  // Cuts out this one log line up to its line end, so the searches below cannot match text of
  // another request.
  std::string text = log.substr(line, log.find('\n', line) - line);
  EXPECT_EQ(text.find(" 200 "), std::string::npos) << text;
  EXPECT_NE(text.find("dropped"), std::string::npos) << text;
}

// Tight limits so a test sees them act within seconds.
const char* kTightConnections = R"({"connections": {"workers": 4, "perClient": 3, "headerSeconds": 1,
                                                     "idleSeconds": 1, "bodySeconds": 1,
                                                     "minBytesPerSecond": 1000}})";

TEST_F(ServerHardeningTest, SilentConnectionsDoNotStarveOthers) {
  startServer(kTightConnections);
  // Both counts exceed the 4 workers, so the check below could not be answered if each silent
  // connection occupied one.
  for (int silent : {14, 64}) {
    // The connections stay open until the vector goes out of scope at the end of the round. They
    // are connected but never begin the TLS handshake.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < silent; ++i) {
      idle.push_back(std::make_unique<RawConnection>(server_->host(), server_->port()));
      ASSERT_TRUE(idle.back()->connected());
    }
    // Gives the server a moment to accept the silent connections, so that the real client arrives
    // after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reconnect();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check()["ok"], true) << silent << " silent connections";
    EXPECT_LT(secondsSince(start), 3.0) << silent << " silent connections";
  }
}

TEST_F(ServerHardeningTest, AHeaderSentByteByByteIsCutOff) {
  startServer(kTightConnections);
  RawConnection slow(server_->host(), server_->port());
  ASSERT_TRUE(slow.handshake(server_->caPath()));
  std::string request =
      "POST /rec/check/mobile HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(1000, 'p') +
      "\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  bool cut = false;
  // At up to 0.1 s for each of more than 1000 bytes the header would take over 100 s. Each byte
  // counts as activity, so it takes a limit on the header as a whole to end this.
  for (char c : request) {
    if (!slow.send(std::string(1, c)) || slow.closedWithin(0.1)) {
      cut = true;
      break;
    }
    // Ends the loop when the server does not cut the connection, so the test fails after about 10
    // s and does not send the whole request.
    if (secondsSince(start) > 10) break;
  }
  EXPECT_TRUE(cut) << "still open after " << secondsSince(start) << " s";
  EXPECT_LT(secondsSince(start), 4.0);
  EXPECT_NE(server_->log().find("headers too slow"), std::string::npos) << server_->log();

  // A body sent far below the least rate is cut too, after its grace time.
  RawConnection trickle(server_->host(), server_->port());
  ASSERT_TRUE(trickle.handshake(server_->caPath()));
  // Announces 100000 bytes, sends one and then stays silent, which is far below the configured
  // 1000 bytes per second.
  trickle.send(
      "POST /rec/check/mobile HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: 100000\r\n\r\n{");
  EXPECT_TRUE(trickle.closedWithin(6)) << "a body at 0 bytes/s holds the connection";
}

TEST_F(ServerHardeningTest, KeptAliveClientsBeyondTheWorkersAreAllServed) {
  startServer(kTightConnections);
  // There are more clients than the 4 workers on purpose: if a kept-alive connection held its
  // worker between requests, the remaining clients would have to wait.
  constexpr int kClients = 10, kRounds = 5;
  std::atomic<int> failures{0};
  std::mutex failedMutex;
  std::string failed;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed
  // here, unlike for the shared failure text.
  std::vector<double> worst(kClients, 0);
  std::vector<std::thread> threads;
  threads.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      TestClient client(server_->host(), server_->port(), server_->caPath());
      client.raw().set_keep_alive(true);
      for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        // A kept-alive connection the server closed as the request left is sent again, as HTTP
        // clients do (curl among them).
        auto result = client.postJson("/rec/check/mobile", {{"key", kKey}});
        std::string seen;
        // At most two retries; the error and time of each failed attempt are collected for the
        // message.
        for (int retry = 0; retry < 2 && !result; ++retry) {
          seen += " " + httplib::to_string(result.error()) + " at " + std::to_string(secondsSince(start));
          result = client.postJson("/rec/check/mobile", {{"key", kKey}});
        }
        // The time includes the retries, so the limit checked at the end covers what a client
        // really waits for one answer.
        worst[c] = std::max(worst[c], secondsSince(start));
        if (!result || result->status != 200) {
          ++failures;
          std::lock_guard lock(failedMutex);
          failed += "\nclient " + std::to_string(c) + " round " + std::to_string(round) + ":" + seen + " " +
                    (result ? std::to_string(result->status) : httplib::to_string(result.error()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // idle between requests, as the SDK is
      }
    });
  }
  // All threads must have ended before the failure text and the times are read, because those
  // reads take no lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << failed << "\n" << server_->log();
  EXPECT_LT(*std::max_element(worst.begin(), worst.end()), 3.0);
}

}  // namespace
}  // namespace vistrel::server::test
