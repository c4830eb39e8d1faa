#include "perception/running_apps.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/utf8.h"
#include "perception/text.h"
#include "perception/windows.h"
#include "platform/windowing/identity.h"
#include "platform/windowing/windowing.h"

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
LauncherNames g_launcher_source;

}  // namespace

void set_app_name_source(std::function<std::optional<std::string>(std::string_view bundle_id)> source) {
  std::lock_guard lock(g_name_mutex);
  g_name_source = std::move(source);
}

void set_app_class_name_source(WindowClassNames source) {
  std::lock_guard lock(g_name_mutex);
  g_class_source = std::move(source);
}

void set_app_launcher_name_source(LauncherNames source) {
  std::lock_guard lock(g_name_mutex);
  g_launcher_source = std::move(source);
}

std::optional<std::string> process_image_path(const Desktop& desktop, std::int64_t pid) {
  if (pid <= 0 || pid > UINT32_MAX) return std::nullopt;
  return desktop.screen->process_image_path(static_cast<std::uint32_t>(pid));
}

std::optional<AppIdentity> identity_from_image_path(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  // The same stem the permission layer pins grants to: a script's extension goes too.
  std::string id = utf8::unicode_lower(
      valid_utf8(windowing::program_stem(slash == std::string_view::npos ? path : path.substr(slash + 1))));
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

namespace {

// The identity from the executable alone: its entry's name, else the capitalised stem.
std::optional<AppIdentity> identity_of_program(const Desktop& desktop, std::int64_t pid) {
  auto path = process_image_path(desktop, pid);
  if (!path) return std::nullopt;
  auto id = identity_from_image_path(*path);
  // The fixed names of the special stems stay; only a stem-derived name is replaced.
  if (!id || id->name != capitalise(id->bundle_id)) return id;
  std::function<std::optional<std::string>(std::string_view)> source;
  LauncherNames launcher;
  {
    std::lock_guard lock(g_name_mutex);
    source = g_name_source;
    launcher = g_launcher_source;
  }
  if (source)
    if (auto name = source(id->bundle_id); name && !name->empty()) {
      id->name = *name;
      return id;
    }
  // A wrapper launcher's program, before any window of it names an entry (LibreOffice asking of
  // a locked document): named by the launcher's entry, so it is never "Soffice.bin".
  if (launcher)
    if (auto name = launcher(*path, static_cast<std::uint32_t>(pid)); name && !name->empty()) id->name = *name;
  return id;
}

// The entry a process's windows name (application id, WM_CLASS), tried in the order the windows
// were made, so a dialog in front (LibreOffice's tip of the day, class "soffice") never renames
// the process its main window names: one process, one name.
std::optional<std::string> name_from_windows(std::vector<const TopLevelWindow*> windows) {
  WindowClassNames source;
  {
    std::lock_guard lock(g_name_mutex);
    source = g_class_source;
  }
  if (!source) return std::nullopt;
  std::sort(windows.begin(), windows.end(),
            [](const TopLevelWindow* a, const TopLevelWindow* b) { return a->hwnd < b->hwnd; });
  for (const auto* w : windows) {
    std::vector<std::string> classes;
    for (const auto* c : {&w->application_id, &w->wm_instance, &w->wm_class})
      if (!c->empty()) classes.push_back(*c);
    if (classes.empty()) continue;
    if (auto name = source(classes); name && !name->empty()) return name;
  }
  return std::nullopt;
}

bool has_fixed_name(const AppIdentity& id) { return id.name != capitalise(id.bundle_id); }

// The identity with the name its windows give, when they name an entry (wrapper launchers and
// interpreters run a program that no entry names); else the program's own.
std::optional<AppIdentity> identity_with_windows(const Desktop& desktop, std::int64_t pid,
                                                 const std::vector<const TopLevelWindow*>& windows) {
  auto path = process_image_path(desktop, pid);
  if (!path) return std::nullopt;
  auto id = identity_from_image_path(*path);
  if (!id) return std::nullopt;
  if (has_fixed_name(*id)) return id;
  if (auto name = name_from_windows(windows)) {
    id->name = *name;
    return id;
  }
  return identity_of_program(desktop, pid);
}

}  // namespace

std::optional<AppIdentity> app_display_name(const Desktop& desktop, std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto windows = list_windows(desktop);
  std::vector<const TopLevelWindow*> own;
  for (const auto& w : windows)
    if (w.pid == pid) own.push_back(&w);
  if (own.empty()) return identity_of_program(desktop, pid);
  return identity_with_windows(desktop, pid, own);
}

bool name_order_ci(const RunningApp& a, const RunningApp& b) {
  return utf8::unicode_lower(a.name) < utf8::unicode_lower(b.name);
}

void sort_by_name(std::vector<RunningApp>& apps) {
  std::vector<std::pair<std::string, RunningApp>> keyed;
  keyed.reserve(apps.size());
  for (auto& a : apps) keyed.emplace_back(utf8::unicode_lower(a.name), std::move(a));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  apps.clear();
  for (auto& k : keyed) apps.push_back(std::move(k.second));
}

std::vector<RunningApp> running_apps_from(const Desktop& desktop, const std::vector<TopLevelWindow>& windows) {
  std::vector<std::int64_t> order;
  std::map<std::int64_t, std::vector<const TopLevelWindow*>> by_pid;
  for (const auto& w : windows) {
    if (w.pid == 0) continue;
    auto& list = by_pid[w.pid];
    if (list.empty()) order.push_back(w.pid);
    list.push_back(&w);
  }
  std::vector<RunningApp> apps;
  for (const auto pid : order) {
    const auto& own = by_pid[pid];
    if (auto id = identity_with_windows(desktop, pid, own)) {
      apps.push_back(RunningApp{id->name, id->bundle_id, pid});
    } else {
      const auto& title = own.front()->title;
      apps.push_back(RunningApp{title.empty() ? "process " + std::to_string(pid) : title, std::nullopt, pid});
    }
  }
  sort_by_name(apps);
  return apps;
}

std::vector<RunningApp> list_running_apps(const Desktop& desktop) {
  return running_apps_from(desktop, list_windows(desktop));
}

std::optional<RunningApp> find_running_app(const Desktop& desktop, std::string_view query) {
  if (utf8::trim(query).empty()) return std::nullopt;
  return find_in(list_running_apps(desktop), query);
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
  return app.pid > 0 && app.pid <= UINT32_MAX && windowing::runs_own_program(static_cast<std::uint32_t>(app.pid));
}

std::vector<std::int64_t> own_app_pids(const std::vector<RunningApp>& apps, std::int64_t own_pid) {
  std::vector<std::int64_t> pids{own_pid};
  for (const auto& a : apps)
    if (a.pid != own_pid && is_own(a)) pids.push_back(a.pid);
  return pids;
}

std::optional<RunningApp> front_app_name(const Desktop& desktop, std::int64_t own_pid) {
  auto apps = list_running_apps(desktop);
  for (const auto& w : list_windows(desktop)) {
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
