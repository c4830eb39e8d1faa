/*
 * Takes the updater from signature check to installed program, using signing keys made at run
 * time. TestKey signs packages, record() builds the release JSON, and FakeServer replaces the
 * network and keeps the addresses and headers it was asked with. The tests go up in layers:
 * verify_signature and parse_release alone, then an Updater over the fake fetcher, then
 * curl_fetcher against a loopback socket. Error messages are compared word for word, so rewording
 * one in the updater means changing it here too.
 */
#include "platform/updater/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "config/app_config.h"
#include "fixture_table.h"

namespace corvu::updater {
namespace {

using config::testing::TempDir;

// Reserves four characters for every started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3)
// = 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A signing key made in the test, written in the minisign file formats the updater reads.
class TestKey {
 public:
  // The id has to be 8 characters, the width of the id field in minisign's blobs. Keys made with
  // the default share an id but not the key material, which gives a wrong key that the id does not
  // reveal.
  explicit TestKey(std::string key_id = "KEYID-01") : id_(std::move(key_id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen(ctx, &raw);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(raw);
  }

  // The blob is 2 bytes of algorithm, 8 of id and 32 of raw key, 42 in all or 56 base64
  // characters. The two-line file around it is encoded once more, so the setting is a single line.
  std::string pubkey_setting() const {
    unsigned char pk[32];
    std::size_t size = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_.get(), pk, &size);
    std::string blob = "Ed" + id_ + std::string(reinterpret_cast<char*>(pk), size);
    return b64("untrusted comment: minisign public key: test\n" + b64(blob) + "\n");
  }

  // With `prehashed` the signature covers the 64-byte BLAKE2b-512 digest and the blob is marked
  // "ED"; without it the data itself is signed and the mark is "Ed". `trusted` must hold no line
  // break, since it fills one line of the file.
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1\tfile:pkg") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(digest), n);
    }
    std::string signature = raw_sign(message);
    // The second signature covers the 64 signature bytes and then the comment's text without its
    // "trusted comment: " label, which ties the comment to this one signature.
    std::string global = raw_sign(signature + trusted);
    std::string blob = std::string(prehashed ? "ED" : "Ed") + id_ + signature;
    return b64("untrusted comment: signature from test key\n" + b64(blob) + "\ntrusted comment: " + trusted + "\n" +
               b64(global) + "\n");
  }

 private:
  std::string raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest stays null and the message goes in with one
    // EVP_DigestSign call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), size);
  }

  struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  std::string id_;
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// Undoes b64() for signature files; the input must be valid base64. EVP_DecodeBlock counts padding
// as zero bytes, so up to two NULs can trail the text. Dropping them loses nothing, because these
// files end in a line break.
std::string decode_b64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// The literal is split because the E after \x7F would be read as one more hex digit. Seven bytes
// of ELF header and 5000 of filler make 5007.
const std::string kPackage = std::string(
                                 "\x7F"
                                 "ELF\x02\x01\x01",
                                 7) +
                             std::string(5000, 'p');

TEST(VerifySignature, GoodTamperedAndWrongKey) {
  TestKey key;
  TestKey other_same_id;  // another key pair under the same key id
  TestKey other_id("KEYID-02");
  const std::string data = kPackage;

  // A trusted comment swapped after signing: rebuild the file with a different comment line.
  std::string swapped = decode_b64(key.sign(data));
  // Both texts are 11 characters long, so nothing else in the file moves. The signature over the
  // package still matches; only the one over the comment can catch this.
  swapped.replace(swapped.find("timestamp:1"), 11, "timestamp:2");

  struct Case {
    std::string name, data, signature, pubkey;
    std::string error;  // empty: verifies
  };
  const std::string mismatch = "The update package's signature does not verify; it was not installed.";
  // The signature is accepted as base64 of the file or as its plain text. "tampered byte" turns
  // the F at index 3 into G and keeps the length. The truncated file keeps 60 characters: 43 for
  // the first line with its break, then 17 of the blob's 100.
  const Case cases[] = {
      {"prehashed", data, key.sign(data), key.pubkey_setting(), ""},
      {"plain", data, key.sign(data, false), key.pubkey_setting(), ""},
      {"empty data", "", key.sign(""), key.pubkey_setting(), ""},
      {"plain file text", data, decode_b64(key.sign(data)), key.pubkey_setting(), ""},
      {"tampered data", data + "x", key.sign(data), key.pubkey_setting(), mismatch},
      {"tampered byte",
       "\x7F"
       "ELG" +
           data.substr(4),
       key.sign(data), key.pubkey_setting(), mismatch},
      {"swapped trusted comment", data, b64(swapped), key.pubkey_setting(), mismatch},
      {"wrong key, same id", data, other_same_id.sign(data), key.pubkey_setting(), mismatch},
      {"wrong key id", data, other_id.sign(data), key.pubkey_setting(),
       "The update package was signed with a different key; it was not installed."},
      {"garbage signature", data, "not base64 at all!", key.pubkey_setting(), "The update's signature is malformed."},
      {"empty signature", data, "", key.pubkey_setting(), "The update's signature is malformed."},
      {"truncated signature", data, b64(decode_b64(key.sign(data)).substr(0, 60)), key.pubkey_setting(),
       "The update's signature is malformed."},
      {"bad key setting", data, key.sign(data), "AAAA", "The configured update key is not a valid public key."},
  };
  for (const auto& c : cases) {
    auto result = verify_signature(c.data, c.signature, c.pubkey);
    EXPECT_EQ(result.ok(), c.error.empty()) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, c.error) << c.name;
    }
  }
}

// The configured key's private half is not available to the test, so the setting is judged by how
// it fails. The "different key" answer means the text was accepted as a public key; a broken one
// gives the message of the "bad key setting" case above.
TEST(VerifySignature, ConfiguredKeyIsAWellFormedPublicKey) {
  TestKey other;
  auto result = verify_signature("x", other.sign("x"), config::app_config().updater.pubkey);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "The update package was signed with a different key; it was not installed.");
}

// Both arguments go in unescaped, so `platforms` must already be JSON and `version` may hold no
// quote or backslash.
std::string record(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":)" +
         platforms + "}";
}
const std::string kLinux = R"({"linux-x86_64":{"url":"https://dl.example.com/corvu-os","signature":"c2ln"}})";

// parse_release has three outcomes: an error, success with an empty optional when nothing is
// newer, and success with a release. 2.0.12-rc.1 sorts before 2.0.12 and so is no update, and a
// leading v is accepted.
TEST(ParseRelease, NewerOnlyWithAnHttpsPackageForThisTarget) {
  struct Case {
    std::string name, json;
    bool update;
    std::string error;
  };
  const Case cases[] = {
      {"newer", record("2.0.13", kLinux), true, ""},
      {"newer with v", record("v2.1.0", kLinux), true, ""},
      {"same", record("2.0.12", kLinux), false, ""},
      {"older", record("1.9.0", kLinux), false, ""},
      {"pre-release of the running version", record("2.0.12-rc.1", kLinux), false, ""},
      {"no package for this target", record("2.0.13", R"({"windows-x86_64":{"url":"https://x/y","signature":"s"}})"),
       false, "The release 2.0.13 has no package for linux-x86_64."},
      {"plain http package", record("2.0.13", R"({"linux-x86_64":{"url":"http://dl.example.com/p","signature":"s"}})"),
       false, "The release's package is not offered over https."},
      {"no signature", record("2.0.13", R"({"linux-x86_64":{"url":"https://dl.example.com/p"}})"), false,
       "The update server's answer is not a release record."},
      {"bad version", record("two", kLinux), false, "The update server's answer is not a release record."},
      {"not json", "<html>", false, "The update server's answer is not a release record."},
      {"array", "[]", false, "The update server's answer is not a release record."},
  };
  for (const auto& c : cases) {
    auto result = parse_release(c.json, "2.0.12", "linux-x86_64");
    ASSERT_EQ(result.ok(), c.error.empty()) << c.name << ": " << (result.ok() ? "" : result.error().message);
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, c.error) << c.name;
      continue;
    }
    EXPECT_EQ(result->has_value(), c.update) << c.name;
  }
  auto release = parse_release(record("2.0.13", kLinux), "2.0.12", "linux-x86_64");
  ASSERT_TRUE(release.ok() && release->has_value());
  EXPECT_EQ((*release)->version, "2.0.13");
  EXPECT_EQ((*release)->notes, "Fixes");
  EXPECT_EQ((*release)->date, "2026-12-01T00:00:00Z");
  EXPECT_EQ((*release)->url, "https://dl.example.com/corvu-os");
  EXPECT_EQ((*release)->signature, "c2ln");
}

// Serves canned answers by address and records what was asked.
struct FakeServer {
  std::map<std::string, Result<HttpResponse>> answers;
  std::vector<std::string> asked;
  std::vector<RequestHeaders> headers;
  Fetcher fetcher() {
    // The lambda points at this FakeServer, so the object must stay alive and in place while the
    // fetcher is called. Requests are recorded before the lookup, so unknown addresses show up in
    // `asked` too.
    return [this](const std::string& url, std::size_t max_bytes, const RequestHeaders& sent) -> Result<HttpResponse> {
      asked.push_back(url);
      headers.push_back(sent);
      auto it = answers.find(url);
      if (it == answers.end()) return Error{"no route"};
      if (it->second.ok() && it->second->body.size() > max_bytes) return Error{"too large"};
      return it->second;
    };
  }
};

constexpr const char* kEndpoint = "https://app.example.com/api/update/latest.json";
constexpr const char* kPackageUrl = "https://dl.example.com/corvu-os";

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Updater, CheckAnswersTheEndpointsRecord) {
  struct Case {
    std::string name;
    Result<HttpResponse> answer;
    bool update;
    std::string error;
  };
  // The signature "s" could not verify any package, yet the check succeeds: it is put to the test
  // at download time, not here.
  const std::string release =
      record("2.0.13", R"({"linux-x86_64":{"url":"https://dl.example.com/corvu-os","signature":"s"}})");
  // A 204 is a good answer that means no update. A 500 becomes a message with its number, and a
  // fetch error is passed on unchanged.
  const Case cases[] = {
      {"newer", HttpResponse{200, release}, true, ""},
      {"no content", HttpResponse{204, ""}, false, ""},
      {"server error", HttpResponse{500, "oops"}, false, "The update server answered with status 500."},
      {"unreachable", Error{"The update server could not be reached: timeout"}, false,
       "The update server could not be reached: timeout"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answers.emplace(kEndpoint, c.answer);
    Updater updater({{kEndpoint}, "", "2.0.12", "linux-x86_64"}, server.fetcher());
    auto result = updater.check();
    ASSERT_EQ(result.ok(), c.error.empty()) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, c.error) << c.name;
    } else {
      EXPECT_EQ(result->has_value(), c.update) << c.name;
    }
    EXPECT_EQ(server.asked, std::vector<std::string>{kEndpoint}) << c.name;
  }
  // Having no endpoint is an error, not a quiet "no update".
  Updater none({{}, "", "2.0.12", "linux-x86_64"}, FakeServer{}.fetcher());
  EXPECT_FALSE(none.check().ok());
}

TEST(Updater, TheCheckCarriesOnlyTheThreeHeadersAsPrintableText) {
  const Json page = Json::parse(R"({
    "x-corvu-app-version": "2.0.12",
    "X-Corvu-App-Platform": "linux",
    "X-Corvu-Update-Check": "launch\r\nX-Injected: 1",
    "Authorization": "Bearer abc",
    "Cookie": "s=1"
  })");
  // Names match in any letter case and come out in one fixed spelling. The update-check value is
  // dropped whole for its CR LF, which would otherwise start another header line.
  const RequestHeaders kept = check_headers_from(page);
  EXPECT_EQ(kept, (RequestHeaders{{"X-Corvu-App-Version", "2.0.12"}, {"X-Corvu-App-Platform", "linux"}}));
  EXPECT_TRUE(check_headers_from(Json::parse(R"({"X-Corvu-App-Version": 2})")).empty());
  EXPECT_TRUE(check_headers_from(Json::parse(R"({"X-Corvu-App-Version": ""})")).empty());
  EXPECT_TRUE(check_headers_from(Json::parse(R"(["X-Corvu-App-Version"])")).empty());
  EXPECT_TRUE(check_headers_from(Json::parse(R"({"X-Corvu-App-Version": ")" + std::string(129, 'v') + "\"}")).empty());

  // The headers go with the release request; the package download carries none.
  TestKey key;
  FakeServer server;
  const std::string release =
      record("2.0.13", R"({"linux-x86_64":{"url":"https://dl.example.com/corvu-os","signature":"s"}})");
  server.answers.emplace(kEndpoint, HttpResponse{200, release});
  server.answers.emplace(kPackageUrl, HttpResponse{200, kPackage});
  Updater updater({{kEndpoint}, key.pubkey_setting(), "2.0.12", "linux-x86_64"}, server.fetcher());
  const RequestHeaders sent{
      {"X-Corvu-App-Version", "2.0.12"}, {"X-Corvu-App-Platform", "linux"}, {"X-Corvu-Update-Check", "recheck"}};
  ASSERT_TRUE(updater.check(sent).ok());
  (void)updater.download({"2.0.13", "", "", kPackageUrl, key.sign(kPackage)});
  // Asserted first because the list is indexed below: entry 0 is the check, entry 1 the package.
  // The download's own result does not matter here.
  ASSERT_EQ(server.headers.size(), 2u);
  EXPECT_EQ(server.headers[0], sent);
  EXPECT_TRUE(server.headers[1].empty());
}

TEST(Updater, InstallsOnlyAVerifiedPackage) {
  TestKey key;
  TestKey stranger;
  TempDir dir;
  const auto program = dir.path() / "corvu-os";
  dir.write("corvu-os", "old program");

  struct Case {
    std::string name, package, signature;
    bool installs;
  };
  // The rows share one program file, so the good one must stay last: those before it expect to
  // find "old program" still there. The script is correctly signed and is refused for its content
  // alone.
  const Case cases[] = {
      {"tampered", kPackage + "!", key.sign(kPackage), false},
      {"signed by another key", kPackage, stranger.sign(kPackage), false},
      {"signed but not a program", "#!/bin/sh\necho hi\n", key.sign("#!/bin/sh\necho hi\n"), false},
      {"good", kPackage, key.sign(kPackage), true},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answers.emplace(kPackageUrl, HttpResponse{200, c.package});
    Updater updater({{kEndpoint}, key.pubkey_setting(), "2.0.12", "linux-x86_64"}, server.fetcher());
    Release release{"2.0.13", "", "", kPackageUrl, c.signature};
    auto result = updater.download_and_install(release, program);
    EXPECT_EQ(result.ok(), c.installs) << c.name;
    EXPECT_EQ(read_all(program), c.installs ? kPackage : "old program") << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file is left beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A program folder that cannot be synced after the rename: the update may be lost to a power
// failure, so it is not reported as installed.
TEST(Updater, AnInstallWhoseFolderCannotBeSyncedIsAFailure) {
  TestKey key;
  TempDir dir;
  const auto program = dir.path() / "corvu-os";
  dir.write("corvu-os", "old program");
  FakeServer server;
  server.answers.emplace(kPackageUrl, HttpResponse{200, kPackage});
  Updater updater({{kEndpoint}, key.pubkey_setting(), "2.0.12", "linux-x86_64"}, server.fetcher());
  set_folder_sync_fault([](int) { return EIO; });
  auto result = updater.download_and_install(Release{"2.0.13", "", "", kPackageUrl, key.sign(kPackage)}, program);
  // Cleared before the first assertion: a failing ASSERT leaves the test at once, and the fault
  // would stay set for the tests after it.
  set_folder_sync_fault(nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "The update could not be written: " + os_error_message(EIO));
}

TEST(Updater, DownloadRefusesPlainHttpAndFailedStatus) {
  TestKey key;
  FakeServer server;
  server.answers.emplace(kPackageUrl, HttpResponse{404, ""});
  Updater updater({{kEndpoint}, key.pubkey_setting(), "2.0.12", "linux-x86_64"}, server.fetcher());
  auto http = updater.download({"2.0.13", "", "", "http://dl.example.com/corvu-os", key.sign(kPackage)});
  ASSERT_FALSE(http.ok());
  // Has to come before the second download, which does send a request. The plain http address is
  // refused without calling the fetcher.
  EXPECT_TRUE(server.asked.empty());
  auto missing = updater.download({"2.0.13", "", "", kPackageUrl, key.sign(kPackage)});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "The update download answered with status 404.");
}

TEST(Updater, CurlFetcherRefusesAnythingButHttpsOrHttpToThisComputer) {
  auto fetch = curl_fetcher();
  for (const char* url : {"http://example.com/api/update/latest.json", "http://localhost.example.com/x",
                          "http://user@127.0.0.1:9/x", "file:///etc/passwd", "ftp://x/y", ""}) {
    auto result = fetch(url, 1024, {});
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().message, "Updates are fetched over https only (or over http from this computer).") << url;
  }
  // A run's stand-in on this computer answers over plain http, headers and all.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening begins before the thread starts, so a connection that comes ahead of accept() waits
  // in the queue.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string request;
  std::thread server([&] {
    int conn = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // The request may arrive in pieces, so reading goes on to the blank line that ends the
    // headers.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(conn);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/update/latest.json";
  auto result = fetch(url, 1024, {{"X-Corvu-Update-Check", "launch"}});
  // Joined before any assertion: `request` belongs to the thread until it ends, and returning with
  // the thread unjoined would terminate the whole process.
  server.join();
  ::close(listener);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 204);
  EXPECT_NE(request.find("GET /api/update/latest.json HTTP/1.1"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Corvu-Update-Check: launch"), std::string::npos) << request;
}

TEST(Updater, SettingsComeFromTheConfiguration) {
  UpdaterSettings s = settings_from_config();
  EXPECT_EQ(s.endpoints, config::app_config().updater.endpoints);
  EXPECT_EQ(s.pubkey, config::app_config().updater.pubkey);
  // Written out here, so it has to be raised together with the program's version.
  EXPECT_EQ(s.current_version, "2.0.12");
  EXPECT_FALSE(s.target.empty());
  auto program = current_program();
  ASSERT_TRUE(program.ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(*program)) << program->string();
}

}  // namespace
}  // namespace corvu::updater
