#include "perception/running_apps.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "perception/text.h"
#include "perception/windows.h"
#include "platform/desktop/desktop.h"
#include "platform/screen/screen.h"

namespace corvu::perception {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first character upper-cased, the rest kept.
std::string capitalise(const std::string& lower) {
  if (lower.empty()) return lower;
  unsigned char c = static_cast<unsigned char>(lower[0]);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A') + lower.substr(1);
  return lower;  // non-ASCII first letters are rare in executable names; kept as they are
}

std::mutex g_name_mutex;
std::function<std::optional<std::string>(std::string_view)> g_name_source;
WindowClassNames g_class_source;

}  // namespace

void set_app_name_source(std::function<std::optional<std::string>(std::string_view bundle_id)> source) {
  std::lock_guard lock(g_name_mutex);
  g_name_source = std::move(source);
}

void set_app_class_name_source(WindowClassNames source) {
  std::lock_guard lock(g_name_mutex);
  g_class_source = std::move(source);
}

std::optional<std::string> process_image_path(std::int64_t pid) {
  if (pid <= 0 || pid > UINT32_MAX) return std::nullopt;
  return screen::current()->process_image_path(static_cast<std::uint32_t>(pid));
}

std::optional<AppIdentity> identity_from_image_path(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  // The same stem the permission layer pins grants to: a script's extension goes too.
  std::string id =
      unicode_lower(valid_utf8(desktop::program_stem(slash == std::string_view::npos ? path : path.substr(slash + 1))));
  if (id.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kSpecial[] = {
      {"msedge", "Microsoft Edge"},
      {"explorer", "File Explorer"},
      {"systemsettings", "Windows Settings"},
      {"applicationframehost", "Windows app"},
  };
  for (auto [stem, name] : kSpecial)
    if (id == stem) return AppIdentity{id, std::string(name)};
  // Linux executables carry no version resource with a description, so the stem names them.
  return AppIdentity{id, capitalise(id)};
}

std::optional<AppIdentity> app_display_name(std::int64_t pid) {
  auto path = process_image_path(pid);
  if (!path) return std::nullopt;
  auto id = identity_from_image_path(*path);
  // The fixed names of the special stems stay; only a stem-derived name is replaced.
  if (!id || id->name != capitalise(id->bundle_id)) return id;
  std::function<std::optional<std::string>(std::string_view)> source;
  {
    std::lock_guard lock(g_name_mutex);
    source = g_name_source;
  }
  if (source)
    if (auto name = source(id->bundle_id); name && !name->empty()) id->name = *name;
  return id;
}

bool name_order_ci(const RunningApp& a, const RunningApp& b) { return unicode_lower(a.name) < unicode_lower(b.name); }

void sort_by_name(std::vector<RunningApp>& apps) {
  std::vector<std::pair<std::string, RunningApp>> keyed;
  keyed.reserve(apps.size());
  for (auto& a : apps) keyed.emplace_back(unicode_lower(a.name), std::move(a));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  apps.clear();
  for (auto& k : keyed) apps.push_back(std::move(k.second));
}

std::vector<RunningApp> running_apps_from(const std::vector<TopLevelWindow>& windows) {
  std::vector<RunningApp> apps;
  std::set<std::int64_t> seen;
  for (const auto& w : windows) {
    if (w.pid == 0 || !seen.insert(w.pid).second) continue;
    if (auto id = app_display_name(w.pid)) {
      if (id->name == capitalise(id->bundle_id)) {
        WindowClassNames source;
        {
          std::lock_guard lock(g_name_mutex);
          source = g_class_source;
        }
        std::vector<std::string> classes;
        for (const auto* c : {&w.application_id, &w.wm_instance, &w.wm_class})
          if (!c->empty()) classes.push_back(*c);
        if (source && !classes.empty())
          if (auto name = source(classes); name && !name->empty()) id->name = *name;
      }
      apps.push_back(RunningApp{id->name, id->bundle_id, w.pid});
    } else {
      apps.push_back(RunningApp{w.title.empty() ? "process " + std::to_string(w.pid) : w.title, std::nullopt, w.pid});
    }
  }
  sort_by_name(apps);
  return apps;
}

std::vector<RunningApp> list_running_apps() { return running_apps_from(list_windows()); }

std::optional<RunningApp> find_in(const std::vector<RunningApp>& apps, std::string_view query) {
  std::string q = unicode_lower(trim(query));
  if (q.empty()) return std::nullopt;
  for (const auto& a : apps)
    if (a.bundle_id && unicode_lower(*a.bundle_id) == q) return a;
  std::vector<std::string> names;
  names.reserve(apps.size());
  for (const auto& a : apps) names.push_back(unicode_lower(a.name));
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i] == q) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].starts_with(q)) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].find(q) != std::string::npos) return apps[i];
  return std::nullopt;
}

std::optional<RunningApp> find_running_app(std::string_view query) {
  if (trim(query).empty()) return std::nullopt;
  return find_in(list_running_apps(), query);
}

bool is_own_app(const std::optional<std::string>& bundle_id, std::string_view name) {
  if (bundle_id && ascii_iequal(*bundle_id, "com.corvuos.app")) return true;
  // ASCII trimming, as the name comparison is ASCII too.
  auto first = name.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return false;
  auto last = name.find_last_not_of(" \t\r\n\v\f");
  return ascii_iequal(name.substr(first, last - first + 1), "Corvu OS");
}

bool is_own(const RunningApp& app) {
  if (is_own_app(app.bundle_id, app.name)) return true;
  return app.pid > 0 && app.pid <= UINT32_MAX && desktop::runs_own_program(static_cast<std::uint32_t>(app.pid));
}

std::vector<std::int64_t> own_app_pids(const std::vector<RunningApp>& apps, std::int64_t own_pid) {
  std::vector<std::int64_t> pids{own_pid};
  for (const auto& a : apps)
    if (a.pid != own_pid && is_own(a)) pids.push_back(a.pid);
  return pids;
}

std::optional<RunningApp> front_app_name(std::int64_t own_pid) {
  auto apps = list_running_apps();
  for (const auto& w : list_windows()) {
    if (w.pid == own_pid) continue;
    auto it = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == w.pid; });
    if (it != apps.end()) return *it;
  }
  return std::nullopt;
}

OrderedJson to_json(const RunningApp& app) {
  OrderedJson j = OrderedJson::object();
  j["name"] = app.name;
  j["bundle_id"] = app.bundle_id ? OrderedJson(*app.bundle_id) : OrderedJson(nullptr);
  j["pid"] = app.pid;
  return j;
}

}  // namespace corvu::perception
