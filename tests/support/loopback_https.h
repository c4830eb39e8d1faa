/*
 * The constructor makes the certificate, listens on a free port and starts a thread that takes
 * connections one after another. For each one the thread reads a whole request, records it, picks
 * the answer and closes. The test's thread sets answers and reads the record meanwhile, so these
 * share a mutex. The destructor ends the accept loop and joins the thread before it frees the TLS
 * objects.
 */
#pragma once
// A loopback HTTPS server for tests: a certificate for 127.0.0.1 made for this run (its own root,
// trusted only by the test that passes its PEM as the CA file), one request per connection,
// answered by a fixed answer set for its target or else by a handler, every request recorded with
// its method, target, headers and body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvu::test {

struct HttpsRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpsAnswer {
  // 404 is what a request gets when neither a fixed answer nor a handler covers it.
  int status = 404;
  std::string body;
};

class LoopbackHttps {
 public:
  using Handler = std::function<HttpsAnswer(const HttpsRequest&)>;

  LoopbackHttps() {
    make_certificate();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one; getsockname then reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the socket and the TLS context at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttps() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown above wakes a blocked accept, which then fails and ends the loop. The context
    // may be freed only after the join, since a request in progress still uses it.
    thread_.join();
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  // The thread holds this object's address and the OpenSSL pointers have a single owner, so a copy
  // would free them twice.
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  // "127.0.0.1:<port>", the host part of the server's addresses.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ca_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory and has no terminator, so it is copied by length
    // before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  }
  void handle_with(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Answers requests for exactly this target, ahead of the handler; setting it again replaces it.
  void answer(const std::string& target, int status, std::string body) {
    std::lock_guard lock(mutex_);
    fixed_[target] = {status, std::move(body)};
  }
  std::vector<HttpsRequest> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void make_certificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // Version numbers count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from one minute ago until an hour from now, so a small clock difference does not
    // matter.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same, which makes the certificate its own root.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    // Clients that connect to an address match it against an IP entry, not a DNS name; CA:TRUE
    // lets the same certificate act as the root.
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Must come last: the signature covers every field set above.
    X509_sign(cert_, key_, EVP_sha256());
  }

  void serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      // A client that rejects the certificate fails here and leaves no recorded request.
      if (SSL_accept(ssl) == 1) handle(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  void handle(SSL* ssl) {
    std::string data;
    char buf[8192];
    auto read_more = [&] {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      return true;
    };
    // The header may arrive in several pieces, so all data so far is searched each time. A
    // connection that ends early is neither recorded nor answered.
    while (data.find("\r\n\r\n") == std::string::npos)
      if (!read_more()) return;
    const std::size_t head_end = data.find("\r\n\r\n");
    HttpsRequest req;
    std::istringstream lines(data.substr(0, head_end));
    std::string line;
    std::getline(lines, line);
    std::istringstream(line) >> req.method >> req.target;
    while (std::getline(lines, line)) {
      // getline splits at the line feed and leaves the carriage return on the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // For "Content-Length: 5" the colon is at 14 and the value starts at 16. A repeated header
      // keeps its last value.
      auto start = line.find_first_not_of(' ', colon + 1);
      req.headers[name] = start == std::string::npos ? "" : line.substr(start);
    }
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
    // Part of the body may have come with the header: with head_end 50 and 60 bytes read, 6 body
    // bytes are already here.
    while (data.size() - (head_end + 4) < length)
      if (!read_more()) return;
    req.body = data.substr(head_end + 4, length);
    Handler handler;
    std::optional<HttpsAnswer> fixed;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer goes out, so a client that has its response finds its request
      // in requests().
      seen_.push_back(req);
      if (auto it = fixed_.find(req.target); it != fixed_.end()) fixed = it->second;
      // Copied so that it runs outside the lock; a handler may then call answer() or requests()
      // without a deadlock.
      handler = handler_;
    }
    HttpsAnswer answer = fixed ? *fixed : handler ? handler(req) : HttpsAnswer{};
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      answer.body;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
  }

  // These pointers and numbers are set before the thread starts and not reassigned later, so they
  // are read without the mutex.
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards the handler, the fixed answers and the recorded requests.
  std::mutex mutex_;
  Handler handler_;
  std::map<std::string, HttpsAnswer> fixed_;
  std::vector<HttpsRequest> seen_;
};

}  // namespace corvu::test
