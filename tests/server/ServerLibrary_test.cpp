// The server's building blocks, without a running server.
#include "server/CertificateAuthority.h"
#include "server/DurableFile.h"
#include "server/Ids.h"
#include "server/KeyMask.h"
#include "server/ServerOptions.h"
#include "server/SessionStore.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vistrel::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A fresh directory for one test, removed with all its contents when the object goes out of scope.
// Tests declare it before any store or authority that works in it, so it is destroyed after them
// and no files are pulled from under an open index.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "vt-server-lib-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a filesystem error without throwing. An exception leaving a
    // destructor would end the whole test binary.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Ids, OnlyPlainNamesAreSafe) {
  EXPECT_TRUE(isSafeId(newId()));
  EXPECT_NE(newId(), newId());
  for (const char* good : {"a", "ABC-def_09", "0123456789abcdef0123456789abcdef"})
    EXPECT_TRUE(isSafeId(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a.b", "/abs", "a b", "a%2e"}) {
    EXPECT_FALSE(isSafeId(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the string. Built from a plain literal it would stop
  // at "a", which is a valid id, and the check would fail.
  EXPECT_FALSE(isSafeId(std::string("a\0b", 3)));
  EXPECT_FALSE(isSafeId(std::string(65, 'a')));
}

TEST(KeyMask, ShowsOnlyAPrefix) {
  EXPECT_EQ(maskKey("abcdefghijkl"), "abcd****");
  EXPECT_EQ(maskKey("short"), "****");
  EXPECT_EQ(maskKey(""), "****");
  EXPECT_EQ(keyDigest("k").size(), 64u);
  EXPECT_NE(keyDigest("k"), keyDigest("l"));
}

TEST(KeyMask, KeysInDocumentsAreMaskedWherePresent) {
  const std::string key = "live-key-0123456789";
  // One pair serves two checks: the text after masking, and the return value, which must be true
  // exactly when out differs from in.
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"https://h/rec/events/ios?sid=s&key=" + key + "&vid=v",
       "https://h/rec/events/ios?sid=s&key=live****&vid=v"},
      {"https://h/x?KEY=abcdefghijk#top", "https://h/x?KEY=abcd****#top"},
      {"key=abcdefghijk", "key=abcd****"},
      {"monkey=banana&apikey=x", "monkey=banana&apikey=x"},  // other names stay
      {"a key= b", "a key= b"},
      {"already key=live****", "already key=live****"},
      {"said " + key + " twice " + key, "said live**** twice live****"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // maskKeysInText edits the string in place and reports whether it changed anything. An already
    // masked "key=live****" has to come back unchanged with false, so masking twice does no
    // further damage.
    EXPECT_EQ(maskKeysInText(text, key), c.in != c.out) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
  std::string shortKey = "k";
  std::string text = "keep every k";
  EXPECT_FALSE(maskKeysInText(text, shortKey)) << "a short key would match ordinary text";

  // Members named "key" anywhere, order and everything else kept; untouched documents stay byte for byte.
  std::string document =
      R"({"z":1,"request":{"Key":"abcdefghijk","url":"/a?key=abcdefghijk"},"a":[{"key":"x"}]})";
  // The strings are compared whole, so member order counts. The default nlohmann::json keeps
  // object members sorted, and a plain parse and dump would move "a" ahead of "z". The
  // one-character key "x" becomes the bare mask, as short keys do.
  EXPECT_EQ(maskKeysInDocument(document),
            R"({"z":1,"request":{"Key":"abcd****","url":"/a?key=abcd****"},"a":[{"key":"****"}]})");
  // The spaces and the trailing zero of 1.50 would not survive a parse and dump, so equality shows
  // that a document without keys is handed back as it came.
  std::string clean = R"({"b": 1.50, "a": "x"})";
  EXPECT_EQ(maskKeysInDocument(clean), clean);
}

TEST(DurableFile, ReplacesFilesAndDirectoriesWhole) {
  TempDir dir;
  // The umask belongs to the whole process, so the old value is kept and put back. At 0 the system
  // strips no permission bits, and a file created with a wider mode than 0600 would show it in
  // modeOf.
  mode_t old = ::umask(0);  // the asked-for mode holds whatever the umask
  ASSERT_TRUE(durable::replaceFile(dir.path() / "secret", "one", 0600, nullptr));
  ::umask(old);
  EXPECT_EQ(modeOf(dir.path() / "secret"), 0600u);
  ASSERT_TRUE(durable::replaceFile(dir.path() / "secret", "two", 0600, nullptr));
  EXPECT_EQ(durable::readFile(dir.path() / "secret"), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temp left

  fs::path target = dir.path() / "target";
  // The first pass publishes where no target exists yet, the second has to replace a directory
  // that is already there. Staging and target share a parent, since a rename works only within one
  // filesystem.
  for (const char* version : {"first", "second"}) {
    fs::path staging = dir.path() / (std::string(".staging-") + version);
    ASSERT_TRUE(durable::makeDirectories(staging, 0700, nullptr));
    ASSERT_TRUE(durable::writeFile(staging / version, version, 0600, nullptr));
    ASSERT_TRUE(durable::publishDirectory(staging, target, nullptr));
    EXPECT_FALSE(fs::exists(staging));
  }
  EXPECT_TRUE(fs::exists(target / "second"));
  EXPECT_FALSE(fs::exists(target / "first"));  // the old set is gone with its directory

  // Without atomic exchange a crash can leave the old set aside: put back when nothing replaced it,
  // dropped when the new set made it.
  fs::rename(target, durable::replacedName(target));
  durable::recoverDirectory(target);
  EXPECT_TRUE(fs::exists(target / "second"));
  // Now both names exist, the target with its files and the set-aside directory empty. Recovery
  // must choose the target; taking the set-aside one would lose "second".
  ASSERT_TRUE(durable::makeDirectories(durable::replacedName(target), 0700, nullptr));
  durable::recoverDirectory(target);
  EXPECT_FALSE(fs::exists(durable::replacedName(target)));
  EXPECT_TRUE(fs::exists(target / "second"));
}

struct CertFiles {
  std::string ca, caKey, server, serverKey;
};

// Reads all four files as they are on disk, so two snapshots taken around a call to ensure() show
// which of them it rewrote. An unreadable file becomes an empty string.
CertFiles readCerts(const CertificateAuthority& ca) {
  return {durable::readFile(ca.caCertificatePath()).value_or(""),
          durable::readFile(ca.caKeyPath()).value_or(""),
          durable::readFile(ca.serverCertificatePath()).value_or(""),
          durable::readFile(ca.serverKeyPath()).value_or("")};
}

// Verifies the server certificate against the CA as a TLS client would, including the host name.
bool verifies(const CertificateAuthority& ca, const std::string& host) {
  auto load = [](const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return cert;
  };
  X509* root = load(ca.caCertificatePath());
  X509* leaf = load(ca.serverCertificatePath());
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference to root, so root is still freed separately at the end.
  X509_STORE_add_cert(store, root);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (host.find_first_not_of("0123456789.:") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // X509_verify_cert returns 1 for success, 0 for a failed check and may return a negative value
  // on an error, so a plain truth test would take an error for success.
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  X509_free(root);
  return ok;
}

TEST(CertificateAuthority, IsMadeOnceAndReissuesOnlyTheServerCertificate) {
  TempDir dir;
  CertificateAuthority ca(dir.path());
  std::string error;
  ASSERT_TRUE(ca.ensure({}, &error)) << error;
  EXPECT_EQ(modeOf(ca.caKeyPath()), 0600u);
  EXPECT_EQ(modeOf(ca.serverKeyPath()), 0600u);
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(verifies(ca, host)) << host;
  EXPECT_FALSE(verifies(ca, "example.test"));
  CertFiles first = readCerts(ca);

  ASSERT_TRUE(ca.ensure({"127.0.0.1"}, &error)) << error;
  CertFiles same = readCerts(ca);
  EXPECT_EQ(same.server, first.server);
  EXPECT_EQ(same.ca, first.ca);

  // A new public host needs a new server certificate from the same CA.
  ASSERT_TRUE(ca.ensure({"recorder.test"}, &error)) << error;
  CertFiles widened = readCerts(ca);
  EXPECT_EQ(widened.ca, first.ca);
  EXPECT_EQ(widened.caKey, first.caKey);
  EXPECT_NE(widened.server, first.server);
  EXPECT_TRUE(verifies(ca, "recorder.test"));
  EXPECT_TRUE(verifies(ca, "127.0.0.1"));

  // A damaged server key is replaced, not trusted.
  std::ofstream(ca.serverKeyPath()) << "garbage";
  // Just the server pair is made again. The CA certificate stays the same byte for byte, so
  // clients that already trust it need no new one.
  ASSERT_TRUE(ca.ensure({}, &error)) << error;
  EXPECT_TRUE(verifies(ca, "localhost"));
  EXPECT_EQ(readCerts(ca).ca, first.ca);
}

TEST(ServerOptions, CommandLineAndConfigurationFile) {
  TempDir dir;
  fs::path config = dir.path() / "config.json";
  std::ofstream(config) << R"({"port": 9000, "check": {"options": {"mobileFramerate": 5}}, "apiKeys": ["k1"],
                               "faults": {"delayMs": 10}, "retentionDays": 30})";
  std::string error;
  // --framerate comes before --config here, and its 7 still beats the file's mobileFramerate of 5.
  // So flags win over the file whatever their position, which rules out applying each argument
  // simply in the order it is read.
  const char* argv[] = {"vistrel-server", "--framerate", "7",           "--data-dir",    "/d", "--config",
                        config.c_str(),   "--fail",      "check,write", "--mobile-data", "on"};
  auto options = ServerOptions::fromCommandLine(11, argv, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->dataDir, "/d");
  EXPECT_EQ(options->port, 9000);
  EXPECT_EQ(options->options["mobileFramerate"], 7);
  EXPECT_EQ(options->options["mobileData"], true);
  EXPECT_EQ(options->options["storeGroup"], "default");
  EXPECT_EQ(options->apiKeys, std::vector<std::string>{"k1"});
  // delayMs comes from the file and the failing "check" from --fail. Both hold, so the flag adds
  // to the file's faults object and does not replace it.
  EXPECT_EQ(options->faults.delayMs, 10);
  EXPECT_TRUE(options->faults.fails("check"));
  EXPECT_FALSE(options->faults.fails("init"));
  EXPECT_EQ(options->retentionDays, 30);
  const char* retention[] = {"vistrel-server", "--data-dir",       "/d", "--config",
                             config.c_str(),   "--retention-days", "7"};
  EXPECT_EQ(ServerOptions::fromCommandLine(7, retention, &error)->retentionDays, 7);

  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  // The table keeps a raw pointer into this string, so it has to live, unchanged, as long as cases
  // does.
  std::string badConfig = (dir.path() / "bad.json").string();
  std::ofstream(badConfig) << R"({"limits": {"maxJsonBytes": -1}})";
  // Each row breaks one rule. 70000 is above the highest TCP port, 65535; "12x" must not be read
  // as 12; a flag at the very end has no value to take.
  std::vector<Case> cases = {
      {{"--port", "1"}, "--data-dir is required"},
      {{"--data-dir", "/d", "--port", "70000"}, "--port"},
      {{"--data-dir", "/d", "--port", "12x"}, "--port"},
      {{"--data-dir", "/d", "--bogus"}, "unknown argument"},
      {{"--data-dir", "/d", "--mobile-data", "maybe"}, "--mobile-data"},
      {{"--data-dir", "/d", "--fail", "check,nothing"}, "--fail"},
      {{"--data-dir", "/d", "--config", "/nonexistent/file.json"}, "cannot read"},
      {{"--data-dir", "/d", "--config", badConfig.c_str()}, "maxJsonBytes"},
      {{"--data-dir"}, "--data-dir"},
      {{"--data-dir", "/d", "--retention-days", "-1"}, "--retention-days"},
      {{"--data-dir", "/d", "--dashboard-token", "a-secret-in-ps"}, "--dashboard-token-file"},
      {{"--data-dir", "/d", "--dashboard-user", "alice"}, "go together"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"vistrel-server"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Cleared so that a message left by the previous row cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ServerOptions::fromCommandLine(static_cast<int>(args.size()), args.data(), &error))
        << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Builds a segment whose record data repeats the index and start time of the upload itself. The
// index is pasted in as the last digit of the seconds, so it must stay within 0 to 9: 3 gives
// 10:00:03.000Z.
SegmentUpload segment(const std::string& rid, int64_t index, const std::string& video) {
  SegmentUpload upload;
  upload.rid = rid;
  upload.index = index;
  upload.timeStart = "2026-12-22T10:00:0" + std::to_string(index) + ".000Z";
  upload.recordData = json{{"index", index}, {"timeStart", *upload.timeStart}}.dump();
  upload.video = video;
  return upload;
}

// Eight recordings with different rids upload index 0 with the same start time in one session. The
// store has to tell the segment by session, index and start, as the rid alone would let all eight
// through.
TEST(SessionStore, ConcurrentCopiesOfOneSegmentAreStoredOnce) {
  TempDir dir;
  SessionStore store;
  ASSERT_TRUE(store.open(dir.path(), nullptr));
  std::string vid = *store.recordVisitor(std::nullopt, "d", true, nullptr, nullptr, nullptr);
  RecordingGrant first = store.beginRecording(vid, "d", "m", std::nullopt, 1, 1, std::nullopt);
  ASSERT_TRUE(first.ok) << first.error;
  std::vector<std::string> rids = {first.rid};
  for (int i = 0; i < 7; ++i)
    rids.push_back(store.beginRecording(vid, "d", "m", first.sid, 1, 1, std::nullopt).rid);

  std::atomic<int> stored{0}, duplicates{0};
  std::vector<std::thread> threads;
  threads.reserve(rids.size());
  for (const auto& rid : rids) {
    threads.emplace_back([&, rid] {
      StoreResult r = store.storeUpload(segment(rid, 0, "video of " + rid));
      (r.status == StoreStatus::Stored ? stored : duplicates)++;
      EXPECT_TRUE(r.status == StoreStatus::Stored || r.status == StoreStatus::Duplicate);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(duplicates, 7);
  EXPECT_EQ((*store.sessionDetail(first.sid))["storedRecordings"], 1);
}

TEST(SessionStore, ReopeningIndexesWhatReachedTheDiskAndDropsStaging) {
  TempDir dir;
  std::string sid, rid;
  {
    // The inner scope closes this store, so the files below are added while no store is open and
    // the second one has to find them by itself.
    SessionStore store;
    ASSERT_TRUE(store.open(dir.path(), nullptr));
    std::string vid = *store.recordVisitor(std::nullopt, "d", true, nullptr, nullptr, nullptr);
    RecordingGrant grant = store.beginRecording(vid, "d", "m", std::nullopt, 1, 1, std::nullopt);
    sid = grant.sid;
    rid = grant.rid;
  }
  // As a crash would leave it: a published recording the index never heard of, a staging directory
  // and an analytics batch.
  fs::path session = dir.path() / "sessions" / sid;
  ASSERT_TRUE(durable::makeDirectories(session / rid, 0700, nullptr));
  ASSERT_TRUE(durable::writeFile(session / rid / "video.mp4", "mp4", 0600, nullptr));
  ASSERT_TRUE(durable::writeFile(session / rid / "record_data.json", R"({"index":3,"timeStart":"t"})", 0600,
                                 nullptr));
  ASSERT_TRUE(durable::makeDirectories(session / ".staging-x", 0700, nullptr));
  ASSERT_TRUE(durable::makeDirectories(session / "analytics", 0700, nullptr));
  ASSERT_TRUE(durable::writeFile(session / "analytics" / "1.json", "[1,2]", 0600, nullptr));

  SessionStore store;
  ASSERT_TRUE(store.open(dir.path(), nullptr));
  EXPECT_FALSE(fs::exists(session / ".staging-x"));
  json detail = *store.sessionDetail(sid);
  ASSERT_EQ(detail["recordingList"].size(), 1u);
  EXPECT_EQ(detail["recordingList"][0]["index"], 3);
  EXPECT_TRUE(detail["recordingList"][0].contains("videoUrl"));
  EXPECT_EQ(detail["analyticsEvents"], 2);
  // Numbering goes on after the 1.json found on disk. Starting again at 1 would collide with that
  // batch.
  EXPECT_EQ(store.storeAnalytics(sid, "d", std::nullopt, std::nullopt, std::nullopt, "[3]", 1).batch, 2);
  EXPECT_EQ(store.videoPath(sid, rid), session / rid / "video.mp4");
  EXPECT_FALSE(store.videoPath(sid, "..").has_value());
}

// The old visitors table has no key column, so a visitor's owner has to be worked out from its
// sessions: v1 gets "a" from s1, while v2 has no session and stays unowned.
TEST(SessionStore, AnIndexOfAnOlderServerIsMigratedAndKeepsItsOwners) {
  TempDir dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "index.sqlite").c_str(), &db), SQLITE_OK);
    const char* old =
        "CREATE TABLE visitors(vid TEXT PRIMARY KEY, uid TEXT, props TEXT, internal_props TEXT,"
        " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE sessions(sid TEXT PRIMARY KEY, vid TEXT NOT NULL, key_digest TEXT, key_mask TEXT,"
        " device_width REAL, device_height REAL, user_agent TEXT, created_at TEXT NOT NULL,"
        " updated_at TEXT NOT NULL);"
        "INSERT INTO visitors VALUES('v1', 'alice', NULL, NULL, 't', 't');"
        "INSERT INTO visitors VALUES('v2', NULL, NULL, NULL, 't', 't');"
        "INSERT INTO sessions VALUES('s1', 'v1', 'a', 'm', 1, 1, NULL, 't', 't');";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  SessionStore store;
  std::string error;
  ASSERT_TRUE(store.open(dir.path(), &error)) << error;
  EXPECT_TRUE(store.continues("s1", "v1", "a"));
  EXPECT_FALSE(store.continues("s1", "v1", "b"));
  EXPECT_EQ(store.recordVisitor("v1", "a", true, nullptr, nullptr, nullptr), "v1");
  // The third argument decides what another key gets for a visitor it does not own: a new visitor
  // with true, nothing with false.
  EXPECT_NE(store.recordVisitor("v1", "b", true, nullptr, nullptr, nullptr), "v1");
  EXPECT_FALSE(store.recordVisitor("v1", "b", false, nullptr, nullptr, nullptr));
  // A visitor without sessions belongs to nobody yet: the first key to use it takes it.
  EXPECT_EQ(store.recordVisitor("v2", "b", false, nullptr, nullptr, nullptr), "v2");
  EXPECT_FALSE(store.recordVisitor("v2", "a", false, nullptr, nullptr, nullptr));
  EXPECT_TRUE(store.beginRecording("v1", "a", "m", "s1", 1, 1, std::nullopt).continued);
}

}  // namespace
}  // namespace vistrel::server
