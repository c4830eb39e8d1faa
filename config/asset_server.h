#pragma once
// The answer of the shell's asset scheme to one web-view request: look-up with fallbacks to
// "/index.html", the content security policy for documents and the content type.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"

namespace corvu::config {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order, Content-Type included
};

// `request` is the full address ("corvu://localhost/assets/x.js?v=1") or a path beginning with
// "/"; an address of any other origin is answered as the empty path. `window_origin` goes into
// "Access-Control-Allow-Origin". Never fails: a missing index gives status 500.
AssetResponse serve_asset(const AssetTable& table, std::string_view csp, std::string_view request,
                          std::string_view window_origin = kAssetOrigin);

// The default table with the configured policy.
AssetResponse serve_asset(std::string_view request, std::string_view window_origin = kAssetOrigin);

// Step helpers, exposed for tests and the shell's logging.
std::string request_path(std::string_view request);  // query/fragment cut, origin stripped, decoded
std::string asset_key(std::string_view path);        // "/"-rooted key with "." and empty parts dropped
std::string merge_csp(std::string_view csp, const std::vector<HashSource>& hashes);
std::string content_type_for(std::string_view body, std::string_view path);

}  // namespace corvu::config
