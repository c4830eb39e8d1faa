// libcurl backend of the HTTPS client.
// Implements: GET and POST with headers and a body, https only (also after redirects), peer and
// host verification, an optional CA file, a total time-out, a redirect bound, no cookie engine.
// Lacks: streaming bodies (bodies are read whole into memory).

#include "platform/http/curl/curl_client.h"

#include <mutex>

#include <curl/curl.h>

namespace corvu::http {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {}

  Result<Response> send(const Request& request) override {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return Error("the HTTP client could not be created");
    CURL* c = curl.get();
    char error_text[CURL_ERROR_SIZE] = {0};
    Response response;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    std::unique_ptr<curl_slist, SlistFree> headers;
    for (const auto& [name, value] : request.headers) {
      std::string line = name;
      line.append(": ").append(value);
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    if (rc != CURLE_OK && status == 0) return Error(description);
    response.status = status;
    if (rc != CURLE_OK) response.body_error = description;
    return response;
  }

 private:
  ClientOptions options_;
  std::string empty_;
};

}  // namespace

Result<std::unique_ptr<Client>> make_curl_client(const ClientOptions& options) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return Error(curl_easy_strerror(init));
  return std::unique_ptr<Client>(std::make_unique<CurlClient>(options));
}

}  // namespace corvu::http
