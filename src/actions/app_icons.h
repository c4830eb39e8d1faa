#pragma once
// Application icons for the page: the desktop entry's Icon= looked up in the icon themes
// (hicolor, the theme every application installs into) and the pixmaps folders, answered as a
// data address an <img> can show. Blocks on the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/installed_apps.h"

namespace corvu::actions {

// Icons larger than this are not sent to the page.
inline constexpr std::uintmax_t kMaxIconBytes = 512 * 1024;

struct IconFolders {
  std::vector<std::filesystem::path> themes;   // "icons" folders: the user's first, then the system's
  std::vector<std::filesystem::path> pixmaps;  // "pixmaps" folders of the system data dirs
};
// $XDG_DATA_HOME/icons (~/.local/share/icons), ~/.icons, each $XDG_DATA_DIRS entry's icons;
// each $XDG_DATA_DIRS entry's pixmaps.
IconFolders icon_folders();

// The desktop entry for a lower-cased application key: the entry whose Exec= program has that
// file name, else the one whose lower-cased Name= is the key.
std::optional<DesktopEntry> entry_for_app(std::string_view key, const std::vector<DesktopEntry>& entries);

// The file of an Icon= value: an absolute path as given, else the theme folders by preferred
// size, then the pixmaps. Names with a separator or ".." are not looked up.
std::optional<std::filesystem::path> find_icon_file(std::string_view icon, const IconFolders& folders);

// "data:image/png;base64,…" or "data:image/svg+xml;base64,…" of a file that really is a PNG or an
// SVG and is at most kMaxIconBytes; nothing otherwise.
std::optional<std::string> icon_data_address(const std::filesystem::path& file);

// The whole read for one key.
std::optional<std::string> read_app_icon(std::string_view key);

}  // namespace corvu::actions
