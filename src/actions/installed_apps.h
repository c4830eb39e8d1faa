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
  std::string path;                // the executable started
  std::vector<std::string> args;   // its arguments, from the entry's Exec=
  bool terminal = false;           // the entry runs in a terminal (Terminal=true)
  std::string desktop_id;          // the entry's file stem ("org.gnome.Maps"); empty on $PATH
  std::string entry_file;          // the desktop entry it came from; empty on $PATH
};

struct DesktopEntry {
  std::filesystem::path file;
  std::string name;  // Name= of [Desktop Entry], else the file stem
  std::string exec;  // the program word of Exec=, unresolved; empty when none
  std::string icon;  // Icon=: a theme icon name or an absolute file; empty when none
  // Exec= as the command line it stands for: quoting undone, field codes removed; empty when
  // the value is malformed (an unclosed quote).
  std::vector<std::string> argv;
  bool terminal = false;        // Terminal=true
  std::string startup_wm_class;  // StartupWMClass=
  bool no_display = false;       // NoDisplay=true: kept out of menus (settings panes, helpers)
};

// The command line of an Exec= value by the Desktop Entry rules: arguments split at unquoted
// blanks, double quotes with their \" \` \$ \\ escapes, "%%" for a percent sign, %i as "--icon"
// and the icon, %c as the name, %k as the entry file, and every other field code (%f %F %u %U ...)
// dropped. None when a quote is left open. The value's own escapes (\s, \\) are undone first.
std::optional<std::vector<std::string>> parse_exec(std::string_view exec, std::string_view name,
                                                   std::string_view icon, std::string_view file);
// The program that identifies an entry's command line: its first word, or the program `env`
// starts after its settings ("env LANG=C gedit" is gedit), or the script an interpreter runs.
std::string identifying_program(const std::vector<std::string>& argv);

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
// The identifier of an executable or script path: its program stem, lower-cased.
std::string bundle_id_for_path(std::string_view path);

std::optional<InstalledApp> discover_installed_app(std::string_view query);
// The installed application whose bundle id is `lower_id` (desktop entries, then $PATH). Of the
// entries that run the program, its own: the one that starts the bare program (no action
// argument), then one shown in menus, then the one named after the program.
std::optional<InstalledApp> installed_app_by_id(std::string_view lower_id);
// The name of the entry whose launcher leads into the folder of a running program no entry names
// (LibreOffice's "libreoffice" is a link to program/soffice, which runs program/soffice.bin): of
// those, the one whose own arguments all stand on the program's command line ("--writer"), most
// arguments first, then the program's own entry. Folders on $PATH are left out: a link there
// says nothing of which program is whose. None when no launcher leads there.
std::optional<std::string> launcher_entry_name(const std::string& image_path, const std::vector<std::string>& argv);
// The programs (bundle ids) of the entries whose Name= matches the query: exactly, else as a
// prefix, else as a substring, case ignored.
std::vector<std::string> bundle_ids_of_entries_named(std::string_view query);

// Every desktop entry of the application folders, in walk order.
std::vector<DesktopEntry> all_desktop_entries();

// Starts the executable with the given arguments in its folder, detached, never through a shell;
// the error names the cause.
Result<void> launch_app(const std::string& path, const std::vector<std::string>& args = {});

}  // namespace corvu::actions
