#pragma once
// Applications a companion may drive, kept in <config>/skiv_apps.json, each pinned to the code
// identity of its executable ("sha256:" + digest on Linux; "publisher:" + name where a signer is
// known). Nothing is cached: every check finds the executable and computes its identity anew.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "permissions/policy_error.h"

namespace corvu::windowing {
class Screen;
}

namespace corvu::permissions {

struct AppGrant {
  std::string bundle_id;
  std::string team_id;
  std::string display_name;
  std::string granted_at;

  bool operator==(const AppGrant&) const = default;
};
void to_json(OrderedJson& j, const AppGrant& v);

// ASCII case-insensitive equality (A-Z equal a-z, same length), for ids and identities.
bool ascii_iequals(std::string_view a, std::string_view b);

// An installed application found by id (XDG desktop entries, PATH). Subsystem 8 installs its
// discovery here at start-up; until then only running applications can be identified.
struct InstalledApp {
  std::string name;
  std::string id;
  std::string executable;
};
using InstalledAppLookup = std::function<std::optional<InstalledApp>(std::string_view lower_id)>;
void set_installed_app_lookup(InstalledAppLookup lookup);

// Parses JSON text, refusing duplicate keys in any object (nlohmann would keep the last one).
std::optional<Json> parse_json_strict(std::string_view text);

// <config>/skiv_apps.json
std::filesystem::path app_grant_file();

// Parses the grant file text; nullopt when it is not in the expected form.
std::optional<std::vector<AppGrant>> parse_app_grants(std::string_view text);
std::string format_app_grants(const std::vector<AppGrant>& grants);
// Any failure reads as an empty list.
std::vector<AppGrant> load_app_grants(const std::filesystem::path& file);
// Kind 5 when the file cannot be written.
PolicyResult<void> save_app_grants(const std::filesystem::path& file, const std::vector<AppGrant>& grants);

// The code identity of the application's executable, found through its windows on `screen` or the
// installed app lookup: kind 2 when it cannot be found, kind 3 when it cannot be read.
PolicyResult<std::string> signer_name(windowing::Screen& screen, std::string_view app_id);

// The stored grant when the application is not block-listed (1), is granted (2) and its identity
// is unchanged (3).
PolicyResult<AppGrant> check_app_allowed(windowing::Screen& screen, std::string_view app_id);
// Records (or replaces) the grant with the current identity; 1, the identity's error, or 5.
// A grant file that exists but cannot be parsed is left as it is and refused with kind 5.
PolicyResult<void> grant_app(windowing::Screen& screen, std::string_view app_id, std::string_view display_name);
// Removes every grant for the id (ASCII case-insensitive) and rewrites the file; kind 5 when the
// file could not be written or could not be parsed.
PolicyResult<void> revoke_app(std::string_view app_id);
std::vector<AppGrant> list_app_grants();

}  // namespace corvu::permissions
