#pragma once
// The libcurl backend of the HTTPS client.

#include "platform/http/http.h"

namespace corvu::http {

Result<std::unique_ptr<Client>> make_curl_client(const ClientOptions& options);

}  // namespace corvu::http
