#include "permissions/app_grants.h"
#include "common/json_limits.h"

#include <mutex>
#include <set>

#include "common/atomic_file.h"
#include "common/browsers.h"
#include "common/paths.h"
#include "common/utf8.h"
#include "permissions/blocklist.h"
#include "permissions/sensitive_paths.h"
#include "permissions/workspace_file.h"
#include "platform/windowing/identity.h"
#include "platform/windowing/windowing.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

std::mutex& app_grant_file_mutex() {
  static std::mutex m;
  return m;
}

std::mutex g_lookup_mutex;
InstalledAppLookup g_installed_lookup;

// Refuses a key that appears twice in one object; builds nothing.
class DuplicateKeyCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override { return keys_.back().insert(k).second; }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

bool read_grant_object(const Json& j, AppGrant& g) {
  static constexpr const char* kKeys[] = {"bundle_id", "team_id", "display_name", "granted_at"};
  std::string* fields[] = {&g.bundle_id, &g.team_id, &g.display_name, &g.granted_at};
  if (j.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = j.find(kKeys[i]);
      if (it == j.end() || !it->is_string()) return false;
      *fields[i] = it->get<std::string>();
    }
    return true;
  }
  if (j.is_array()) {
    if (j.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
      if (!j[static_cast<std::size_t>(i)].is_string()) return false;
      *fields[i] = j[static_cast<std::size_t>(i)].get<std::string>();
    }
    return true;
  }
  return false;
}

// The kind's one fixed sentence: the file itself is left as it is.
PolicyError unusable_file_error(const fs::path&) { return PolicyError::of(PolicyKind::own_configuration); }

// The stored grants for an update: a missing file is an empty list; a file that exists but
// cannot be read or parsed is refused so that the update never overwrites it.
PolicyResult<std::vector<AppGrant>> read_for_update(const fs::path& file) {
  std::error_code ec;
  auto st = fs::symlink_status(file, ec);
  if (st.type() == fs::file_type::not_found) return std::vector<AppGrant>{};
  auto text = read_file(file);
  if (!text) return unusable_file_error(file);
  auto grants = parse_app_grants(text.value());
  if (!grants) return unusable_file_error(file);
  return std::move(*grants);
}

// The executable's id as the running-app list gives it: the program's stem, lower-cased.
std::string executable_id(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return utf8::unicode_lower(windowing::program_stem(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

// Ids of one application: a Chromium-family browser answers to all of its names.
bool same_app(std::string_view a, std::string_view b) {
  return ascii_iequals(browsers::grant_app_id(a), browsers::grant_app_id(b));
}

struct FoundExecutable {
  std::string path;
  std::optional<std::uint32_t> pid;  // set when found running: its code is read from the process
};

std::optional<FoundExecutable> find_executable(windowing::Screen& screen, const std::string& lower_id) {
  // The windows perception shows, titled ones only: a program is found running through a window
  // the person can see and name.
  for (const auto& w : screen.windows()) {
    if (w.pid == 0 || w.title.empty() || !windowing::is_application_window(w)) continue;
    auto exe = screen.process_image_path(w.pid);
    if (exe && same_app(executable_id(*exe), lower_id)) return FoundExecutable{*exe, w.pid};
  }
  InstalledAppLookup lookup;
  {
    std::lock_guard lock(g_lookup_mutex);
    lookup = g_installed_lookup;
  }
  if (lookup) {
    std::vector<std::string> ids{lower_id};
    if (auto kind = browsers::chromium_browser_kind(lower_id))
      for (auto name : browsers::executable_names(*kind)) ids.emplace_back(name);
    for (const auto& id : ids) {
      auto app = lookup(id);
      if (app && same_app(app->id, lower_id)) return FoundExecutable{app->executable, std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace

void to_json(OrderedJson& j, const AppGrant& v) {
  j = OrderedJson::object();
  j["bundle_id"] = v.bundle_id;
  j["team_id"] = v.team_id;
  j["display_name"] = v.display_name;
  j["granted_at"] = v.granted_at;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

void set_installed_app_lookup(InstalledAppLookup lookup) {
  std::lock_guard lock(g_lookup_mutex);
  g_installed_lookup = std::move(lookup);
}

std::optional<Json> parse_json_strict(std::string_view text) {
  // Nesting is bounded first: a file that is too deep counts as unreadable and is never rewritten.
  if (!json_depth_within(text)) return std::nullopt;
  DuplicateKeyCheck check;
  if (!Json::sax_parse(text, &check)) return std::nullopt;
  auto doc = parse_json_limited(text);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

fs::path app_grant_file() { return config_dir() / "skiv_apps.json"; }

std::optional<std::vector<AppGrant>> parse_app_grants(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<AppGrant> out;
  for (const auto& element : *doc) {
    AppGrant g;
    if (!read_grant_object(element, g)) return std::nullopt;
    out.push_back(std::move(g));
  }
  return out;
}

std::string format_app_grants(const std::vector<AppGrant>& grants) {
  OrderedJson list = OrderedJson::array();
  for (const auto& g : grants) list.push_back(g);
  return list.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::vector<AppGrant> load_app_grants(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return {};
  return parse_app_grants(text.value()).value_or(std::vector<AppGrant>{});
}

PolicyResult<void> save_app_grants(const fs::path& file, const std::vector<AppGrant>& grants) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // A failed write (a full disk, no rights) is said as such; the kind stays that of the
  // program's own configuration, which callers branch on.
  if (auto written = write_file_atomic(file, format_app_grants(grants)); !written)
    return PolicyError{"The app permissions could not be saved (" + written.error().message +
                           "), so nothing was changed. Free some disk space or check the folder, then try again.",
                       PolicyKind::own_configuration};
  return {};
}

PolicyResult<std::string> signer_name(windowing::Screen& screen, std::string_view app_id) {
  std::string lower_id = utf8::unicode_lower(app_id);
  auto found = find_executable(screen, lower_id);
  if (!found) return PolicyError::of(PolicyKind::not_granted);
  const std::string* exe = &found->path;
  auto identity = found->pid ? screen.running_code_identity(*found->pid, *exe) : screen.code_identity(*exe);
  if (!identity) return PolicyError::of(PolicyKind::signature_changed);
  constexpr std::string_view kPublisher = "publisher:";
  if (identity.value().starts_with(kPublisher)) {
    std::string name(utf8::trim_ascii(std::string_view(identity.value()).substr(kPublisher.size())));
    if (!name.empty()) return std::string(kPublisher) + name;
    // A publisher of blank name says nothing; the file's digest pins the code instead.
    auto digest = windowing::file_sha256_identity(*exe);
    if (!digest) return PolicyError::of(PolicyKind::signature_changed);
    return std::move(digest).value();
  }
  return std::move(identity).value();
}

PolicyResult<AppGrant> check_app_allowed(windowing::Screen& screen, std::string_view app_id) {
  fs::path file = app_grant_file();
  if (is_blocklisted_app(app_id)) return PolicyError::of(PolicyKind::blocklisted);
  std::optional<AppGrant> grant;
  for (auto& g : load_app_grants(file)) {
    if (same_app(g.bundle_id, app_id)) {
      grant = std::move(g);
      break;
    }
  }
  if (!grant) return PolicyError::of(PolicyKind::not_granted);
  auto identity = signer_name(screen, app_id);
  if (!identity) return std::move(identity).error();
  if (!ascii_iequals(identity.value(), grant->team_id)) return PolicyError::of(PolicyKind::signature_changed);
  return std::move(*grant);
}

PolicyResult<void> grant_app(windowing::Screen& screen, std::string_view app_id, std::string_view display_name) {
  if (is_blocklisted_app(app_id)) return PolicyError::of(PolicyKind::blocklisted);
  fs::path file = app_grant_file();
  auto identity = signer_name(screen, app_id);
  if (!identity) return std::move(identity).error();
  std::string now = unix_seconds_text();
  std::lock_guard lock(app_grant_file_mutex());
  auto grants = read_for_update(file);
  if (!grants) return std::move(grants).error();
  auto list = std::move(grants).value();
  std::erase_if(list, [&](const AppGrant& g) { return same_app(g.bundle_id, app_id); });
  list.push_back(AppGrant{std::string(app_id), std::move(identity).value(), std::string(display_name), now});
  return save_app_grants(file, list);
}

PolicyResult<void> revoke_app(std::string_view app_id) {
  fs::path file = app_grant_file();
  std::lock_guard lock(app_grant_file_mutex());
  auto grants = read_for_update(file);
  if (!grants) return std::move(grants).error();
  auto list = std::move(grants).value();
  std::erase_if(list, [&](const AppGrant& g) { return same_app(g.bundle_id, app_id); });
  return save_app_grants(file, list);
}

std::vector<AppGrant> list_app_grants() { return load_app_grants(app_grant_file()); }

}  // namespace corvu::permissions
