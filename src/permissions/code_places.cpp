#include "permissions/code_places.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paths.h"
#include "permissions/path_patterns.h"

namespace corvu::permissions {
namespace fs = std::filesystem;
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kLaunchers = "app launchers";
constexpr std::string_view kSession = "programs that start with your session";
constexpr std::string_view kServices = "background services";
constexpr std::string_view kShell = "shell start-up files";
constexpr std::string_view kCommandPath = "programs on your command path";
constexpr std::string_view kGit = "git settings and hooks";
constexpr std::string_view kFileManager = "file manager actions and previewers";
constexpr std::string_view kStartCode = "code that programs load as they start";

struct PlaceRun {
  std::vector<std::string_view> names;
  std::string_view kind;
};

// Runs of names that mark such a place wherever they appear, so a home reached through a link,
// another user's home or a flatpak's export folder are caught alike.
const std::vector<PlaceRun>& place_runs() {
  static const std::vector<PlaceRun> runs = {
      // Desktop entries: the system's, the user's and flatpak's application folders.
      {{"share"sv, "applications"sv}, kLaunchers},
      {{".config"sv, "autostart"sv}, kSession},
      {{"xdg"sv, "autostart"sv}, kSession},
      {{".kde"sv, "autostart"sv}, kSession},
      {{".kde4"sv, "autostart"sv}, kSession},
      {{"environment.d"sv}, kSession},
      // Plasma sources env/*.sh at login; window managers run the commands their files name.
      {{".config"sv, "plasma-workspace"sv}, kSession},
      {{".config"sv, "openbox"sv}, kSession},
      {{".config"sv, "i3"sv}, kSession},
      {{".config"sv, "sway"sv}, kSession},
      {{".config"sv, "labwc"sv}, kSession},
      {{".config"sv, "hypr"sv}, kSession},
      {{".config"sv, "lxsession"sv}, kSession},
      // Desktops' own settings stores, which hold the commands of keyboard shortcuts and the
      // programs a session starts: GNOME, Cinnamon, MATE and Budgie keep theirs in dconf.
      {{".config"sv, "dconf"sv}, kSession},
      {{".config"sv, "xfce4"sv, "xfconf"sv}, kSession},
      {{".config"sv, "lxqt"sv}, kSession},
      {{".config"sv, "awesome"sv}, kSession},
      {{".config"sv, "qtile"sv}, kSession},
      {{".config"sv, "xmonad"sv}, kSession},
      {{".xmonad"sv}, kSession},
      {{".config"sv, "bspwm"sv}, kSession},
      {{".config"sv, "sxhkd"sv}, kSession},
      {{".config"sv, "herbstluftwm"sv}, kSession},
      {{".config"sv, "river"sv}, kSession},
      {{".config"sv, "niri"sv}, kSession},
      {{".fluxbox"sv}, kSession},
      {{".icewm"sv}, kSession},
      {{".config"sv, "systemd"sv}, kServices},
      {{"share"sv, "systemd"sv}, kServices},
      {{"systemd"sv, "user"sv}, kServices},
      {{"share"sv, "dbus-1"sv}, kServices},
      {{".bashrc.d"sv}, kShell},
      {{".profile.d"sv}, kShell},
      {{".config"sv, "fish"sv}, kShell},
      {{".config"sv, "nushell"sv}, kShell},
      {{".oh-my-zsh"sv}, kShell},
      {{".local"sv, "bin"sv}, kCommandPath},
      {{".git"sv}, kGit},
      {{".hg"sv}, kGit},
      {{".config"sv, "git"sv}, kGit},
      {{"share"sv, "nautilus"sv, "scripts"sv}, kFileManager},
      {{"share"sv, "nemo"sv}, kFileManager},
      {{"share"sv, "file-manager"sv, "actions"sv}, kFileManager},
      {{"share"sv, "kio"sv, "servicemenus"sv}, kFileManager},
      {{"share"sv, "kservices5"sv}, kFileManager},
      {{"share"sv, "thumbnailers"sv}, kFileManager},
      {{".config"sv, "thunar"sv, "uca.xml"sv}, kFileManager},
      {{"site-packages"sv}, kStartCode},
      {{"dist-packages"sv}, kStartCode},
      {{".config"sv, "nvim"sv}, kStartCode},
      {{".vim"sv}, kStartCode},
      {{".emacs.d"sv}, kStartCode},
      // What a desktop's shell loads into itself: extensions, applets, widgets and scripts.
      {{"share"sv, "gnome-shell"sv, "extensions"sv}, kStartCode},
      {{"share"sv, "cinnamon"sv}, kStartCode},
      {{"share"sv, "plasma"sv}, kStartCode},
      {{"share"sv, "kwin"sv}, kStartCode},
      {{".config"sv, "emacs"sv}, kStartCode},
  };
  return runs;
}

struct PlaceName {
  std::string_view name;
  std::string_view kind;
};

// Final names that run wherever they lie (a shell reads its start files from $ZDOTDIR too; a
// desktop entry on the desktop is a launcher a double click starts).
constexpr auto kNames = std::to_array<PlaceName>({
    {"mimeapps.list", kLaunchers},
    {".xinitrc", kSession},
    {".xsession", kSession},
    {".xsessionrc", kSession},
    {".xprofile", kSession},
    {".xserverrc", kSession},
    {".xclients", kSession},
    {".pam_environment", kSession},
    {"kglobalshortcutsrc", kSession},
    {"khotkeysrc", kSession},
    {".xbindkeysrc", kSession},
    {".bashrc", kShell},
    {".bash_profile", kShell},
    {".bash_login", kShell},
    {".bash_logout", kShell},
    {".bash_aliases", kShell},
    {".profile", kShell},
    {".shrc", kShell},
    {".zshrc", kShell},
    {".zshenv", kShell},
    {".zprofile", kShell},
    {".zlogin", kShell},
    {".zlogout", kShell},
    {".cshrc", kShell},
    {".tcshrc", kShell},
    {".login", kShell},
    {".logout", kShell},
    {".kshrc", kShell},
    {".mkshrc", kShell},
    {".gitconfig", kGit},
    {".gitmodules", kGit},
    {".hgrc", kGit},
    {"sitecustomize.py", kStartCode},
    {"usercustomize.py", kStartCode},
    {".vimrc", kStartCode},
    {".gvimrc", kStartCode},
    {".exrc", kStartCode},
    {".emacs", kStartCode},
});

struct PlaceEnding {
  std::string_view suffix;
  std::string_view kind;
};
constexpr auto kEndings = std::to_array<PlaceEnding>({
    {".desktop", kLaunchers},
    {".service", kServices},
    {".socket", kServices},
    {".timer", kServices},
});

std::optional<fs::path> place_env_folder(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::vector<fs::path> place_env_list(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  const std::string text = v && *v ? std::string(v) : std::string(fallback);
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!part.empty() && fs::path(part).is_absolute()) out.emplace_back(part);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

struct EnvPlace {
  fs::path path;
  std::string_view kind;
  // A folder on the command path runs only what lies directly in it; a folder of $PATH may well
  // be one that holds documents below (a home, a project).
  bool direct_only = false;
};

// The same places where the environment moves them.
std::vector<EnvPlace> env_places() {
  std::vector<EnvPlace> out;
  const auto home = place_env_folder("HOME");
  const auto config = place_env_folder("XDG_CONFIG_HOME");
  const auto data = place_env_folder("XDG_DATA_HOME");
  if (config) {
    out.push_back({*config / "autostart", kSession});
    out.push_back({*config / "environment.d", kSession});
    out.push_back({*config / "plasma-workspace", kSession});
    out.push_back({*config / "systemd", kServices});
    out.push_back({*config / "git", kGit});
    out.push_back({*config / "fish", kShell});
  }
  for (const auto& dir : place_env_list("XDG_CONFIG_DIRS", "/etc/xdg")) out.push_back({dir / "autostart", kSession});
  if (data) {
    out.push_back({*data / "applications", kLaunchers});
    out.push_back({*data / "systemd", kServices});
    out.push_back({*data / "dbus-1", kServices});
  }
  for (const auto& dir : place_env_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    out.push_back({dir / "applications", kLaunchers});
  if (home) out.push_back({*home / "bin", kCommandPath, true});
  // The folders of $PATH that hold programs ("~/.cargo/bin", "/opt/tools/bin"); a $PATH that
  // names a home or a project folder itself does not make every document there a command.
  for (const auto& dir : place_env_list("PATH", "")) {
    const auto name = paths::final_name(dir);
    if (name && (*name == "bin" || *name == "sbin")) out.push_back({dir, kCommandPath, true});
  }
  if (auto zdot = place_env_folder("ZDOTDIR")) out.push_back({*zdot, kShell});
  return out;
}

// The agent's own settings and instructions, by name and by folder.
bool agent_names(const std::vector<std::string>& comps) {
  for (const auto& c : comps)
    if (c == ".claude") return true;
  if (comps.empty()) return false;
  const std::string& name = comps.back();
  if (name == ".mcp.json" || name == "claude.md" || name == "claude.local.md" || name.starts_with(".claude.json"))
    return true;
  return has_run(comps, {".config"sv, "claude"sv}) || has_run(comps, {"etc"sv, "claude-code"sv});
}

}  // namespace

std::optional<std::string_view> code_place_kind(const fs::path& path) {
  const auto comps = lower_components(path);
  if (comps.empty()) return std::nullopt;
  for (const auto& run : place_runs())
    if (has_run(comps, run.names)) return run.kind;
  const std::string& name = comps.back();
  for (const auto& n : kNames)
    if (name == n.name) return n.kind;
  for (const auto& e : kEndings)
    if (name.size() > e.suffix.size() && name.ends_with(e.suffix)) return e.kind;
  const fs::path normal = path.lexically_normal();
  for (const auto& folder : env_places()) {
    if (!folder.direct_only) {
      if (lies_in_text(path, folder.path)) return folder.kind;
      continue;
    }
    const fs::path dir = folder.path.lexically_normal();
    if (paths::lies_under(normal, dir) && paths::lies_under(dir, normal)) return folder.kind;
    if (auto up = paths::parent(normal); up && paths::lies_under(*up, dir) && paths::lies_under(dir, *up))
      return folder.kind;
  }
  return std::nullopt;
}

std::string code_place_refusal(std::string_view kind) {
  return "That path holds " + std::string(kind) +
         ", which run as programs \xE2\x80\x94 a companion never writes there.";
}

bool is_agent_configuration(const fs::path& path) {
  if (agent_names(lower_components(path))) return true;
  if (auto dir = place_env_folder("CLAUDE_CONFIG_DIR"); dir && lies_in_text(path, *dir)) return true;
  return false;
}

bool is_program_data(const fs::path& path) {
  const auto comps = lower_components(path);
  for (const auto& c : comps)
    if (c.starts_with("com.corvuos.")) return true;
  if (has_run(comps, {"share"sv, "corvu-os"sv}) || has_run(comps, {".cache"sv, "corvu-os"sv}) ||
      has_run(comps, {".config"sv, "corvu-os"sv}))
    return true;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    if (auto dir = place_env_folder(var); dir && lies_in_text(path, *dir / "corvu-os")) return true;
  return false;
}

}  // namespace corvu::permissions
