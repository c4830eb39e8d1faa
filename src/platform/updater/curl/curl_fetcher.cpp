// HTTPS GET through libcurl for the updater. Only https, also after redirects; certificate and
// host name verified (libcurl's defaults, set explicitly so no build can loosen them). The one
// exception is plain http to this computer, where a run's stand-in cloud serves its release
// record; packages are still taken over https only (parse_release) and verified.

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "config/app_config.h"
#include "platform/updater/updater.h"

namespace corvu::updater {
namespace {

// Carries the body and its limit through libcurl's untyped user pointer. `too_large` records why a
// transfer was aborted, which libcurl's result code alone would not tell.
struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// Called by libcurl for each piece of the body. With a limit of 1000 and 900 bytes held, a piece
// of 100 is kept and one of 101 is refused whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

bool loopback_http(const std::string& url) {
  constexpr std::string_view http = "http://";
  if (!url.starts_with(http)) return false;
  return config::is_loopback_http_origin(std::string_view(url).substr(0, url.find_first_of("/?#", http.size())));
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Returns a callable that holds its own copies of the timeouts and the certificate text, so it can
// outlive this call. Each request uses a new curl handle, so no options or connections carry over
// between requests.
Fetcher curl_fetcher(std::chrono::seconds connect_timeout, std::chrono::seconds total_timeout,
                     std::string trusted_ca_pem) {
  return [connect_timeout, total_timeout, ca = std::move(trusted_ca_pem)](
             const std::string& url, std::size_t max_bytes, const RequestHeaders& headers) -> Result<HttpResponse> {
    const bool local = loopback_http(url);
    if (!url.starts_with("https://") && !local)
      return Error{"Updates are fetched over https only (or over http from this computer)."};
    static std::once_flag once;
    // Global set-up must run once per process, even if several threads make their first request
    // together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return Error{"The update check could not start."};
    Sink sink;
    sink.max_bytes = max_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, local ? "http,https" : "https");
    // Redirects stay https even when the first request was plain http to this computer.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURL_BLOB_COPY gives libcurl its own copy of the certificates. When the text is empty the
    // option is not set and libcurl's default certificates apply.
    curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca_blob);
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(total_timeout.count()));
    // Refuses early when the server announces a larger size; on_data still counts the bytes for
    // responses that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "corvu-os-updater");
    std::unique_ptr<curl_slist, SlistFree> header_list;
    for (const auto& [name, value] : headers) {
      std::string line = name;
      line.append(": ").append(value);
      // On failure the old list is untouched and header_list still frees it. On success the
      // returned head is usually the same pointer, so it is released before the reset; otherwise
      // reset would free the list it is about to hold.
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (!next) return Error{"The update check could not start."};
      (void)header_list.release();
      header_list.reset(next);
    }
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    CURLcode code = curl_easy_perform(c);
    // Tested before the general error, because an abort by on_data also arrives as a failed
    // transfer and would be reported as an unreachable server.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return Error{"The update server sent more data than allowed."};
    if (code != CURLE_OK)
      return Error{std::string("The update server could not be reached: ") +
                   (error_text[0] ? error_text : curl_easy_strerror(code))};
    HttpResponse response;
    // An HTTP error status is not a failure here: a 404 comes back as a normal response, and the
    // caller must look at `status`.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
  };
}

}  // namespace corvu::updater
