// The updater's real fetcher against a loopback HTTPS server with a certificate made for this run:
// the release request carries the page's three headers, the package download none, a tampered
// package leaves the program as it was, and a server the fetcher was not told to trust is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_table.h"
#include "platform/updater/updater.h"

namespace corvu::updater {
namespace {

using config::testing::TempDir;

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
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string pubkey_setting() const {
    unsigned char pk[32];
    std::size_t size = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_, pk, &size);
    return b64("untrusted comment: run key\n" + b64("Ed" + id_ + std::string(reinterpret_cast<char*>(pk), size)) +
               "\n");
  }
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
  std::string id_ = "RUNKEY01";
  EVP_PKEY* key_ = nullptr;
};

// A certificate for 127.0.0.1 made for this run, and its private key.
struct RunCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  RunCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
  }
  ~RunCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  }
};

struct Seen {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One request per connection over TLS, answered from a table of paths.
class LoopbackHttps {
 public:
  LoopbackHttps() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_.cert);
    SSL_CTX_use_PrivateKey(ctx_, cert_.key);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttps() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_pem() const { return cert_.pem(); }
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) handle(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }
  void handle(SSL* ssl) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream lines(request.substr(0, request.find("\r\n\r\n")));
    std::string line, method, path;
    std::getline(lines, line);
    std::istringstream(line) >> method >> path;
    Seen s{path, {}};
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    std::pair<int, std::string> reply{404, ""};
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
      if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.first) +
                       " X\r\nContent-Length: " + std::to_string(reply.second.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + reply.second;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
  }

  RunCertificate cert_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<Seen> seen_;
};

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

  const std::string endpoint = server.origin() + "/api/update/latest.json";
  const std::string package = server.origin() + "/api/update/packages/corvu-os";
  const std::string release =
      R"({"version":"2.0.13","notes":"Faster","pub_date":"2026-12-17T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
      package + R"(","signature":")" + key.sign(kProgram) + R"("}}})";
  server.answer("/api/update/latest.json", 200, release);
  server.answer("/api/update/packages/corvu-os", 200, kProgram + "tampered");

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

  server.answer("/api/update/packages/corvu-os", 200, kProgram);
  auto installed = updater.download_and_install(**found, program);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_all(program), kProgram);

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/update/latest.json");
  EXPECT_EQ(seen[0].headers.at("x-corvu-app-version"), "2.0.12");
  EXPECT_EQ(seen[0].headers.at("x-corvu-app-platform"), "linux");
  EXPECT_EQ(seen[0].headers.at("x-corvu-update-check"), "launch");
  EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
  for (const auto& s : {seen[1], seen[2]}) {
    EXPECT_EQ(s.path, "/api/update/packages/corvu-os");
    EXPECT_EQ(s.headers.count("x-corvu-app-version"), 0u);
  }
}

TEST(UpdaterOverTls, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  LoopbackHttps server;
  server.answer("/api/update/latest.json", 204, "");
  auto system_trust = curl_fetcher(std::chrono::seconds(5), std::chrono::seconds(10))(
      server.origin() + "/api/update/latest.json", 1024, {});
  ASSERT_FALSE(system_trust.ok());
  EXPECT_TRUE(system_trust.error().message.starts_with("The update server could not be reached: "))
      << system_trust.error().message;
  LoopbackHttps other;
  auto wrong_ca = curl_fetcher(std::chrono::seconds(5), std::chrono::seconds(10), other.ca_pem())(
      server.origin() + "/api/update/latest.json", 1024, {});
  EXPECT_FALSE(wrong_ca.ok());
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace corvu::updater
