#pragma once
// An HTTPS client for requests to outside services: one client per use, TLS verification on, no
// cookie engine, a total time-out per request and a bound on redirects.
//
// Backends: curl/ (libcurl). Tests point a client at a loopback fixture through `ca_file`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvu::http {

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds total_timeout{20'000};
  long max_redirects = 10;
  std::optional<std::string> ca_file;  // trust these roots instead of the system's
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole: the client's description.
  std::optional<std::string> body_error;
};

class Client {
 public:
  virtual ~Client() = default;
  // The response, or the client's one-line description of why none arrived.
  virtual Result<Response> send(const Request& request) = 0;
};

using ClientFactory = std::function<Result<std::unique_ptr<Client>>(const ClientOptions&)>;

// The "unimplemented" factory: every client fails to build.
ClientFactory absent_client_factory();

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

}  // namespace corvu::http
