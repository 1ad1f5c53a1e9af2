/*
 * Runs the server as a separate process and sends it the requests of a recording. startServer()
 * has to come first: it creates server_ and, through reconnect(), client_, which the other helpers
 * use without a check. A recording then goes through check() for a visitor id, init() for the
 * session and recording ids, and upload() with all three. The requests take their key from key_,
 * except check() with a body, which sends that body as it is.
 */
#pragma once

// The fixture of the server tests: the real vistrel-server binary, a verifying HTTPS client and the
// SDK's requests.
#include "server/TestClient.h"
#include "support/ReferenceServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace vistrel::server::test {

using nlohmann::json;
using vistrel::testing::ReferenceServer;

inline const std::string kKey = "test-api-key-0123456789";

class RecordingServerTest : public ::testing::Test {
 protected:
  // httplib's TLS client writes with plain write(); a server that hangs up must fail the call, not the
  // process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  // A failed start ends just this function, so a caller that goes on to use client_ must test
  // HasFatalFailure() first.
  void startServer(const std::string& config = "{}", std::vector<std::string> args = {}) {
    server_ = std::make_unique<ReferenceServer>(ReferenceServer::Options{config, std::move(args)});
    ASSERT_TRUE(server_->start()) << server_->lastError();
    reconnect();
  }
  // The client logs in to the browse API with the token the server made.
  void reconnect() {
    // The new client starts without a bearer token. Call this again after a restart that makes a
    // new dashboard token, as the old client would keep sending the former one.
    client_ = std::make_unique<TestClient>(server_->host(), server_->port(), server_->caPath());
    if (!server_->dashboardToken().empty()) client_->setBearer(server_->dashboardToken());
  }

  json check() { return check({{"key", key_}}); }
  json check(const json& body) {
    auto result = client_->postJson("/rec/check/mobile", body);
    EXPECT_TRUE(result) << "transport error " << (result ? 0 : static_cast<int>(result.error()));
    return bodyOf(result);
  }

  json init(const std::string& vid, const std::optional<std::string>& sid = std::nullopt) {
    std::string path = "/rec/init/mobile?lookup=find" + (sid ? "&sid=" + *sid : "");
    auto result = client_->postJson(path, {{"key", key_},
                                           {"vid", vid},
                                           {"writerHost", server_->hostPort()},
                                           {"deviceWidth", 390},
                                           {"deviceHeight", 844},
                                           {"userAgent", "Vistrel/1.7.10 (test)"},
                                           {"referer", nullptr}});
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "transport error");
    return bodyOf(result);
  }

  struct Segment {
    std::string eventData = R"({"selector_events":[{"time":12}],"platform":"phone","session_start":"x"})";
    int index = 0;
    std::string timeStart = "2026-12-22T10:00:00.000Z";
    // The explicit 12 is needed because the text starts with zero bytes, at which a plain C string
    // would end. The literal is split because \x18 would otherwise take the following f as another
    // hex digit. With the filler the video has 3012 bytes.
    std::string video = std::string(
                            "\0\0\0\x18"
                            "ftypmp42",
                            12) +
                        std::string(3000, 'v');
  };

  httplib::Result upload(const std::string& sid, const std::string& rid, const std::string& vid) {
    return upload(sid, rid, vid, Segment());
  }
  httplib::Result upload(const std::string& sid, const std::string& rid, const std::string& vid,
                         const Segment& segment) {
    json session = {{"key", key_},
                    {"vid", vid},
                    {"sid", sid},
                    {"uid", "user-1"},
                    {"props", nullptr},
                    {"writerHost", server_->hostPort()},
                    {"timeStart", segment.timeStart},
                    {"referer", ""}};
    json record = {
        {"index", segment.index}, {"timeStart", segment.timeStart}, {"timeClose", "2026-12-22T10:00:04.900Z"},
        {"sourceType", "online"}, {"analyticsOnly", false},         {"renderingMethod", "native"}};
    auto body = segmentUploadBody(
        {{"event_data", segment.eventData}, {"session_data", session.dump()}, {"record_data", record.dump()}},
        &segment.video);
    // The recording id travels in the query alone and the session id in session_data alone, while
    // the visitor id is in both.
    std::string path = "/write?rid=" + rid + "&group=default&vid=" + vid + "&serverHost=127.0.0.1&duration=4";
    return client_->post(path, body.body, body.contentType());
  }

  std::string key_ = kKey;  // the key the SDK requests carry
  std::unique_ptr<ReferenceServer> server_;
  std::unique_ptr<TestClient> client_;
};

}  // namespace vistrel::server::test
