// The updater's real fetcher against a loopback HTTPS server with a certificate made for this run:
// the release request carries the page's three headers, the package download none, a tampered
// package leaves the program as it was, and a server the fetcher was not told to trust is refused.
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture_table.h"
#include "platform/updater/updater.h"
#include "support/loopback_https.h"

namespace corvu::updater {
namespace {

using config::testing::TempDir;
using test::LoopbackHttps;

std::string origin(const LoopbackHttps& server) { return "https://" + server.host(); }

std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A per-run update signing key in the minisign file formats the updater reads.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // key_ starts null, which makes keygen allocate the key that the destructor later frees.
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  // key_ is an owning raw pointer, so a copy would free the same key twice.
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The inner blob is 2 + 8 + 32 = 42 bytes: algorithm, id and raw key. The text file around it is
  // encoded again, so the setting is one line.
  std::string pubkey_setting() const {
    unsigned char pk[32];
    std::size_t size = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_, pk, &size);
    return b64("untrusted comment: run key\n" + b64("Ed" + id_ + std::string(reinterpret_cast<char*>(pk), size)) +
               "\n");
  }
  // Signs the BLAKE2b-512 digest instead of the data, which is what the "ED" mark tells the
  // reader. The second signature covers the first one's bytes plus the trusted comment, so the
  // comment cannot be exchanged alone.
  std::string sign(std::string_view data) const {
    unsigned char digest[64];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
    const std::string signature = raw(std::string(reinterpret_cast<char*>(digest), n));
    const std::string trusted = "timestamp:1\tfile:corvu-os";
    return b64("untrusted comment: run signature\n" + b64("ED" + id_ + signature) + "\ntrusted comment: " + trusted +
               "\n" + b64(raw(signature + trusted)) + "\n");
  }

 private:
  std::string raw(std::string_view message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  // Eight characters, the width of the id field. The same id goes into the public key and the
  // signatures, so a refusal here is not about a differing id.
  std::string id_ = "RUNKEY01";
  EVP_PKEY* key_ = nullptr;
};

// The literal is split because the E would be read as part of the \x7F escape. With the filler it
// comes to 4007 bytes.
const std::string kProgram = std::string(
                                 "\x7F"
                                 "ELF\x02\x01\x01",
                                 7) +
                             std::string(4000, 'n');

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UpdaterOverTls, ChecksWithThePagesHeadersAndInstallsOnlyASignedPackage) {
  LoopbackHttps server;
  SigningKey key;
  TempDir dir;
  const auto program = dir.path() / "corvu-os";
  dir.write("corvu-os", "running program");

  const std::string endpoint = origin(server) + "/api/update/latest.json";
  const std::string package = origin(server) + "/api/update/packages/corvu-os";
  // The signature covers the good program, although the altered one is served first. It is base64
  // without line breaks, so it fits into the JSON unescaped.
  const std::string release =
      R"({"version":"2.0.13","notes":"Faster","pub_date":"2026-12-17T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
      package + R"(","signature":")" + key.sign(kProgram) + R"("}}})";
  server.answer("/api/update/latest.json", 200, release);
  server.answer("/api/update/packages/corvu-os", 200, kProgram + "tampered");

  // The server's certificate is accepted only because its authority is handed over here; the test
  // below shows the refusal without it.
  Updater updater({{endpoint}, key.pubkey_setting(), "2.0.12", "linux-x86_64"},
                  curl_fetcher(std::chrono::seconds(5), std::chrono::seconds(20), server.ca_pem()));
  const Json page = Json::parse(
      R"({"X-Corvu-App-Version":"2.0.12","X-Corvu-App-Platform":"linux","X-Corvu-Update-Check":"launch","Cookie":"x"})");
  auto found = updater.check(check_headers_from(page));
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.0.13");

  auto tampered = updater.download_and_install(**found, program);
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(read_all(program), "running program");

  // Only the served bytes change. The release found earlier is used again, so the package alone
  // decides between the refusal above and this install.
  server.answer("/api/update/packages/corvu-os", 200, kProgram);
  auto installed = updater.download_and_install(**found, program);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_all(program), kProgram);

  const auto seen = server.requests();
  // The check, the refused download and the good one, in that order. The count is asserted before
  // the entries are indexed.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/update/latest.json");
  EXPECT_EQ(seen[0].headers.at("x-corvu-app-version"), "2.0.12");
  EXPECT_EQ(seen[0].headers.at("x-corvu-app-platform"), "linux");
  EXPECT_EQ(seen[0].headers.at("x-corvu-update-check"), "launch");
  EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
  for (const auto& s : {seen[1], seen[2]}) {
    EXPECT_EQ(s.target, "/api/update/packages/corvu-os");
    EXPECT_EQ(s.headers.count("x-corvu-app-version"), 0u);
  }
}

TEST(UpdaterOverTls, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  LoopbackHttps server;
  // A 204 would be a good answer, so the failures below have to come from the connection.
  server.answer("/api/update/latest.json", 204, "");
  auto system_trust = curl_fetcher(std::chrono::seconds(5), std::chrono::seconds(10))(
      origin(server) + "/api/update/latest.json", 1024, {});
  ASSERT_FALSE(system_trust.ok());
  // Only the start is compared, since the reason after it comes from the failed connection and can
  // vary in wording.
  EXPECT_TRUE(system_trust.error().message.starts_with("The update server could not be reached: "))
      << system_trust.error().message;
  // The second server brings an authority of its own, which did not sign the first server's
  // certificate.
  LoopbackHttps other;
  auto wrong_ca = curl_fetcher(std::chrono::seconds(5), std::chrono::seconds(10), other.ca_pem())(
      origin(server) + "/api/update/latest.json", 1024, {});
  EXPECT_FALSE(wrong_ca.ok());
  // Both attempts end in the TLS handshake, before an HTTP request is sent.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvu::updater
