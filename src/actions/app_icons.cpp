/*
 * Turns a lower-cased application key into an icon the page can show. read_app_icon chains three
 * steps, each of which may end in nothing: key to desktop entry, the entry's icon value to a file,
 * file to a base64 data address. The steps take what they search as arguments, so each can run
 * over a prepared list or folder set. Nothing is cached here.
 */
#include "actions/app_icons.h"

#include <cstdlib>

#include "actions/companion_files.h"
#include "actions/installed_apps.h"
#include "actions/text_units.h"
#include "common/bounded_read.h"
#include "common/utf8.h"

namespace corvu::actions {
namespace fs = std::filesystem;
namespace {

// A variable set to an empty string counts as unset; an empty HOME would otherwise give the
// relative folder ".icons".
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The sizes a 22-pixel list icon looks best from, nearest first; scalable last.
constexpr std::string_view kSizes[] = {"48x48", "32x32", "64x64", "24x24", "128x128", "256x256", "16x16", "scalable"};
constexpr std::string_view kExtensions[] = {".png", ".svg"};

// The error_code form makes a missing or unreadable path a plain false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string_view stem_of_exec(std::string_view program) {
  const auto slash = program.find_last_of('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace

IconFolders icon_folders() {
  IconFolders f;
  // A relative XDG_DATA_HOME is passed over in favour of HOME. The push order is the search order:
  // find_icon_file stops at its first hit.
  if (auto data_home = env_text("XDG_DATA_HOME"); data_home && fs::path(*data_home).is_absolute())
    f.themes.push_back(fs::path(*data_home) / "icons");
  else if (auto home = env_text("HOME"))
    f.themes.push_back(fs::path(*home) / ".local" / "share" / "icons");
  if (auto home = env_text("HOME")) f.themes.push_back(fs::path(*home) / ".icons");
  for (const auto& d : system_data_dirs()) {
    f.themes.push_back(d / "icons");
    f.pixmaps.push_back(d / "pixmaps");
  }
  return f;
}

std::optional<DesktopEntry> entry_for_app(std::string_view key, const std::vector<DesktopEntry>& entries) {
  if (key.empty()) return std::nullopt;
  // Two full passes, so an Exec match late in the list beats a Name match early in it. Only the
  // entry's side is lower-cased here.
  for (const auto& e : entries)
    if (!e.exec.empty() && utf8::unicode_lower(stem_of_exec(e.exec)) == key) return e;
  for (const auto& e : entries)
    if (utf8::unicode_lower(e.name) == key) return e;
  return std::nullopt;
}

std::optional<fs::path> find_icon_file(std::string_view icon, const IconFolders& folders) {
  if (icon.empty()) return std::nullopt;
  if (icon.front() == '/') {
    fs::path p(icon);
    return is_file(p) ? std::optional<fs::path>(p) : std::nullopt;
  }
  if (icon.find('/') != std::string_view::npos || icon.find("..") != std::string_view::npos) return std::nullopt;
  // "firefox.png" becomes "firefox"; the size test keeps a bare ".png" from shrinking to an empty
  // name.
  std::string name(icon);
  // Some entries name the file of a theme icon; the lookup adds the extension itself.
  for (auto ext : kExtensions)
    if (name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  // Folders are the outer loop: a 16x16 icon in the user's folder wins over a 48x48 one in a
  // system folder.
  for (const auto& base : folders.themes)
    for (auto size : kSizes)
      for (auto ext : kExtensions) {
        fs::path p = base / "hicolor" / std::string(size) / "apps" / (name + std::string(ext));
        if (is_file(p)) return p;
      }
  for (const auto& base : folders.pixmaps)
    for (auto ext : kExtensions) {
      fs::path p = base / (name + std::string(ext));
      if (is_file(p)) return p;
    }
  return std::nullopt;
}

std::optional<std::string> icon_data_address(const fs::path& file) {
  // A read error (a theme on a failing disk or network folder) is no icon, not an exception.
  auto read = read_regular_file(file, kMaxIconBytes);
  if (!read.ok() || read.value().empty()) return std::nullopt;
  const std::string& bytes = read.value();
  static constexpr std::string_view kPngMagic("\x89PNG\r\n\x1a\n", 8);
  // The content decides the type, not the extension. PNG must open with its signature, while an
  // SVG may have an XML prolog before its root element.
  if (bytes.starts_with(kPngMagic)) return "data:image/png;base64," + base64_encode(bytes);
  // An SVG shown through <img> runs no script, so the page can take it as it is.
  if (bytes.find("<svg") != std::string::npos) return "data:image/svg+xml;base64," + base64_encode(bytes);
  return std::nullopt;
}

std::optional<std::string> read_app_icon(std::string_view key) {
  auto entry = entry_for_app(key, all_desktop_entries());
  if (!entry) return std::nullopt;
  auto file = find_icon_file(entry->icon, icon_folders());
  if (!file) return std::nullopt;
  return icon_data_address(*file);
}

}  // namespace corvu::actions
