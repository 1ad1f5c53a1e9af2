// The real vistrel-server binary, driven over HTTPS with its own CA.
#include "server/RecordingServerFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>

namespace vistrel::server::test {
namespace {

using nlohmann::json;
using vistrel::testing::ReferenceServer;

// Runs a real server process and checks three views of what it did: its HTTP answers, the files
// below its data directory and its log. Most tests take a visitor id from a check, trade it for a
// session id and a recording id with an init, and then upload a segment or post analytics under
// those ids. The order matters, because an upload or a batch that names an unknown id is refused.
// The server, the client and the key are fixture state shared by the helpers, so a test that
// restarts the server or has its connection cut calls reconnect() before it goes on.
TEST_F(RecordingServerTest, CheckAndIdentifyAnswerWithTheContractFields) {
  startServer();
  json answer = check(
      {{"key", kKey}, {"uid", "user-1"}, {"props", {{"plan", "pro"}}}, {"internalProps", {{"os", "x"}}}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["ok"], true);
  std::string vid = answer["vid"];
  EXPECT_EQ(vid.size(), 32u);
  const json& options = answer["options"];
  // The loop checks presence only, so a changed default does not break it; mobileRenderingMode is
  // the one option whose default value is pinned here.
  for (const char* key :
       {"mobileFramerate", "mobileBitrate", "mobileData", "recordNetwork", "maxRecordDuration",
        "mobileTargetHeight", "storeGroup", "mobileRenderingMode", "canSwitchRenderingMode"}) {
    EXPECT_TRUE(options.contains(key)) << key;
  }
  EXPECT_EQ(options["mobileRenderingMode"], "native");
  for (const char* group : {"recording", "analytics"}) {
    EXPECT_EQ(answer[group]["ok"], true);
    EXPECT_EQ(answer[group]["writerHost"], server_->hostPort());
  }
  EXPECT_EQ(answer["visitorUrl"], "https://" + server_->hostPort() + "/dashboard/visitors/" + vid);

  // A known visitor keeps its id.
  EXPECT_EQ(check({{"key", kKey}, {"vid", vid}})["vid"], vid);

  auto identified = client_->postJson(
      "/rec/identify", {{"key", kKey}, {"vid", vid}, {"uid", "user-2"}, {"props", {{"plan", "team"}}}});
  ASSERT_TRUE(identified);
  EXPECT_EQ(identified->status, 200);
  EXPECT_EQ(bodyOf(identified)["ok"], true);
  EXPECT_EQ(bodyOf(identified)["visitorUrl"], answer["visitorUrl"]);

  // The stored visitor shows what identify changed and what it left alone: uid went from user-1 to
  // user-2 and plan from pro to team, while internalProps, which identify did not send, still
  // holds the value from the check.
  json visitor = bodyOf(client_->get("/api/visitors/" + vid));
  EXPECT_EQ(visitor["uid"], "user-2");
  EXPECT_EQ(visitor["props"]["plan"], "team");
  EXPECT_EQ(visitor["internalProps"]["os"], "x");
}

TEST_F(RecordingServerTest, ConfigurationAndFlagsShapeTheCheckAnswer) {
  // The file and the flags overlap in one option, the frame rate (5 in the file, 7 as a flag), so
  // that their precedence becomes visible. The other entries each change one thing: an option
  // replaced, an option removed, and a group altered in a single member.
  startServer(R"({"check": {"ok": true,
                            "options": {"mobileFramerate": 5, "mobileData": "NO", "mobileRenderingMode": "icon_blueprint"},
                            "removeOptions": ["mobileBitrate"],
                            "recording": {"writerHost": ""},
                            "analytics": {"ok": false},
                            "dashboardLinks": false},
                  "init": {"ok": false}})",
              {"--framerate", "7", "--store-group", "g1"});
  json answer = check();
  EXPECT_EQ(answer["options"]["mobileFramerate"], 7);  // the flag wins over the file
  EXPECT_EQ(answer["options"]["mobileData"], "NO");    // passed through as written
  EXPECT_EQ(answer["options"]["mobileRenderingMode"], "icon_blueprint");
  EXPECT_EQ(answer["options"]["storeGroup"], "g1");
  EXPECT_FALSE(answer["options"].contains("mobileBitrate"));
  // An empty writerHost is a value of its own and is sent as it stands. The analytics group sets
  // only ok, so its writerHost keeps the default: configured groups are merged member by member,
  // not replaced.
  EXPECT_EQ(answer["recording"]["writerHost"], "");
  EXPECT_EQ(answer["analytics"]["ok"], false);
  EXPECT_EQ(answer["analytics"]["writerHost"], server_->hostPort());
  // With dashboardLinks off the member is absent, not empty or null, so a client has to test for
  // its presence.
  EXPECT_FALSE(answer.contains("visitorUrl"));
  json granted = init(answer["vid"]);
  EXPECT_EQ(granted["ok"], false);
  EXPECT_FALSE(granted.contains("playUrl"));
}

TEST_F(RecordingServerTest, InitContinuesAKnownSessionOfTheSameVisitorOnly) {
  startServer();
  std::string vid = check()["vid"];
  json first = init(vid);
  EXPECT_EQ(first["ok"], true);
  std::string sid = first["sid"];
  EXPECT_EQ(first["playUrl"], "https://" + server_->hostPort() + "/dashboard/sessions/" + sid);

  // Back from the background: the check carries the ids, the next init continues the session.
  EXPECT_EQ(check({{"key", kKey}, {"vid", vid}, {"sid", sid}})["vid"], vid);
  // The expectation above covers only the vid, so this log line is the evidence that the check
  // recognised the sid as well.
  EXPECT_TRUE(server_->waitForLog("continues sid=" + sid)) << server_->log();
  json again = init(vid, sid);
  EXPECT_EQ(again["sid"], sid);
  // Every init hands out a new recording id, also within a continued session, so the new upload
  // gets a directory of its own beside the earlier one.
  EXPECT_NE(again["rid"], first["rid"]);

  // A check without ids makes a second visitor. Offered the first visitor's sid, init must open
  // another session, or the recordings of two visitors would end up under one sid.
  std::string otherVid = check()["vid"];
  EXPECT_NE(init(otherVid, sid)["sid"], sid);
  // A well-formed sid that the server never issued is not adopted either; the new session gets an
  // id of the server's own making.
  EXPECT_NE(init(vid, "0123456789abcdef0123456789abcdef")["sid"], "0123456789abcdef0123456789abcdef");
}

TEST_F(RecordingServerTest, SegmentUploadAndAnalyticsAreStoredAsReceived) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];

  std::string events = R"([{"type":"custom","name":"a"},{"type":"custom","name":"b"}])";
  std::string query = "?rid=" + rid + "&sid=" + sid + "&key=" + kKey + "&vid=" + vid + "&group=default";
  // The identical batch is posted twice and must be stored twice: unlike segments, analytics
  // batches are not checked for duplicates.
  for (int i = 0; i < 2; ++i) {
    auto posted = client_->post("/rec/events/ios" + query, events);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(bodyOf(posted)["ok"], true);
  }
  auto batches = server_->analyticsBatches(sid);
  ASSERT_EQ(batches.size(), 2u);
  // Both sides are parsed first, so the comparison holds even if the stored text is formatted
  // differently.
  EXPECT_EQ(json::parse(batches[0]), json::parse(events));

  // The default segment is used unchanged. The index 0 and the duration 4 expected further down
  // come from its defaults, so changing those means changing this test.
  Segment segment;
  auto uploaded = upload(sid, rid, vid, segment);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->status, 200);
  EXPECT_EQ(bodyOf(uploaded)["ok"], true);

  EXPECT_EQ(server_->sessionIds(), std::vector<std::string>{sid});
  EXPECT_EQ(server_->recordingIds(sid), std::vector<std::string>{rid});
  std::string dir = "sessions/" + sid + "/" + rid + "/";
  // Document and video are compared byte for byte. This works because the default document
  // contains nothing the server masks; a document that carries a key is not stored verbatim.
  EXPECT_EQ(server_->readFile(dir + "event_data.json"), segment.eventData);
  EXPECT_EQ(server_->readFile(dir + "video.mp4"), segment.video);
  json session = json::parse(server_->readFile(dir + "session_data.json"));
  EXPECT_EQ(session["sid"], sid);
  EXPECT_EQ(session["key"], "test****");  // never stored in clear
  EXPECT_EQ(json::parse(server_->readFile(dir + "record_data.json"))["index"], 0);
  json storedQuery = json::parse(server_->readFile(dir + "query.json"));
  EXPECT_EQ(storedQuery["rid"], rid);
  // Query parameters are stored as the strings they arrived as, so the duration is the text 4 and
  // not a number.
  EXPECT_EQ(storedQuery["duration"], "4");
  EXPECT_EQ(storedQuery["serverHost"], "127.0.0.1");

  json detail = bodyOf(client_->get("/api/sessions/" + sid));
  ASSERT_EQ(detail["recordingList"].size(), 1u);
  const json& recording = detail["recordingList"][0];
  EXPECT_EQ(recording["documents"]["event_data"], json::parse(segment.eventData));
  EXPECT_EQ(recording["videoBytes"], segment.video.size());
  // analytics lists batches while analyticsEvents counts the events inside them: 2 batches with 2
  // events each give 4.
  EXPECT_EQ(detail["analytics"].size(), 2u);
  EXPECT_EQ(detail["analyticsEvents"], 4);
  EXPECT_EQ(bodyOf(client_->get("/api/sessions"))["sessions"][0]["sid"], sid);

  // The link is taken from the detail answer and not built here, so the test also proves that the
  // URL the API advertises can be fetched.
  auto whole = client_->get(recording["videoUrl"]);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, segment.video);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  // Both ends of a byte range are inclusive, so 4-11 asks for 11 - 4 + 1 = 8 bytes, the length of
  // the text expected below.
  auto part = client_->get(recording["videoUrl"], {{"Range", "bytes=4-11"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "ftypmp42");
}

TEST_F(RecordingServerTest, VideoAloneIsAcceptedWhenTheDocumentsAreMissing) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string video = "just-a-video";
  // The empty list leaves the video as the only part. The video goes in by pointer so that nullptr
  // can mean a body without one, which the malformed upload cases use.
  auto body = segmentUploadBody({}, &video);
  // The query names neither session nor key. The rid alone leads the server to the session
  // directory read below; the missing key is accepted because this server is started without a
  // list of accepted keys.
  auto result = client_->post("/write?rid=" + std::string(granted["rid"]) + "&duration=0", body.body,
                              body.contentType());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(server_->readFile("sessions/" + std::string(granted["sid"]) + "/" + std::string(granted["rid"]) +
                              "/video.mp4"),
            video);
}

TEST_F(RecordingServerTest, RepeatedSegmentIsAcknowledgedButStoredOnce) {
  startServer();
  std::string vid = check()["vid"];
  json first = init(vid);
  std::string sid = first["sid"], rid = first["rid"];
  ASSERT_EQ(upload(sid, rid, vid)->status, 200);

  // The offline path asks for a new recording id and sends the same segment again.
  json second = init(vid, sid);
  ASSERT_EQ(second["sid"], sid);
  // This is the same segment in the same session, and only its rid differs. The answer is 200 with
  // duplicate set, so the sender sees success, and the first rid stays the only recording of the
  // session.
  auto repeated = upload(sid, second["rid"], vid);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->status, 200);
  EXPECT_EQ(bodyOf(repeated)["ok"], true);
  EXPECT_EQ(bodyOf(repeated)["duplicate"], true);
  EXPECT_EQ(server_->recordingIds(sid), std::vector<std::string>{rid});

  // The same recording sent again replaces its files; a later segment is stored beside it.
  Segment changed;
  // Only the video differs from the first upload. Because the request names the rid that already
  // holds the segment, the file is overwritten and the upload is not turned away as a duplicate.
  changed.video = "second version";
  EXPECT_EQ(upload(sid, rid, vid, changed)->status, 200);
  EXPECT_EQ(server_->readFile("sessions/" + sid + "/" + rid + "/video.mp4"), "second version");
  Segment next;
  next.index = 1;
  // Another index and start time make this a new segment, so the rid that stayed unused after the
  // duplicate can now store it.
  next.timeStart = "2026-12-22T10:00:05.000Z";
  // value() falls back to false, so an answer without a duplicate member passes as well as one
  // that says false.
  EXPECT_EQ(bodyOf(upload(sid, second["rid"], vid, next)).value("duplicate", false), false);
  EXPECT_EQ(server_->recordingIds(sid).size(), 2u);
  EXPECT_EQ(bodyOf(client_->get("/api/sessions/" + sid))["storedRecordings"], 2);
}

// A session continued in a second launch has two segments of each index; the list follows their start
// times (written with any zone offset), whatever order they arrived in.
TEST_F(RecordingServerTest, SegmentsOfASessionAreListedByTheirStartTime) {
  startServer();
  std::string vid = check()["vid"];
  json first = init(vid);
  std::string sid = first["sid"];
  // The index starts again at 0 in each launch, so it cannot order a session by itself. The start
  // time is kept as text in order to send different zone offsets.
  struct Sent {
    int index;
    std::string timeStart;
  };
  // Second launch's first segment arrives before the first launch's second one.
  const Sent sent[] = {{0, "2026-12-22T10:00:00.000Z"},
                       {0, "2026-12-22T12:30:00.000+02:00"},  // 10:30 UTC
                       {1, "2026-12-22T10:00:05.000Z"},
                       {1, "2026-12-22T10:30:05.000Z"}};
  // Filled in arrival order, so rids[i] belongs to sent[i]; the expected list below is written in
  // these positions.
  std::vector<std::string> rids;
  for (const Sent& s : sent) {
    // The first upload uses the rid of the init that opened the session. Each later one needs an
    // init of its own with that sid, because reusing a rid would replace the files stored under
    // it.
    std::string rid =
        rids.empty() ? first["rid"].get<std::string>() : init(vid, sid)["rid"].get<std::string>();
    Segment segment;
    segment.index = s.index;
    segment.timeStart = s.timeStart;
    ASSERT_EQ(upload(sid, rid, vid, segment)->status, 200);
    rids.push_back(rid);
  }
  json detail = bodyOf(client_->get("/api/sessions/" + sid));
  std::vector<std::string> listed;
  for (const auto& r : detail["recordingList"]) listed.push_back(r["rid"]);
  // In UTC the arrivals start at 10:00:00, 10:30:00, 10:00:05 and 10:30:05, which sorts to
  // positions 0, 2, 1, 3. Comparing the text would put the 12:30 entry last and give 0, 2, 3, 1,
  // so the offset has to be applied.
  EXPECT_EQ(listed, (std::vector<std::string>{rids[0], rids[2], rids[1], rids[3]}));
  EXPECT_EQ(detail["startedAt"], "2026-12-22T10:00:00.000Z");
}

TEST_F(RecordingServerTest, MalformedRequestsGetJsonErrorsAndTheServerKeepsServing) {
  // The limits sit between the test bodies. Those of 400000 bytes exceed them and get 413, while
  // the nested documents of a little over 200000 bytes fit, so they are refused with 400 for their
  // depth and not for their size.
  startServer(R"({"limits": {"maxJsonBytes": 300000, "maxUploadBytes": 300000}})");
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];
  std::string video = "video";
  auto noVideo = segmentUploadBody({{"event_data", "{}"}}, nullptr);
  auto badDocument = segmentUploadBody({{"record_data", "{not json"}}, &video);
  auto arrayDocument = segmentUploadBody({{"session_data", "[1]"}}, &video);
  auto twice = segmentUploadBody({{"event_data", "{}"}, {"event_data", "{}"}}, &video);
  std::string bigVideo(400000, 'x');
  auto tooBig = segmentUploadBody({}, &bigVideo);
  auto good = segmentUploadBody({}, &video);
  // Only the closing multipart delimiter is damaged. The HTTP request stays complete, since its
  // length follows from the shortened body, so the refusal has to come from the multipart parser.
  std::string truncated = good.body.substr(0, good.body.size() - 12);
  std::string events = "/rec/events/ios?sid=" + sid + "&key=" + kKey;
  // Nesting that would overflow the stack when the document is serialised again.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto deepDocument = segmentUploadBody({{"event_data", "{\"a\":" + deep + "}"}}, &video);

  struct Case {
    const char* name;
    std::string path, body, contentType;
    int status;
  };
  const std::string jsonType = "application/json";
  // The expected status tells the kinds of error apart: 400 for content that is malformed or
  // incomplete, 404 for a well-formed id or path that is unknown, 413 for size and 415 for the
  // wrong content type. The 404 rows use ids of valid form so that the lookup fails and not the
  // syntax check.
  std::vector<Case> cases = {
      {"check: not JSON", "/rec/check/mobile", "{\"key\":", jsonType, 400},
      {"check: not an object", "/rec/check/mobile", "[1,2]", jsonType, 400},
      {"check: missing key", "/rec/check/mobile", R"({"vid":"abc"})", jsonType, 400},
      {"check: empty key", "/rec/check/mobile", R"({"key":""})", jsonType, 400},
      {"check: key not a string", "/rec/check/mobile", R"({"key":5})", jsonType, 400},
      {"check: multipart", "/rec/check/mobile", good.body, good.contentType(), 415},
      {"check: oversized", "/rec/check/mobile", "{\"key\":\"" + std::string(400000, 'k') + "\"}", jsonType,
       413},
      {"check: nested too deeply", "/rec/check/mobile", "{\"key\":\"" + kKey + "\",\"props\":" + deep + "}",
       jsonType, 400},
      {"init: missing vid", "/rec/init/mobile?lookup=find", "{\"key\":\"" + kKey + "\"}", jsonType, 400},
      {"identify: uid a number", "/rec/identify",
       "{\"key\":\"" + kKey + "\",\"vid\":\"" + vid + "\",\"uid\":3}", jsonType, 400},
      {"events: object body", events, "{}", jsonType, 400},
      {"events: nested too deeply", events, deep, jsonType, 400},
      {"events: missing sid", "/rec/events/ios?key=" + kKey, "[]", jsonType, 400},
      {"events: missing key", "/rec/events/ios?sid=" + sid, "[]", jsonType, 400},
      {"events: unknown session", "/rec/events/ios?sid=0123456789abcdef&key=" + kKey, "[]", jsonType, 404},
      {"write: missing rid", "/write?duration=1", good.body, good.contentType(), 400},
      {"write: unknown rid", "/write?rid=0123456789abcdef", good.body, good.contentType(), 404},
      {"write: not multipart", "/write?rid=" + rid, "{}", jsonType, 415},
      {"write: no video", "/write?rid=" + rid, noVideo.body, noVideo.contentType(), 400},
      {"write: document not JSON", "/write?rid=" + rid, badDocument.body, badDocument.contentType(), 400},
      {"write: document not an object", "/write?rid=" + rid, arrayDocument.body, arrayDocument.contentType(),
       400},
      {"write: document nested too deeply", "/write?rid=" + rid, deepDocument.body,
       deepDocument.contentType(), 400},
      {"write: part twice", "/write?rid=" + rid, twice.body, twice.contentType(), 400},
      {"write: truncated multipart", "/write?rid=" + rid, truncated, good.contentType(), 400},
      {"write: no boundary", "/write?rid=" + rid, good.body, "multipart/form-data", 400},
      {"write: oversized", "/write?rid=" + rid, tooBig.body, tooBig.contentType(), 413},
      {"unknown path", "/rec/nothing", "{}", jsonType, 404},
  };
  for (const auto& c : cases) {
    reconnect();  // some errors close the connection on purpose
    auto result = client_->post(c.path, c.body, c.contentType);
    // Every case must get a complete HTTP answer; a dropped connection counts as a failure. ASSERT
    // is needed because the lines below dereference the result.
    ASSERT_TRUE(result) << c.name << ": transport error " << static_cast<int>(result.error());
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    json error = bodyOf(result);
    EXPECT_EQ(error["ok"], false) << c.name << ": " << result->body;
    EXPECT_TRUE(error["error"].is_string()) << c.name;
    reconnect();
    // A check on a new connection after each case ties a crash or a hang to the request that
    // caused it, not to a later row.
    EXPECT_EQ(check()["ok"], true) << "after " << c.name;
  }
  EXPECT_TRUE(server_->running());
  // Most of the refused uploads named the valid rid, so this shows that a refusal leaves no partly
  // stored recording behind.
  EXPECT_TRUE(server_->recordingIds(sid).empty());
}

TEST_F(RecordingServerTest, IdsFromRequestsCannotLeaveTheDataDirectory) {
  startServer();
  std::string vid = check()["vid"];
  std::string video = "video";
  auto body = segmentUploadBody({}, &video);
  struct Case {
    const char* name;
    std::string method, path, body, contentType;
    int status;
  };
  const std::string jsonType = "application/json";
  // The ids arrive by query, by JSON body and by path, plain as well as percent-encoded: %2F
  // decodes to a slash, %2e to a dot and %00 to a NUL. The short key k is accepted because no list
  // of keys is configured, so the id is what gets refused.
  std::vector<Case> cases = {
      {"init sid", "POST", "/rec/init/mobile?lookup=find&sid=../../escape",
       "{\"key\":\"k\",\"vid\":\"" + vid + "\"}", jsonType, 400},
      {"init vid", "POST", "/rec/init/mobile", R"({"key":"k","vid":"../escape"})", jsonType, 400},
      {"events sid", "POST", "/rec/events/ios?key=k&sid=..%2F..%2Fescape", "[]", jsonType, 400},
      {"write rid", "POST", "/write?rid=..%2F..%2Fescape", body.body, body.contentType(), 400},
      {"session", "GET", "/api/sessions/..%2F..%2Fescape", "", "", 404},  // decoded slashes match no route
      {"dot dot session", "GET", "/api/sessions/..", "", "", 400},
      {"video", "GET", "/api/sessions/%2e%2e/recordings/%2e%2e/video", "", "", 400},
      {"visitor", "GET", "/api/visitors/a%00b", "", "", 400},
  };
  for (const auto& c : cases) {
    reconnect();
    auto result = c.method == "GET" ? client_->get(c.path) : client_->post(c.path, c.body, c.contentType);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
  }
  // Joined to a directory one level inside the data directory, ../../escape would land beside the
  // data directory and ../escape directly in it. Both places are checked.
  EXPECT_FALSE(std::filesystem::exists(server_->dataDir().parent_path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(server_->dataDir() / "escape"));
}

TEST_F(RecordingServerTest, RestartAfterACrashKeepsEverythingAcknowledged) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];
  // Both requests must be answered before the crash. A 200 is the server's promise that the data
  // is stored, and this is the data looked for after the restart.
  ASSERT_EQ(client_->post("/rec/events/ios?sid=" + sid + "&key=" + kKey, "[{\"n\":1}]")->status, 200);
  ASSERT_EQ(upload(sid, rid, vid)->status, 200);
  std::string ca = server_->readFile("ca.pem");
  int port = server_->port();

  server_->crash();
  ASSERT_TRUE(server_->start()) << server_->lastError();
  // The port must stay the same as well, or clients that know the old address would not find the
  // restarted server.
  EXPECT_EQ(server_->port(), port);
  EXPECT_EQ(server_->readFile("ca.pem"), ca);  // clients keep trusting the same CA
  reconnect();

  json detail = bodyOf(client_->get("/api/sessions/" + sid));
  ASSERT_TRUE(detail.is_object()) << detail;
  ASSERT_EQ(detail["recordingList"].size(), 1u);
  EXPECT_EQ(detail["recordingList"][0]["rid"], rid);
  EXPECT_EQ(detail["analytics"].size(), 1u);
  // The session continues, and its next analytics batch does not overwrite the first.
  EXPECT_EQ(init(vid, sid)["sid"], sid);
  ASSERT_EQ(client_->post("/rec/events/ios?sid=" + sid + "&key=" + kKey, "[{\"n\":2}]")->status, 200);
  EXPECT_EQ(server_->analyticsBatches(sid), (std::vector<std::string>{"[{\"n\":1}]", "[{\"n\":2}]"}));
  // The default segment again under a new rid. The new process has no memory of the first upload,
  // so it can recognise the duplicate only from what is stored on disk.
  EXPECT_EQ(upload(sid, init(vid, sid)["rid"], vid)->status, 200);
  EXPECT_EQ(server_->recordingIds(sid).size(), 1u);  // still a duplicate after the restart

  // A graceful stop and start keeps it all too.
  ASSERT_TRUE(server_->restart()) << server_->lastError();
  reconnect();
  EXPECT_EQ(bodyOf(client_->get("/api/sessions/" + sid))["analytics"].size(), 2u);
}

TEST_F(RecordingServerTest, FaultSwitchesMisbehaveOnDemand) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];

  ASSERT_TRUE(server_->setFaults(R"({"fail": ["check"]})"));
  // Posted directly and not through check(), because the test needs the status and check() hands
  // back only the parsed body.
  auto failed = client_->postJson("/rec/check/mobile", {{"key", kKey}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(bodyOf(failed)["ok"], false);
  EXPECT_EQ(init(vid)["ok"], true);  // only the named endpoint fails

  // Each setFaults() call replaces the switches set before. This check gets 403 and not the 500 of
  // the previous switch.
  ASSERT_TRUE(server_->setFaults(R"({"refuseChecks": true})"));
  auto refused = client_->postJson("/rec/check/mobile", {{"key", kKey}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(bodyOf(refused)["ok"], false);

  ASSERT_TRUE(server_->setFaults(R"({"closeUploads": true})"));
  auto cut = upload(sid, rid, vid);
  // A connection cut by the server yields no response, so cut is empty. The message reads
  // cut->status only when the expectation fails, which is when there is a response.
  EXPECT_FALSE(cut) << "expected a transport error, got status " << cut->status;
  EXPECT_TRUE(server_->recordingIds(sid).empty());

  // "times" limits a fault to the first requests it hits: one cut upload, then the retry is stored.
  ASSERT_TRUE(server_->setFaults(R"({"closeUploads": true, "times": 1})"));
  reconnect();
  EXPECT_FALSE(upload(sid, rid, vid));
  reconnect();
  auto retried = upload(sid, rid, vid);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 200);
  EXPECT_EQ(server_->recordingIds(sid), std::vector<std::string>{rid});

  // The delay only slows the answer; this checks that a delayed request still succeeds, not how
  // long it took.
  ASSERT_TRUE(server_->setFaults(R"({"delayMs": 50})"));
  reconnect();
  EXPECT_EQ(check()["ok"], true);

  // The admin endpoint sets the same switches.
  reconnect();
  auto set = client_->post("/admin/faults", R"({"fail": ["write"]})");
  ASSERT_TRUE(set);
  // The endpoint answers with the switches now in force, for this POST as well as for the DELETE
  // below, which reports an empty list.
  EXPECT_EQ(bodyOf(set)["fail"], json::array({"write"}));
  EXPECT_EQ(upload(sid, rid, vid)->status, 500);
  EXPECT_EQ(client_->post("/admin/faults", R"({"fail": ["nonsense"]})")->status, 400);
  auto cleared = client_->raw().Delete("/admin/faults");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(bodyOf(cleared)["fail"], json::array());
  // The same upload was answered with 500 a few steps earlier, so the 200 proves that the switches
  // were really cleared.
  EXPECT_EQ(upload(sid, rid, vid)->status, 200);
}

TEST_F(RecordingServerTest, AcceptedKeysAreEnforcedAndNeverLoggedInFull) {
  startServer(R"({"apiKeys": ["test-api-key-0123456789"]})");
  EXPECT_EQ(check()["ok"], true);
  auto refused = client_->postJson("/rec/check/mobile", {{"key", "other-key-9876543210"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  std::string sid = init(check()["vid"])["sid"];
  // Here the key travels in the query string, which is part of what a request log prints, while a
  // check carries it in the body. The answer is not examined; the request is made for its log
  // line.
  client_->post("/rec/events/ios?sid=" + sid + "&key=" + kKey, "[]");

  // The log is read only once the last request shows up in it. Otherwise the searches for absent
  // text could pass because the line was not written yet.
  ASSERT_TRUE(server_->waitForLog("/rec/events/ios")) << server_->log();
  std::string log = server_->log();
  EXPECT_NE(log.find("/rec/check/mobile"), std::string::npos);
  // Masking keeps the first four characters: test-api-key-0123456789 is logged as test****.
  EXPECT_NE(log.find("key=test****"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_EQ(log.find("other-key-9876543210"), std::string::npos) << log;
}

TEST_F(RecordingServerTest, DashboardPagesListSessions) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  ASSERT_EQ(upload(granted["sid"], granted["rid"], vid)->status, 200);
  auto list = client_->get("/dashboard");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  // The pages are drawn by their script from /api (tests/server/dashboard runs them in a browser).
  EXPECT_NE(list->body.find("/dashboard/assets/dashboard.js"), std::string::npos);
  // This is the path that init hands out as playUrl, so the link given to devices has to lead to a
  // page.
  auto page = client_->get("/dashboard/sessions/" + std::string(granted["sid"]));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/dashboard/assets/dashboard.js"), std::string::npos);
}

TEST_F(RecordingServerTest, ASecondServerOnTheSameDataDirectoryIsRefused) {
  startServer();
  std::string binary = ReferenceServer::binaryPath();
  // Port 0 lets the system pick a free port, so the start cannot fail on a port already taken and
  // the directory is the only conflict. 2>&1 sends the error text into the pipe that is read
  // below.
  std::string command = binary + " --data-dir '" + server_->dataDir().string() + "' --port 0 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  // pclose() waits for the process and returns its exit status, so a refusal must show as a
  // non-zero exit as well as in the text.
  EXPECT_NE(pclose(out), 0);
  EXPECT_NE(text.find("in use by another vistrel-server"), std::string::npos) << text;
  EXPECT_EQ(check()["ok"], true);  // the first one is untouched
}

TEST(ReferenceServerFixture, ReportsABinaryThatCannotStart) {
  // The configuration is valid JSON with a member the server does not know, so the start fails on
  // the name and not on the syntax. lastError() has to pass on the server's own message, so that a
  // failed start explains itself.
  ReferenceServer server({.configJson = "{\"no such key\": 1}"});
  EXPECT_FALSE(server.start());
  EXPECT_NE(server.lastError().find("unknown configuration key"), std::string::npos) << server.lastError();
  EXPECT_FALSE(server.running());
}

// The list API over HTTP: filters from the query, bad values refused; a session deleted through the
// API is gone with its files, and its late upload is refused.
TEST_F(RecordingServerTest, TheListIsFilteredAndASessionDeletedThroughTheApi) {
  startServer();
  std::string vid = check()["vid"];
  json granted = init(vid);
  std::string sid = granted["sid"], rid = granted["rid"];
  ASSERT_EQ(upload(sid, rid, vid)->status, 200);
  // Without a sid, init opens a second session for the same visitor. The same default segment is
  // stored there too, since duplicates are judged within one session.
  json other = init(vid);
  ASSERT_EQ(upload(other["sid"], other["rid"], vid)->status, 200);

  // total counts all matches and limit only shortens the page, so two sessions match and one is
  // listed. The uid user-1 is the one the check() helper sends by default.
  json page = bodyOf(client_->get("/api/sessions?uid=user-1&sort=duration&order=asc&limit=1"));
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["sessions"].size(), 1u);
  EXPECT_EQ(bodyOf(client_->get("/api/sessions?uid=someone-else"))["total"], 0);
  auto bad = client_->get("/api/sessions?sort=nope");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(bodyOf(bad)["error"].get<std::string>().find("sort"), std::string::npos);
  EXPECT_EQ(bodyOf(client_->get("/api/facets"))["devices"].size(), 0u);  // this upload names no device

  auto deleted = client_->raw().Delete("/api/sessions/" + sid);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(bodyOf(deleted)["deleted"], true);
  EXPECT_EQ(server_->sessionIds(), std::vector<std::string>{other["sid"].get<std::string>()});
  EXPECT_EQ(client_->get("/api/sessions/" + sid)->status, 404);
  EXPECT_EQ(client_->get("/dashboard/sessions/" + sid)->status, 404);
  EXPECT_EQ(client_->raw().Delete("/api/sessions/" + sid)->status, 404);
  // %24 decodes to a dollar sign, which an id may not contain. A malformed id gets 400, while a
  // well-formed id that is gone gets 404 like the ones above.
  EXPECT_EQ(client_->raw().Delete("/api/sessions/bad%24id")->status, 400);
  // The rid was valid until the deletion. A late upload must not bring the session back, so the
  // number of sessions is checked again afterwards.
  EXPECT_EQ(upload(sid, rid, vid)->status, 404);
  EXPECT_EQ(server_->sessionIds().size(), 1u);
  EXPECT_EQ(bodyOf(client_->get("/api/sessions"))["total"], 1);
}

}  // namespace
}  // namespace vistrel::server::test
