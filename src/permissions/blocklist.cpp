/*
 * Decides whether an application id belongs to a fixed set of terminals, shells, system tools,
 * password managers and credential prompts. The id is lower-cased once, then tested against two
 * compile-time tables: one matches by beginning, the other by the whole string. The accessors at
 * the end expose the same tables, so a reader of them sees exactly what the check uses. Nothing
 * here changes at run time, and no call has to come before another. Table entries must be written
 * in lower case, because only the id is folded.
 */
#include "permissions/blocklist.h"

#include <array>
#include <string>

#include "permissions/sensitive_paths.h"

namespace corvu::permissions {
namespace {

using namespace std::string_view_literals;

// Ids that the lower-cased id begins with: reverse-domain identifiers and password-manager names,
// with their Linux counterparts (desktop-file ids, pinentry and askpass variants).
constexpr auto kPrefixes = std::to_array<std::string_view>({
    // terminals
    "com.apple.terminal"sv,
    "com.googlecode.iterm2"sv,
    "dev.warp"sv,
    "org.alacritty"sv,
    "net.kovidgoyal.kitty"sv,
    "co.zeit.hyper"sv,
    // scripting and automation
    "com.apple.scripteditor2"sv,
    "com.apple.automator"sv,
    // system settings and tools
    "com.apple.systempreferences"sv,
    "com.apple.systemsettings"sv,
    "com.apple.keychainaccess"sv,
    "com.apple.activitymonitor"sv,
    "com.apple.console"sv,
    "com.apple.diskutility"sv,
    "com.apple.migrationassistant"sv,
    // store and development
    "com.apple.appstore"sv,
    "com.apple.dt.xcode"sv,
    // password managers
    "com.1password"sv,
    "com.agilebits.onepassword"sv,
    "com.bitwarden"sv,
    "com.lastpass"sv,
    "com.dashlane"sv,
    "1password"sv,
    "bitwarden"sv,
    "lastpass"sv,
    "dashlane"sv,
    "keepass"sv,
    "nordpass"sv,
    "protonpass"sv,
    "roboform"sv,
    "enpass"sv,
    // Linux: terminals and system settings by desktop-file id
    "org.gnome.terminal"sv,
    "org.gnome.console"sv,
    "org.gnome.ptyxis"sv,
    "org.kde.konsole"sv,
    "org.kde.yakuake"sv,
    "com.gexperts.tilix"sv,
    "org.wezfurlong.wezterm"sv,
    "org.gnome.settings"sv,
    "org.gnome.controlcenter"sv,
    "org.kde.systemsettings"sv,
    // Linux: credential prompts and keyrings
    "pinentry"sv,
    "ssh-askpass"sv,
    "polkit-"sv,
    "org.gnome.seahorse"sv,
    "org.keepassxc"sv,
    "kwalletmanager"sv,
});

// Executable ids that the lower-cased id must equal.
constexpr auto kExecutables = std::to_array<std::string_view>({
    "cmd"sv,
    "wt"sv,
    "windowsterminal"sv,
    "conhost"sv,
    "openconsole"sv,
    "powershell"sv,
    "pwsh"sv,
    "powershell_ise"sv,
    "mintty"sv,
    "alacritty"sv,
    "wezterm-gui"sv,
    "hyper"sv,
    "tabby"sv,
    "cmder"sv,
    "conemu"sv,
    "conemu64"sv,
    "wscript"sv,
    "cscript"sv,
    "mshta"sv,
    "regedit"sv,
    "mmc"sv,
    "taskschd"sv,
    "systemsettings"sv,
    "control"sv,
    "taskmgr"sv,
    "eventvwr"sv,
    "diskmgmt"sv,
    "msconfig"sv,
    "gpedit"sv,
    "secpol"sv,
    "lusrmgr"sv,
    "consent"sv,
    "credentialuibroker"sv,
    "logonui"sv,
    "lockapp"sv,
    "winlogon"sv,
    "securityhealthsystray"sv,
    "securityhealthhost"sv,
    "windowsdefender"sv,
    "certmgr"sv,
    "msinfo32"sv,
    "winstore.app"sv,
    "devenv"sv,
    // Linux: terminals and shells
    "xterm"sv,
    "uxterm"sv,
    "gnome-terminal"sv,
    "gnome-terminal-server"sv,
    "gnome-console"sv,
    "kgx"sv,
    "ptyxis"sv,
    "konsole"sv,
    "yakuake"sv,
    "xfce4-terminal"sv,
    "kitty"sv,
    "tilix"sv,
    "terminator"sv,
    "lxterminal"sv,
    "qterminal"sv,
    "mate-terminal"sv,
    "deepin-terminal"sv,
    "terminology"sv,
    "guake"sv,
    "tilda"sv,
    "sakura"sv,
    "urxvt"sv,
    "rxvt"sv,
    "st"sv,
    "foot"sv,
    "wezterm"sv,
    "x-terminal-emulator"sv,
    "bash"sv,
    "sh"sv,
    "dash"sv,
    "zsh"sv,
    "fish"sv,
    // Linux: system settings and administration
    "gnome-control-center"sv,
    "systemsettings5"sv,
    "xfce4-settings-manager"sv,
    "cinnamon-settings"sv,
    "mate-control-center"sv,
    "lxqt-config"sv,
    "budgie-control-center"sv,
    "gnome-system-monitor"sv,
    "plasma-systemmonitor"sv,
    "ksysguard"sv,
    "gnome-disks"sv,
    "gparted"sv,
    "dconf-editor"sv,
    "gnome-logs"sv,
    "gnome-software"sv,
    "plasma-discover"sv,
    "synaptic"sv,
    "pkexec"sv,
    // Linux: credential prompts and password stores
    "lxpolkit"sv,
    "mate-polkit"sv,
    "xfce-polkit"sv,
    "gcr-prompter"sv,
    "ksshaskpass"sv,
    "gnome-ssh-askpass"sv,
    "seahorse"sv,
});

}  // namespace

// True as soon as one entry of either table matches; the tables' order affects only how soon the
// answer comes, not what it is.
bool is_blocklisted_app(std::string_view app_id) {
  // Folded into an owned string so that the comparisons below can be plain byte comparisons:
  // "Org.KeePassXC" becomes "org.keepassxc" and then meets its entry.
  std::string id = unicode_lower(app_id);
  // A prefix also covers longer ids: "org.gnome.terminal.desktop" matches through
  // "org.gnome.terminal". An empty entry here would match every id.
  for (auto p : kPrefixes)
    if (id.starts_with(p)) return true;
  // Short names need whole-string equality: as a prefix, "st" would also catch "steam", and "sh"
  // would catch "shotwell". Variants therefore need entries of their own, as "gnome-terminal" and
  // "gnome-terminal-server" have.
  for (auto e : kExecutables)
    if (id == e) return true;
  // Reached only when neither table matched, so an id unknown to both counts as not listed.
  return false;
}

// A view of the table, not a copy; the array has static storage, so the span stays valid for the
// whole run.
std::span<const std::string_view> blocklist_prefixes() { return kPrefixes; }
// Entries from this span are to be compared for equality, unlike those of the prefix span.
std::span<const std::string_view> blocklist_executables() { return kExecutables; }

}  // namespace corvu::permissions
