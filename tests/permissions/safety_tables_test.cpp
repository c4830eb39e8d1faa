// The tables of the permission layer that a real Linux system needs beyond the letter of the
// grants: credential stores of browsers, mail clients and developer tools; places where a file
// becomes a program; the agent's own configuration; the desktops' settings and monitor tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "permissions/blocklist.h"
#include "permissions/code_places.h"
#include "permissions/granted_folders.h"
#include "permissions/sensitive_paths.h"
#include "permissions/stall_guard.h"
#include "permissions/write_policy.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

// Most of these names are sensitive only in the right surroundings: logins.json counts inside a
// browser or mail profile but not in Documents. Looser matching would block ordinary documents,
// and stricter matching would miss profiles kept under snap or .var.
TEST(SensitivePaths, CredentialStoresOfBrowsersMailAndToolsByWholeNames) {
  const char* sensitive[] = {
      "/home/ann/.config/google-chrome/Default/Login Data",
      "/home/ann/.config/google-chrome/Default/Cookies",
      "/home/ann/.config/chromium/Profile 1/Login Data For Account",
      "/home/ann/.config/BraveSoftware/Brave-Browser/Default/Cookies",
      "/home/ann/.config/microsoft-edge/Default/Web Data",
      "/home/ann/.config/vivaldi/Local State",
      "/home/ann/.config/opera/Cookies",
      "/home/ann/snap/chromium/common/chromium/Default/Login Data",
      "/home/ann/.var/app/com.google.Chrome/config/google-chrome/Default/Cookies",
      "/home/ann/.mozilla/firefox/abcd.default-esr/logins.json",
      "/home/ann/.mozilla/firefox/abcd.default-esr/key4.db",
      "/home/ann/.mozilla/firefox/abcd.default-esr/cookies.sqlite",
      "/home/ann/snap/firefox/common/.mozilla/firefox/x.default/logins.json",
      "/home/ann/.librewolf/x.default/logins.json",
      "/home/ann/.thunderbird/x.default-release/logins.json",
      "/home/ann/.thunderbird/x.default-release/key4.db",
      "/home/ann/.pki/nssdb/key4.db",
      "/home/ann/.config/gh/hosts.yml",
      "/home/ann/.config/hub",
      "/home/ann/.config/rclone/rclone.conf",
      "/home/ann/.config/gcloud/credentials.db",
      "/home/ann/projects/web/.npmrc",
      "/home/ann/.pypirc",
      "/home/ann/_netrc",
      "/home/ann/.yarnrc.yml",
      "/home/ann/.cargo/credentials.toml",
      "/home/ann/.gem/credentials",
      "/home/ann/.m2/settings-security.xml",
      "/home/ann/.config/composer/auth.json",
      "/home/ann/.azure/accessTokens.json",
      "/home/ann/.vault-token",
      "/home/ann/.purple/accounts.xml",
      "/home/ann/.local/share/remmina/work.remmina",
      "/home/ann/.config/filezilla/sitemanager.xml",
      "/home/ann/Documents/Passwords.kdbx",
      "/home/ann/keys/id_ecdsa",
      "/home/ann/keys/id_dsa.pub",
      // held before: the Part's fragments and this system's keyrings
      "/home/ann/.ssh/id_ed25519",
      "/home/ann/.local/share/keyrings/login.keyring",
      "/home/ann/proj/.env",
  };
  // Near misses that a substring test would catch. For example, kid_dsa contains id_dsa but does
  // not begin with it, while id_dsa.pub above does. A folder name is not enough either:
  // build-notes.md lies in a folder called chromium, and gh/config.yml is the harmless neighbour
  // of gh/hosts.yml.
  const char* documents[] = {
      "/home/ann/Documents/cookies recipe.md",
      "/home/ann/Documents/Login Data notes.txt",
      "/home/ann/Documents/chromium/build-notes.md",
      "/home/ann/Documents/logins.json",
      "/home/ann/Documents/key4.db",
      "/home/ann/code/opera-house/plan.md",
      "/home/ann/.config/gh/config.yml",
      "/home/ann/Documents/npmrc-howto.md",
      "/home/ann/Documents/my.mozilla.notes",
      "/home/ann/keys/kid_dsa",
  };
  for (const char* p : sensitive) EXPECT_TRUE(is_sensitive_path(p)) << p;
  for (const char* p : documents) EXPECT_FALSE(is_sensitive_path(p)) << p;
}

TEST(CodePlaces, NamesEachPlaceWhereAFileRuns) {
  struct Case {
    const char* path;
    // The phrase is compared word for word, and the write tests below pass the same phrases to
    // code_place_refusal, so rewording one changes both.
    const char* kind;  // nullptr: an ordinary document
  };
  // Some rows are decided by the folder and some by the file name. In autostart even notes.txt
  // counts, while backup.timer counts in a plain notes folder. Where two rules fit, the order
  // matters: autostart/x.desktop is reported as a session program, not as an app launcher, despite
  // its ending. A script such as Documents/install.sh stays ordinary, because nothing about its
  // place makes it run.
  const Case cases[] = {
      {"/home/ann/.local/share/applications/x.desktop", "app launchers"},
      {"/home/ann/.local/share/applications", "app launchers"},
      {"/usr/share/applications/firefox-esr.desktop", "app launchers"},
      {"/home/ann/.local/share/flatpak/exports/share/applications/y.desktop", "app launchers"},
      {"/home/ann/Desktop/helper.desktop", "app launchers"},
      {"/home/ann/.config/mimeapps.list", "app launchers"},
      {"/home/ann/.config/autostart/x.desktop", "programs that start with your session"},
      {"/home/ann/.config/autostart/notes.txt", "programs that start with your session"},
      {"/etc/xdg/autostart/tracker.txt", "programs that start with your session"},
      {"/home/ann/.config/environment.d/10-path.conf", "programs that start with your session"},
      {"/home/ann/.config/plasma-workspace/env/x.sh", "programs that start with your session"},
      {"/home/ann/.xprofile", "programs that start with your session"},
      {"/home/ann/.pam_environment", "programs that start with your session"},
      {"/home/ann/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml",
       "programs that start with your session"},
      {"/home/ann/.config/dconf/user", "programs that start with your session"},
      {"/home/ann/.config/kglobalshortcutsrc", "programs that start with your session"},
      {"/home/ann/.config/lxqt/globalkeyshortcuts.conf", "programs that start with your session"},
      {"/home/ann/.config/awesome/rc.lua", "programs that start with your session"},
      {"/home/ann/.config/sxhkd/sxhkdrc", "programs that start with your session"},
      {"/home/ann/.local/share/gnome-shell/extensions/x@y/extension.js", "code that programs load as they start"},
      {"/home/ann/.local/share/plasma/plasmoids/x/contents/ui/main.qml", "code that programs load as they start"},
      {"/home/ann/.local/share/kwin/scripts/x/contents/code/main.js", "code that programs load as they start"},
      {"/home/ann/.local/share/cinnamon/applets/x/applet.js", "code that programs load as they start"},
      {"/home/ann/.config/systemd/user/x.service", "background services"},
      {"/home/ann/.config/systemd/user/default.target.wants", "background services"},
      {"/home/ann/.local/share/dbus-1/services/org.x.service", "background services"},
      {"/home/ann/notes/backup.timer", "background services"},
      {"/home/ann/.bashrc", "shell start-up files"},
      {"/home/ann/.profile", "shell start-up files"},
      {"/home/ann/.zshrc", "shell start-up files"},
      {"/home/ann/.config/fish/config.fish", "shell start-up files"},
      {"/home/ann/.local/bin/helper", "programs on your command path"},
      {"/home/ann/project/.git/config", "git settings and hooks"},
      {"/home/ann/project/.git/hooks/pre-commit", "git settings and hooks"},
      {"/home/ann/.gitconfig", "git settings and hooks"},
      {"/home/ann/.config/git/config", "git settings and hooks"},
      {"/home/ann/.local/share/nautilus/scripts/x", "file manager actions and previewers"},
      {"/home/ann/.local/share/thumbnailers/x.thumbnailer", "file manager actions and previewers"},
      {"/home/ann/.local/lib/python3.11/site-packages/evil.pth", "code that programs load as they start"},
      {"/home/ann/.vimrc", "code that programs load as they start"},
      {"/home/ann/Documents/report.md", nullptr},
      {"/home/ann/Documents/install.sh", nullptr},
      {"/home/ann/Documents/applications/cover-letter.md", nullptr},
      {"/home/ann/Documents/bashrc-tips.md", nullptr},
      {"/home/ann/Documents/systemd notes/unit.md", nullptr},
      {"/home/ann/.gitignore-notes.md", nullptr},
      {"/home/ann/Documents/xfce4 shortcuts.md", nullptr},
      {"/home/ann/Pictures/plasma/wallpaper.png", nullptr},
  };
  for (const auto& c : cases) {
    auto kind = code_place_kind(c.path);
    if (c.kind) {
      // Stops the test here when no kind was found, since the next line dereferences the optional.
      ASSERT_TRUE(kind) << c.path;
      EXPECT_EQ(*kind, c.kind) << c.path;
    } else {
      // The message is built only when the check fails, which is exactly when kind holds a value,
      // so the dereference never touches an empty optional.
      EXPECT_FALSE(kind) << c.path << " as " << *kind;
    }
  }
}

TEST(CodePlaces, TheCommandPathsProgramFoldersButNotEveryFolderOnIt) {
  const char* old = std::getenv("PATH");
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. The copy is what gets restored at the end.
  const std::string saved = old ? old : "";
  ::setenv("PATH", "/opt/tools/bin:/home/ann:relative/bin", 1);
  // Non-fatal checks are used from here on, so that a failure still reaches the line that restores
  // PATH; otherwise later tests in this process would run with the altered value.
  EXPECT_EQ(code_place_kind("/opt/tools/bin/deploy"), "programs on your command path");
  // Only files directly in the program folder count; a document two levels further down does not.
  EXPECT_FALSE(code_place_kind("/opt/tools/bin/docs/readme.md"));
  // /home/ann is listed in PATH here, yet its files stay ordinary. Treating each listed folder as
  // a program folder would make every file directly in the home folder count as a program.
  EXPECT_FALSE(code_place_kind("/home/ann/notes.txt"));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(CodePlaces, AgentConfigurationIsTheProgramsOwn) {
  // The names count wherever they appear, in the program's root, in another folder or directly in
  // the home folder. Letter case does not matter for CLAUDE.md, as the lower-case row under
  // knowledge shows, and .claude.json is matched with a further suffix too.
  const char* agent[] = {
      "/home/ann/CorvuOS/.claude/settings.local.json",
      "/home/ann/CorvuOS/.claude/settings.json",
      "/home/ann/CorvuOS/.claude/commands/x.md",
      "/home/ann/Docs/.claude/settings.json",
      "/home/ann/CorvuOS/.mcp.json",
      "/home/ann/CorvuOS/CLAUDE.md",
      "/home/ann/CorvuOS/workspace/knowledge/claude.md",
      "/home/ann/CorvuOS/CLAUDE.local.md",
      "/home/ann/.claude.json",
      "/home/ann/.claude.json.backup",
      "/home/ann/.claude/CLAUDE.md",
      "/etc/claude-code/managed-settings.json",
  };
  // Each path differs from a real one by a small step: extra text in the name, no leading dot, or
  // another extension.
  const char* others[] = {"/home/ann/CorvuOS/workspace/knowledge/claude-notes.md", "/home/ann/Docs/mcp.json",
                          "/home/ann/Docs/claude.txt"};
  for (const char* p : agent) EXPECT_TRUE(is_agent_configuration(p)) << p;
  for (const char* p : others) EXPECT_FALSE(is_agent_configuration(p)) << p;
}

TEST(Blocklist, SettingsPanelsRegistryEditorsAndMonitorsOfEveryDesktop) {
  // Only id reaches the check; desktop just labels the failure message. An entry is therefore
  // blocked whichever desktop is running.
  struct Case {
    const char* desktop;
    const char* id;  // an executable or a desktop-entry id
  };
  // Many programs appear twice because they can be named by executable or by desktop-entry id,
  // such as gnome-tweaks and org.gnome.tweaks. Both spellings have to be blocked, or the other one
  // would still open the same program.
  const Case blocked[] = {
      {"Xfce", "xfce4-settings-manager"},
      {"Xfce", "xfce4-display-settings"},
      {"Xfce", "xfce4-keyboard-settings"},
      {"Xfce", "xfce4-mouse-settings"},
      {"Xfce", "xfce4-appearance-settings"},
      {"Xfce", "xfce4-mime-settings"},
      {"Xfce", "xfce4-settings-editor"},
      {"Xfce", "xfce4-taskmanager"},
      {"Xfce", "xfce4-power-manager-settings"},
      {"Xfce", "xfwm4-tweaks-settings"},
      {"Xfce", "xfce-display-settings"},
      {"Xfce", "xfce-ui-settings"},
      {"Xfce", "xfce-wmtweaks-settings"},
      {"GNOME", "gnome-control-center"},
      {"GNOME", "org.gnome.Settings"},
      {"GNOME", "gnome-tweaks"},
      {"GNOME", "org.gnome.tweaks"},
      {"GNOME", "gnome-system-monitor"},
      {"GNOME", "org.gnome.SystemMonitor"},
      {"GNOME", "dconf-editor"},
      {"GNOME", "ca.desrt.dconf-editor"},
      {"GNOME", "gnome-display-panel"},
      {"GNOME", "org.gnome.Extensions"},
      {"GNOME", "gconf-editor"},
      {"KDE", "systemsettings"},
      {"KDE", "systemsettings5"},
      {"KDE", "org.kde.systemsettings"},
      {"KDE", "plasma-systemmonitor"},
      {"KDE", "org.kde.plasma-systemmonitor"},
      {"KDE", "ksysguard"},
      {"KDE", "kcmshell5"},
      {"KDE", "kcm_kwinrules"},
      {"KDE", "kinfocenter"},
      {"KDE", "kmenuedit"},
      {"LXQt", "lxqt-config"},
      {"LXQt", "lxqt-config-monitor"},
      {"LXQt", "lxqt-config-appearance"},
      {"LXQt", "lxqt-admin-user"},
      {"LXQt", "qps"},
      {"MATE", "mate-control-center"},
      {"MATE", "matecc"},
      {"MATE", "mate-system-monitor"},
      {"MATE", "mate-keyboard-properties"},
      {"MATE", "mate-power-preferences"},
      {"Cinnamon", "cinnamon-settings"},
      {"Cinnamon", "cinnamon-settings-display"},
      {"Cinnamon", "cinnamon-menu-editor"},
      {"LXDE", "lxtask"},
      {"any", "menulibre"},
      {"any", "nm-connection-editor"},
  };
  // These guard against matching by desktop prefix alone: xfce4-terminal-notes, gnome-calculator
  // and mate-calc begin like blocked names but are ordinary programs.
  const Case allowed[] = {
      {"Xfce", "xfce4-terminal-notes"},
      {"Xfce", "mousepad"},
      {"Xfce", "thunar"},
      {"GNOME", "gnome-calculator"},
      {"GNOME", "org.gnome.TextEditor"},
      {"KDE", "kate"},
      {"MATE", "mate-calc"},
      {"Cinnamon", "nemo"},
      {"any", "firefox-esr"},
  };
  for (const auto& c : blocked) EXPECT_TRUE(is_blocklisted_app(c.id)) << c.desktop << ": " << c.id;
  for (const auto& c : allowed) EXPECT_FALSE(is_blocklisted_app(c.id)) << c.desktop << ": " << c.id;
}

// The write checks work on real folders and stored grants, so these tests need a profile with a
// workspace, unlike the table tests above, which only pass strings.
class CodePlaceWrites : public TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    workspace::ensure_workspace();
  }
};

TEST_F(CodePlaceWrites, RefusedEvenInsideGrantedFoldersAndTheWorkspace) {
  // The user granted their whole data and configuration folders and the agent's home: every
  // place where a written file would run, or the agent would read, is still refused.
  const fs::path share = home() / ".local" / "share";
  const fs::path config = home() / ".config";
  // The applications folder must exist, because fs::canonical is called on it at the end and
  // throws for a missing path. The systemd and environment.d folders are not created here, so
  // their rows also cover a place whose folder has yet to be made.
  fs::create_directories(share / "applications");
  fs::create_directories(config / "autostart");
  fs::create_directories(home() / "project" / ".git" / "hooks");
  // The growing counts prove that each grant was accepted. Without that, the refusals below could
  // come from a missing grant and would say nothing about the place itself.
  ASSERT_EQ(grant_folder(share.string(), "share").size(), 1u);
  ASSERT_EQ(grant_folder(config.string(), "config").size(), 2u);
  ASSERT_EQ(grant_folder((home() / "project").string(), "project").size(), 3u);
  // One message serves both the agent's configuration and the program's own data folder.
  const std::string own = "The companion cannot modify its own permissions or configuration.";
  struct Case {
    fs::path path;
    std::optional<std::string> refusal;  // nullopt: permitted
    // Compared with the error's code(): 5 goes with the own-configuration message and 6 with a
    // code place. The 0 on permitted rows is never compared.
    int kind;
  };
  // The permitted rows lie under the same granted folders or workspace as refused ones, so it is
  // the place or name that decides. For example, notes.txt directly in share may be written, while
  // applications/x.desktop below it may not, and run.desktop is refused even in the workspace.
  const Case cases[] = {
      {share / "applications" / "x.desktop", code_place_refusal("app launchers"), 6},
      {config / "autostart" / "x.txt", code_place_refusal("programs that start with your session"), 6},
      {config / "systemd" / "user" / "x.service", code_place_refusal("background services"), 6},
      {config / "environment.d" / "x.conf", code_place_refusal("programs that start with your session"), 6},
      {home() / "project" / ".git" / "config", code_place_refusal("git settings and hooks"), 6},
      {home() / "project" / ".git" / "hooks" / "post-checkout", code_place_refusal("git settings and hooks"), 6},
      {root() / ".claude" / "settings.local.json", own, 5},
      {root() / ".mcp.json", own, 5},
      {root() / "CLAUDE.md", own, 5},
      {root() / "workspace" / "knowledge" / "CLAUDE.local.md", own, 5},
      {root() / "workspace" / "run.desktop", code_place_refusal("app launchers"), 6},
      {root() / "workspace" / ".bashrc", code_place_refusal("shell start-up files"), 6},
      {config / "com.corvuos.app" / "x", own, 5},
      {root() / "workspace" / "knowledge" / "notes.md", std::nullopt, 0},
      {share / "notes.txt", std::nullopt, 0},
      {home() / "project" / "build.sh", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = check_write_path(c.path.string(), true);
    if (!c.refusal) {
      EXPECT_TRUE(r) << r.error().message;
      // A permitted result carries no error, so the checks below must be skipped.
      continue;
    }
    // Fatal, because reading error() from a successful result would be invalid.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, *c.refusal);
    EXPECT_EQ(r.error().code(), c.kind);
  }
  // Reading there stays as the grants say; only the program's own data is kept from reads.
  const auto policy = build_path_policy();
  // The policy was built after the three grants, so it includes them. The folder whose launcher
  // was refused for writing above can still be read.
  EXPECT_TRUE(check_path_policy(policy, fs::canonical(share / "applications"), Access::read));
  // The file x was never created, so weakly_canonical is used: it resolves the part that exists
  // and keeps the rest as written.
  EXPECT_FALSE(check_path_policy(policy, fs::weakly_canonical(config / "com.corvuos.app" / "x"), Access::read));
}

// The test holds calls at a gate, fills every slot with them, checks that one more is turned away,
// then opens the gate and waits for the slots to come back. The order matters, since opening the
// gate earlier would free slots before the cap is reached.
TEST(StallGuard, AStuckCallCostsItsBoundAndTooManyAreRefusedAtOnce) {
  using namespace std::chrono_literals;
  std::promise<void> release;
  // A shared future can be copied into each callable, so that all of them wait on one gate. The
  // copies also matter because a callable goes on running after its run_bounded call has returned.
  std::shared_future<void> gate = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  auto stuck = run_bounded<int>(50ms, [gate] {
    gate.wait();
    return 1;
  });
  // An empty result means the bound ran out. The callable is still waiting at this point and keeps
  // its slot.
  EXPECT_FALSE(stuck);
  // The call should take about 50 ms; two seconds leave room for a slow machine. If run_bounded
  // waited for the callable to finish, it would hang here, because the gate opens only further
  // down.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // One stuck call must not hold up others while slots remain. An empty optional never equals 7,
  // so this also fails on a refusal or a timeout.
  EXPECT_EQ(run_bounded<int>(1s, [] { return 7; }), 7);
  // Stuck calls pile up to the cap; past it a call is refused without running.
  for (int i = 1; i < kMaxStuckCalls; ++i) {
    // Counting starts at 1 because the first stuck call already holds a slot. With a cap of 4,
    // say, three more calls would fill it.
    bool started = false;
    (void)run_bounded<int>(
        1ms,
        [gate] {
          gate.wait();
          return 0;
        },
        &started);
    // An empty result alone cannot tell a timeout from a refusal. The flag can: it is true here,
    // although the call gave no result within its 1 ms.
    EXPECT_TRUE(started);
  }
  bool ran = false;
  // Starts as true, the opposite of what is expected, so the check below passes only if
  // run_bounded itself sets it to false.
  bool refused_started = true;
  EXPECT_FALSE(run_bounded<int>(
      1s,
      [&ran] {
        ran = true;
        return 0;
      },
      &refused_started));
  EXPECT_FALSE(refused_started);
  // Confirms by its effect that the refused callable was not run, rather than relying on the flag
  // alone.
  EXPECT_FALSE(ran);
  // One call releases every waiting callable, as their futures share a single state.
  release.set_value();
  // Once the folder answers, the threads end and calls run again.
  std::optional<int> again;
  for (int i = 0; i < 100 && !again; ++i) {
    // Slots come back only as the released threads finish, which happens in the background, so the
    // first tries may still be refused. The loop stops at the first result and otherwise pauses 10
    // ms, at most 100 times, or about one second of sleep in total.
    again = run_bounded<int>(1s, [] { return 3; });
    if (!again) std::this_thread::sleep_for(10ms);
  }
  // If no slot was ever freed, again is still empty and compares unequal to 3, so giving up after
  // the last try counts as a failure.
  EXPECT_EQ(again, 3);
}

}  // namespace
}  // namespace corvu::permissions
