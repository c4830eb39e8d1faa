#pragma once
// Installed applications: XDG desktop entries stand for shortcuts (their Name=, else the file
// name, is the shortcut's name; their Exec= program is the target), found in the system-wide
// application folders first, then the user's, with a search of $PATH last. Also the launch of a
// found executable (directly, never through a shell) and the lookup the permission layer uses
// to pin a grant to an installed application's executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvu::actions {

struct InstalledApp {
  std::string name;
  std::string bundle_id;
  std::string path;
};

struct DesktopEntry {
  std::filesystem::path file;
  std::string name;  // Name= of [Desktop Entry], else the file stem
  std::string exec;  // the program word of Exec=, unresolved; empty when none
  std::string icon;  // Icon=: a theme icon name or an absolute file; empty when none
};

inline constexpr unsigned kMaxEntryDepth = 3;

// The system data folders of $XDG_DATA_DIRS (absolute ones only, in order; default
// /usr/local/share:/usr/share).
std::vector<std::filesystem::path> system_data_dirs();
// The folders to walk, in order: each system data folder joined with "applications", then
// $XDG_DATA_HOME (default ~/.local/share) joined with it.
std::vector<std::filesystem::path> application_roots();
// Depth-first, pre-order; folders deeper than three levels below the root are not read.
void walk_entry_dir(const std::filesystem::path& folder, unsigned depth, std::vector<std::filesystem::path>& out);
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);
// Equal, then starts-with, then contains, on the lower-cased names; the earlier entry wins.
std::optional<DesktopEntry> match_entry(std::string_view query, const std::vector<DesktopEntry>& entries);
// The executable of an Exec= program word: a bare name on $PATH, else the path itself; it must
// exist and be executable.
std::optional<std::filesystem::path> resolve_entry_program(std::string_view program);
// The lower-cased file name of an executable path (nothing to strip on this system).
std::string bundle_id_for_path(std::string_view path);

std::optional<InstalledApp> discover_installed_app(std::string_view query);
// The installed application whose bundle id is `lower_id` (desktop entries, then $PATH).
std::optional<InstalledApp> installed_app_by_id(std::string_view lower_id);

// Every desktop entry of the application folders, in walk order.
std::vector<DesktopEntry> all_desktop_entries();

// Starts the executable with no arguments in its folder, detached; the error names the cause.
Result<void> launch_app(const std::string& path);

}  // namespace corvu::actions
