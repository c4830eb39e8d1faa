#pragma once
// Running applications: one per process that shows a window in the window list, named and
// identified by its executable. Shared by screen perception, the desktop actions and the
// permission layer. Every call reads a fresh snapshot; none reports an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/utf8.h"
#include "perception/desktop.h"

namespace corvu::perception {

struct TopLevelWindow;

struct RunningApp {
  std::string name;                      // shown to people
  std::optional<std::string> bundle_id;  // identity: the lower-cased executable name; none when unreadable
  std::int64_t pid = 0;
  bool operator==(const RunningApp&) const = default;
};

struct AppIdentity {
  std::string bundle_id;
  std::string name;
};

// The full path of the process's executable, or none.
std::optional<std::string> process_image_path(const Desktop& desktop, std::int64_t pid);
// Identity of the process from its executable, or none when it cannot be read; named by the
// entry its windows name (as the running-application list names it), else its program's entry.
std::optional<AppIdentity> app_display_name(const Desktop& desktop, std::int64_t pid);
// The identity rules applied to an executable path (the part that does not touch the system).
std::optional<AppIdentity> identity_from_image_path(std::string_view path);

// The desktop's own name for an identity (an installed application's Name=), asked by
// app_display_name before it falls back to the capitalised stem; none installed: the stem.
void set_app_name_source(std::function<std::optional<std::string>(std::string_view bundle_id)> source);
// The desktop entry's name for a window's class: its application id, else WM_CLASS (instance,
// then class), matched against the entries' ids and StartupWMClass=. Asked before the program's
// own entry, so a wrapper launcher's or an interpreter's program is named by its window's entry.
using WindowClassNames = std::function<std::optional<std::string>(const std::vector<std::string>& classes)>;
void set_app_class_name_source(WindowClassNames source);

// The name of the entry whose launcher starts a program no entry and no window names (a wrapper
// launcher's program in its own folder), from the program's file and process; asked last.
using LauncherNames = std::function<std::optional<std::string>(const std::string& image_path, std::uint32_t pid)>;
void set_app_launcher_name_source(LauncherNames source);

// Applications of a fresh window list, sorted by name_order_ci.
std::vector<RunningApp> list_running_apps(const Desktop& desktop);
// The applications of one given window list (front to back), sorted by name_order_ci.
std::vector<RunningApp> running_apps_from(const Desktop& desktop, const std::vector<TopLevelWindow>& windows);
// Stable order by the lower-cased names compared byte by byte.
void sort_by_name(std::vector<RunningApp>& apps);
bool name_order_ci(const RunningApp& a, const RunningApp& b);

// By identity, then exact name, then name prefix, then name substring; case ignored.
std::optional<RunningApp> find_running_app(const Desktop& desktop, std::string_view query);
// The one matching of an application by what a person calls it, for every list of applications
// (records with a `name` and an optional `bundle_id`): the query trimmed and lower-cased, then
// the first whose identifier it is, else whose name it is, else whose name starts with it, else
// whose name holds it.
template <class App>
std::optional<App> find_in(const std::vector<App>& apps, std::string_view query) {
  const std::string q = utf8::unicode_lower(utf8::trim(query));
  if (q.empty()) return std::nullopt;
  for (const auto& a : apps)
    if (a.bundle_id && utf8::unicode_lower(*a.bundle_id) == q) return a;
  std::vector<std::string> names;
  names.reserve(apps.size());
  for (const auto& a : apps) names.push_back(utf8::unicode_lower(a.name));
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i] == q) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].starts_with(q)) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].find(q) != std::string::npos) return apps[i];
  return std::nullopt;
}

bool is_own_app(const std::optional<std::string>& bundle_id, std::string_view name);
// The program itself: by name and identifier (is_own_app), or a process that runs this program's
// executable (another instance, whatever it is called on this desktop).
bool is_own(const RunningApp& app);
// The own process id first, then every other listed process that is_own recognises.
std::vector<std::int64_t> own_app_pids(const std::vector<RunningApp>& apps, std::int64_t own_pid);
// The application of the front-most window of another process, or none.
std::optional<RunningApp> front_app_name(const Desktop& desktop, std::int64_t own_pid);

// {"name", "bundle_id" (null when absent), "pid"}.
OrderedJson to_json(const RunningApp& app);

}  // namespace corvu::perception
