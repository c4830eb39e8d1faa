#pragma once
// Self-update of the program: asks the configured endpoint for the latest release, downloads its
// package over HTTPS, verifies the package's signature against the configured public key and
// only then replaces the program file. Restarting is the process plug-in's job.
//
// Threads: every call blocks on the network or the disk; run it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvu::updater {

// Limits on what a peer may send: a release record is small; a package is one program file.
inline constexpr std::size_t kMaxReleaseBytes = 1u << 20;
inline constexpr std::size_t kMaxPackageBytes = 512u << 20;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https addresses of the release record, tried in order
  std::string pubkey;                  // base64 of a minisign public key file
  std::string current_version;         // the package version the release is compared with
  std::string target;                  // the platforms key of this build, "linux-x86_64"
};

// The configured endpoint and key, the package version and this build's target.
UpdaterSettings settings_from_config();

// A release newer than the running version, as the record describes it.
struct Release {
  std::string version;
  std::string date;       // "pub_date", may be empty
  std::string notes;      // "notes", may be empty
  std::string url;        // https address of the package
  std::string signature;  // base64 of the minisign signature file of the package
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Request headers, in order, as name and value.
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Fetches one address with these extra headers; refuses anything but https and bodies above
// `max_bytes`.
using Fetcher =
    std::function<Result<HttpResponse>(const std::string& url, std::size_t max_bytes, const RequestHeaders& headers)>;

// The headers a release check may carry: of what the page passed, only the app's version, its
// platform and the reason for the check, as text of printable characters (anything else could
// rewrite the request). Names are matched in any case and sent as written here.
inline constexpr std::string_view kCheckHeaderNames[] = {"X-Corvu-App-Version", "X-Corvu-App-Platform",
                                                         "X-Corvu-Update-Check"};
inline constexpr std::size_t kMaxCheckHeaderValue = 128;
RequestHeaders check_headers_from(const Json& page_headers);

// The libcurl fetcher: https only (redirects too), peer and host verified, time-outs bounded.
// `trusted_ca_pem`, when given, replaces the system's certificate authorities: only tests pass
// one (a per-run authority for a loopback server); the program always verifies against the system.
Fetcher curl_fetcher(std::chrono::seconds connect_timeout = std::chrono::seconds(15),
                     std::chrono::seconds total_timeout = std::chrono::seconds(600), std::string trusted_ca_pem = {});

// Reads a release record:
//   {"version": "2.0.13", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// Nothing when the release is not newer than `current_version`.
Result<std::optional<Release>> parse_release(std::string_view json, std::string_view current_version,
                                             std::string_view target);

// Verifies `data` against a minisign signature file (base64) with a minisign public key file
// (base64): key id, Ed25519 signature (plain or BLAKE2b-512 prehashed) and the trusted comment.
Result<void> verify_signature(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

// Replaces `program` with `package` atomically: a temporary file in the same folder, mode 0755,
// flushed, renamed over it. The old program stays when anything fails.
Result<void> install_package(std::string_view package, const std::filesystem::path& program);

// The running program's file (/proc/self/exe).
Result<std::filesystem::path> current_program();

class Updater {
 public:
  Updater(UpdaterSettings settings, Fetcher fetch);

  // The newer release, or nothing when the running version is current. The headers go with the
  // release request only, never with the package download.
  Result<std::optional<Release>> check(const RequestHeaders& headers = {}) const;
  // The package bytes, returned only once the signature verified.
  Result<std::string> download(const Release& release) const;
  Result<void> download_and_install(const Release& release, const std::filesystem::path& program) const;

 private:
  UpdaterSettings settings_;
  Fetcher fetch_;
};

}  // namespace corvu::updater
