/*
 * Covers the settings object built from a server's check reply: how loosely typed JSON turns into
 * rates, flags, hosts and IDs, and what remains when values are absent or of the wrong type.
 * Objects start from initWithCheckDictionary or the defaults, then take a frame-rate override and
 * the recording-init reply, which brings the rid and sid that sending requires. The resulting
 * effective values must come out the same from a copy and from an archive round trip.
 */
#include "src/session/VTModelSessionSettings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Json.h"
#include "src/session/VTArchive.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::SessionTest;

// The text must be valid JSON, because the parse result is unwrapped without a check.
phone::Value json(const char* text) {
  return phone::Json::parse(text).value();
}

class SessionSettingsTest : public SessionTest {};

TEST_F(SessionSettingsTest, CheckReplyFillsEveryField) {
  // The reply mixes types on purpose: the string "3" must read as 3, "YES" and "NO" as booleans,
  // and the number 1 as true. The unknown key must not disturb the rest.
  auto s = VTModelSessionSettings::initWithCheckDictionary(json(R"({
    "ok": true, "vid": "V", "ignored": 1,
    "options": {"mobileFramerate": "3", "mobileBitrate": 120000, "mobileData": "NO", "recordNetwork": "YES",
                "maxRecordDuration": 20000, "mobileTargetHeight": 720, "storeGroup": "G"},
    "recording": {"ok": 1, "writerHost": "rec.example"},
    "analytics": {"ok": "YES", "writerHost": "an.example"}})"));
  EXPECT_TRUE(s->ok());
  EXPECT_EQ(s->vid(), "V");
  EXPECT_EQ(s->framerate(), 3);
  EXPECT_EQ(s->bitrate(), 120000);
  EXPECT_FALSE(s->useMobileData());
  EXPECT_TRUE(s->recordNetwork());
  EXPECT_EQ(s->maxSegmentDuration(), 20000);
  EXPECT_EQ(s->targetHeight(), 720);
  EXPECT_EQ(s->storeGroup(), "G");
  EXPECT_TRUE(s->shouldRecordVideo());
  EXPECT_TRUE(s->shouldSendAnalyticsEvents());
  // An accepted check reply is not enough for sending: the rid and sid arrive only with the
  // recording-init reply.
  EXPECT_FALSE(s->isValidForSending());
  EXPECT_EQ(s->recordingWriteApiUrl(), "https://rec.example/write");
  EXPECT_EQ(s->analyticsWriteApiUrl(), "https://an.example/write");
  EXPECT_EQ(s->analyticsEventsApiUrl(), "https://an.example/rec/events/ios");
  // The reply carries no session ID, so the settings must supply one themselves.
  EXPECT_FALSE(s->sessionID().empty());
}

TEST_F(SessionSettingsTest, MissingAndMalformedValuesFallBack) {
  // No options: the defaults stay, the frame rate is 0.
  auto bare = VTModelSessionSettings::initWithCheckDictionary(json(R"({"ok": false})"));
  EXPECT_EQ(bare->bitrate(), 80000);
  EXPECT_EQ(bare->targetHeight(), 480);
  EXPECT_EQ(bare->framerate(), 0);
  EXPECT_TRUE(bare->useMobileData());
  EXPECT_FALSE(bare->vid().has_value());

  // Options without bit rate, zero height and negative duration.
  auto partial = VTModelSessionSettings::initWithCheckDictionary(
      json(R"({"options": {"mobileTargetHeight": 0, "maxRecordDuration": -5, "mobileData": null}})"));
  // Once an options object exists, a missing bit rate reads as 0 and not as the default of 80000.
  // A height of 0 still falls back to 480, and a duration of -5 is raised to 0.
  EXPECT_EQ(partial->bitrate(), 0);
  EXPECT_EQ(partial->targetHeight(), 480);
  EXPECT_EQ(partial->maxSegmentDuration(), 0);
  // An explicit null counts as a given value and reads as false; leaving the key out keeps the
  // default of true.
  EXPECT_FALSE(partial->useMobileData());

  // An empty writer host is no host.
  auto emptyHost = VTModelSessionSettings::initWithCheckDictionary(
      json(R"({"recording": {"ok": true, "writerHost": ""}, "analytics": "not an object"})"));
  EXPECT_FALSE(emptyHost->shouldRecordVideo());
  EXPECT_FALSE(emptyHost->recordingWriteApiUrl().has_value());
  EXPECT_FALSE(emptyHost->analyticsOk());

  // Not a dictionary: everything but the session ID stays zero.
  auto none = VTModelSessionSettings::initWithCheckDictionary(phone::Value("text"));
  EXPECT_EQ(none->bitrate(), 0);
  EXPECT_FALSE(none->useMobileData());
  EXPECT_FALSE(none->sessionID().empty());
}

TEST_F(SessionSettingsTest, MobileDataReadings) {
  // The pair to watch is null against a missing key: the first turns mobile data off, the second
  // leaves it on.
  const std::pair<const char*, bool> cases[] = {
      {R"({"options": {"mobileData": "NO"}})", false}, {R"({"options": {"mobileData": "YES"}})", true},
      {R"({"options": {"mobileData": null}})", false}, {R"({"options": {}})", true},
      {R"({"options": {"mobileData": 0}})", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(VTModelSessionSettings::initWithCheckDictionary(json(text))->useMobileData(), expected) << text;
  }
}

TEST_F(SessionSettingsTest, OverridesAndRecordingInit) {
  auto s = VTModelSessionSettings::initWithCheckDictionary(json(R"({"options": {"mobileFramerate": 5}})"));
  s->setOverrideVideoSettingsDict(json(R"({"framerate": 0, "targetHeight": "600", "bitrate": 1})"));
  // An override of 0 means no override, so the 5 from the reply still shows through.
  EXPECT_EQ(s->framerate(), 5);
  EXPECT_EQ(s->overrideTargetHeight(), 600);
  EXPECT_EQ(s->targetHeight(), 480);  // only the frame-rate override takes effect
  s->setOverrideVideoSettingsDict(json(R"({"framerate": 12})"));
  EXPECT_EQ(s->framerate(), 12);
  s->setOverrideVideoSettingsDict(phone::Value());
  // A null dictionary does not clear an earlier override.
  EXPECT_EQ(s->framerate(), 12);

  s->updateWithRecordingInitDict(json(R"({"ok": true, "rid": "R", "sid": "S"})"));
  EXPECT_TRUE(s->isValidForSending());
  // The initial copy does not follow the recording-init reply: it has no rid even after the live
  // settings have gained one.
  EXPECT_FALSE(s->initialSettingsCopy()->rid().has_value());
  s->updateWithRecordingInitDict(json(R"({"ok": true, "rid": "R"})"));
  // A second reply without a sid removes the one stored before, and the settings stop being valid
  // for sending.
  EXPECT_FALSE(s->sid().has_value());
  EXPECT_FALSE(s->isValidForSending());

  s->addSid(std::string("S2"));
  s->setVid(std::string("V"));
  // With false the sid goes and the vid stays; with true the vid is dropped too.
  s->resetSession(false);
  EXPECT_FALSE(s->sid().has_value());
  EXPECT_EQ(s->vid(), "V");
  s->resetSession(true);
  EXPECT_FALSE(s->vid().has_value());
}

TEST_F(SessionSettingsTest, ArchiveAndCopyBakeInTheEffectiveValues) {
  auto s = VTModelSessionSettings::initWithCheckDictionary(json(R"({"ok": true, "vid": "V",
      "options": {"mobileFramerate": 2, "storeGroup": "G"}, "recording": {"ok": true, "writerHost": "h"}})"));
  s->setOverrideVideoSettingsDict(json(R"({"framerate": 12})"));
  s->addRid(std::string("R"));
  s->addSid(std::string("S"));
  s->setApiEndpointType(2);

  auto data = VTArchive::archivedSettings(*s);
  ASSERT_TRUE(data);
  auto back = VTArchive::unarchiveSettings(*data);
  ASSERT_TRUE(back);
  // The restored object and the copy must pass the same checks. The override of 12 becomes the
  // plain frame rate and the override field returns to 0, so the 2 from the reply is not carried
  // over.
  for (const auto& r : {back, s->copy()}) {
    EXPECT_EQ(r->sessionID(), s->sessionID());
    EXPECT_EQ(r->framerate(), 12);
    EXPECT_EQ(r->overrideFramerate(), 0);
    EXPECT_EQ(r->targetHeight(), 480);
    EXPECT_EQ(r->vid(), "V");
    EXPECT_EQ(r->storeGroup(), "G");
    EXPECT_EQ(r->rid(), "R");
    EXPECT_EQ(r->sid(), "S");
    EXPECT_TRUE(r->recordingOk());
    EXPECT_EQ(r->recordingWriterHost(), "h");
    EXPECT_FALSE(r->analyticsWriterHost().has_value());
    EXPECT_EQ(r->apiEndpointType(), 2);
    EXPECT_TRUE(r->useMobileData());
  }
  // The archive carries exactly the documented keys.
  auto keys = s->archivedValue().dictionary().keys();
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (auto& k : keys) names.push_back(k.string());
  // The comparison includes order, so an added, renamed or moved key fails here. The analytics
  // writer host is unset and contributes no key.
  EXPECT_EQ(names, (std::vector<std::string>{"$class", "sessionID", "ok", "vid", "framerate", "bitrate",
                                             "maxSegmentDuration", "targetHeight", "storeGroup",
                                             "useMobileData", "recordNetwork", "analyticsOk", "recordingOk",
                                             "recordingWriterHost", "rid", "sid", "apiEndpointType"}));
}

TEST_F(SessionSettingsTest, DefaultsAndDescription) {
  auto d = VTModelSessionSettings::initWithDefaultSettings();
  EXPECT_TRUE(d->ok());
  EXPECT_TRUE(d->recordingOk());
  EXPECT_EQ(d->framerate(), 1);
  EXPECT_EQ(d->maxSegmentDuration(), 15000);
  EXPECT_FALSE(d->shouldRecordVideo());  // no writer host yet
  std::string text = d->description();
  EXPECT_NE(text.find("<VTModelSessionSettings: 0x"), std::string::npos);
  // The match is exact, down to the six decimals and "(null)" for absent strings. The session ID
  // is spliced in because each instance gets a different one.
  EXPECT_NE(
      text.find("\nVTModelSessionSettings:\n session ID: " + d->sessionID() +
                "\n ok: 1\n vid: (null)\n "
                "framerate: 1.000000\n bitrate: 80000.000000\n max segment duration: 15000.000000\n target "
                "height: 480.000000\n store group: (null)\n use mobile data: 0"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\napi endpoint type: 0"), std::string::npos);
  EXPECT_NE(VTModelSessionSettings::initWithDefaultSettings()->sessionID(), d->sessionID());
}

// A runaway server value must not run the recording: rates are kept within what a phone can do.
TEST_F(SessionSettingsTest, ServerRatesAreClamped) {
  struct Case {
    double framerate, bitrate, effectiveFramerate, effectiveBitrate;
  };
  // Too large a rate is cut to its limit: 500 becomes 30 and 1e9 becomes 20000000. A negative bit
  // rate becomes 0 while a frame rate of -3 passes unchanged. NaN and infinity both become 0, so
  // infinity does not end up at the upper limit.
  for (const Case& c : {Case{2, 200000, 2, 200000}, Case{500, 1e9, 30, 20000000}, Case{-3, -5, -3, 0},
                        Case{NAN, NAN, 0, 0}, Case{INFINITY, INFINITY, 0, 0}}) {
    auto s = VTModelSessionSettings::initWithDefaultSettings();
    s->setFramerate(c.framerate);
    s->setBitrate(c.bitrate);
    EXPECT_EQ(s->framerate(), c.effectiveFramerate) << c.framerate;
    EXPECT_EQ(s->bitrate(), c.effectiveBitrate) << c.bitrate;
  }
}

TEST_F(SessionSettingsTest, WrongArchiveShapesAreRefused) {
  // Refused in turn: another class name, an array, text that is not JSON, and a dictionary without
  // a class name.
  for (const char* text : {R"({"$class":"VTSession"})", R"([1,2])", "not json", R"({"sessionID": 5})"}) {
    std::string t(text);
    EXPECT_EQ(VTArchive::unarchiveSettings(phone::Data(t.begin(), t.end())), nullptr) << text;
  }
  // With the right class name, a field of the wrong type falls back by itself and does not void
  // the archive.
  std::string odd = R"({"$class":"VTModelSessionSettings","sessionID":7,"framerate":"x","vid":["a"]})";
  auto s = VTArchive::unarchiveSettings(phone::Data(odd.begin(), odd.end()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessionID(), "");
  EXPECT_EQ(s->framerate(), 0);
  EXPECT_FALSE(s->vid().has_value());
}

}  // namespace
}  // namespace vistrel
