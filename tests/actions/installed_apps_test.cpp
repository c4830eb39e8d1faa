/*
 * Exercises the lookup of installed programs, launching them and reading their icons, against
 * desktop entries, scripts and images written into a temporary directory. The fixture points the
 * data folders and PATH at that directory, so by default the machine's own applications stay out
 * of the results, and puts the environment back afterwards. Because environment variables belong
 * to the process, the tests cannot share it in parallel. A launch really starts a process, so
 * those tests watch for a marker file that the started script writes.
 */
#include "actions/installed_apps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "actions/app_actions.h"
#include "actions/app_icons.h"
#include "actions/companion_files.h"
#include "actions/doubles.h"
#include "actions/gate_clock.h"
#include "permissions/granted_folders.h"
#include "platform/shell/headless/headless_app.h"
#include "support/temp_dir.h"

namespace corvu::actions {
namespace {
namespace fs = std::filesystem;

class InstalledAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME is saved here for a test that changes it later. An unset variable is kept as nullopt,
    // so TearDown can remove it again rather than leave it empty.
    for (const char* v : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "PATH", "HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("XDG_DATA_DIRS",
             (dir_.path() / "sys1").string().append(":").append((dir_.path() / "sys2").string()).c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "user").c_str(), 1);
    ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    test::relax_action_throttle();
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }
  void program(const std::string& name, const std::string& body = "#!/bin/sh\nexit 0\n") {
    dir_.write("bin/" + name, body);
    ::chmod((dir_.path() / "bin" / name).c_str(), 0755);
  }
  // rel starts at the temporary directory, so the caller picks the root: sys1, sys2 or user. The
  // translated name is a decoy that must not be taken for Name.
  void entry(const std::string& rel, const std::string& name, const std::string& exec) {
    dir_.write(rel, "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec + "\n");
  }
  testing::TempDir dir_;
  std::shared_ptr<test::FakeView> view_ = std::make_shared<test::FakeView>();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstalledAppsTest, RootsAndPassesDecideWhichEntryWins) {
  program("chromium");
  program("writer");
  entry("sys1/applications/google-chrome.desktop", "Google Chrome", "chromium --new-window %U");
  entry("user/applications/chrome.desktop", "Chrome Beta", "writer");
  auto found = discover_installed_app("  chrome ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Chrome Beta");  // starts-with beats contains, whatever the root
  // The program decides the id and the entry gives the name, so "Chrome Beta" ends up with the id
  // writer.
  EXPECT_EQ(found->bundle_id, "writer");
  // Now two entries match exactly, and the root breaks the tie: sys1 is searched before the user's
  // folder, so chromium is found and not writer.
  entry("user/applications/c2.desktop", "Google Chrome", "writer");
  EXPECT_EQ(discover_installed_app("google chrome")->path, (dir_.path() / "bin" / "chromium").string());
}

TEST_F(InstalledAppsTest, DepthRuleAndUnresolvedEntriesFallToPath) {
  program("deep");
  // Three folders below applications are still searched, a fourth is not.
  entry("sys1/applications/a/b/c/three.desktop", "Three Levels", "deep");
  entry("sys1/applications/a/b/c/d/four.desktop", "Four Levels", "deep");
  EXPECT_TRUE(discover_installed_app("three levels"));
  EXPECT_FALSE(discover_installed_app("four levels"));
  // The name matches exactly, but the program does not exist, so the entry is passed over and the
  // search goes on to PATH.
  entry("sys2/applications/broken.desktop", "notes", "/nonexistent/notes");
  program("notes");
  auto notes = discover_installed_app(" notes ");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->name, "notes");  // the $PATH search named it
  // A query with a slash is not tried as a path, even when the file is there.
  EXPECT_FALSE(discover_installed_app("./notes"));
  EXPECT_FALSE(discover_installed_app(dir_.path().string() + "/bin/notes"));
}

TEST_F(InstalledAppsTest, LookupByIdServesTheGrantLayer) {
  program("writer");
  entry("sys1/applications/w.desktop", "Writer Pro", "writer");
  auto w = installed_app_by_id("writer");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name, "Writer Pro");
  EXPECT_FALSE(installed_app_by_id("nothing"));
}

// Thunar's bulk renamer, its settings and its own entry all run the program "thunar": the
// program is named by the entry that starts it bare, whatever the file order, and each entry's
// name leads back to the program.
TEST_F(InstalledAppsTest, AProgramIsNamedByItsOwnEntryAndAnswersToEveryEntrysName) {
  program("thunar");
  entry("sys1/applications/thunar-bulk-rename.desktop", "Bulk Rename", "thunar --bulk-rename %F");
  // This entry also starts thunar without arguments; NoDisplay=true is what tells it from
  // thunar.desktop, whose %U is a placeholder for files and not an argument.
  dir_.write("sys1/applications/thunar-settings.desktop",
             "[Desktop Entry]\nType=Application\nName=File Manager Settings\nExec=thunar\nNoDisplay=true\n");
  entry("sys1/applications/thunar.desktop", "Thunar File Manager", "thunar %U");
  auto named = installed_app_by_id("thunar");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Thunar File Manager");
  EXPECT_EQ(bundle_ids_of_entries_named("Bulk Rename"), std::vector<std::string>{"thunar"});
  EXPECT_EQ(bundle_ids_of_entries_named("file manager"), std::vector<std::string>{"thunar"});
  EXPECT_TRUE(bundle_ids_of_entries_named("Gedit").empty());
}

// A wrapper launcher: the entries start "office", a link into the suite's own folder, whose
// script runs office.bin there. A running office.bin that no window names yet is named by the
// entry whose arguments its command line carries; a program in a folder on $PATH is never named
// by some link that happens to lead there.
TEST_F(InstalledAppsTest, AWrappedProgramIsNamedByTheLaunchersEntryItsCommandLineCarries) {
  dir_.write("suite/program/office", "#!/bin/sh\nexit 0\n");
  dir_.write("suite/program/office.bin", "");
  for (const char* f : {"office", "office.bin"}) ::chmod((dir_.path() / "suite/program" / f).c_str(), 0755);
  fs::create_directories(dir_.path() / "bin");
  // The link on PATH is how a launcher named office is traced to the folder where office.bin lies.
  fs::create_symlink(dir_.path() / "suite/program/office", dir_.path() / "bin/office");
  program("pad");
  // The counterexample: this link leads to a program in bin, which is on PATH, so its entry names
  // nothing even when the arguments fit.
  fs::create_symlink(dir_.path() / "bin/pad", dir_.path() / "bin/pad-link");
  entry("sys1/applications/office-start.desktop", "Suite", "office %U");
  entry("sys1/applications/office-writer.desktop", "Suite Writer", "office --writer %U");
  entry("sys1/applications/office-calc.desktop", "Suite Sheets", "office --calc %U");
  entry("sys1/applications/pad-link.desktop", "Pad Link", "pad-link --new");
  const std::string bin = (dir_.path() / "suite/program/office.bin").string();
  // The entry whose own argument appears in the command line wins, and extra arguments do no harm.
  // With no match, or with no command line at all, the entry without arguments gives the name.
  const struct {
    std::string image;
    std::vector<std::string> argv;
    std::optional<std::string> name;
  } cases[] = {
      {bin, {bin, "--writer", "--norestore", "/home/u/report.odt"}, "Suite Writer"},
      {bin, {bin, "--calc"}, "Suite Sheets"},
      {bin, {bin, "/home/u/report.odt"}, "Suite"},
      {bin, {}, "Suite"},
      {(dir_.path() / "bin/pad").string(), {"pad", "--new"}, std::nullopt},
      {(dir_.path() / "elsewhere/tool").string(), {"tool"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_entry_name(c.image, c.argv), c.name) << c.image << " " << c.argv.size();
}

TEST_F(InstalledAppsTest, OpenAppLaunchesOrRefuses) {
  const fs::path marker = dir_.path() / "launched";
  program("painter", "#!/bin/sh\npwd > '" + marker.string() + "'\n");
  program("xterm");
  entry("sys1/applications/p.desktop", "Painter", "painter");
  shell::HeadlessApp app;
  auto view = view_;
  auto input = std::make_shared<test::RecordingInput>();
  ActionContext ctx{view, input, &app, 1};
  auto r = open_app(ctx, "paint", std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Launched Painter.");
  // The script runs in a process of its own after open_app has returned, so this waits up to two
  // seconds, 100 times 20 ms.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(open_app(ctx, "xterm", std::nullopt).error().message,
            "That app is off-limits \xE2\x80\x94 terminals, Windows Settings, credential prompts and password "
            "managers are never opened or driven by a companion.");
  EXPECT_EQ(open_app(ctx, "nothing here", std::nullopt).error().message,
            "No app matching \"nothing here\" is running or installed.");
  // Even a request that fails at once switches the indicator on and off. The label holds the query
  // untrimmed: one space after "Opening" plus the two that were typed.
  EXPECT_EQ(open_app(ctx, "  ", std::string("Ada")).error().message, "No app was named.");
  EXPECT_EQ(app.events().back().payload.dump(), R"({"active":false,"action":"","stopped":false,"actor":"Ada"})");
  EXPECT_EQ(app.events()[app.events().size() - 2].payload["action"], "Opening   ");

  // From here on Painter is running, so the same call raises its window and starts nothing. The
  // foreground is set in advance because the view does not follow an activation.
  view->apps = {RunningApp{"Painter", std::string("painter"), 77}, RunningApp{"Mystery", std::nullopt, 78}};
  view->windows = {WindowRecord{true, {0, 0, 10, 10}, 77, 700}};
  view->foreground = 77;
  EXPECT_EQ(*open_app(ctx, "painter", std::nullopt), "Brought Painter to the front.");
  EXPECT_EQ(open_app(ctx, "mystery", std::nullopt).error().message,
            "\"Mystery\" could not be identified (its executable is not readable), so it was not touched.");
}

TEST(DesktopEntryExec, ParsesByTheDesktopEntryRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* exec;
    std::optional<V> argv;
  } cases[] = {
      {"gedit %U", V{"gedit"}},
      {"env GDK_BACKEND=x11 LANG=C gedit --new-window %F", V{"env", "GDK_BACKEND=x11", "LANG=C", "gedit", "--new-window"}},
      {"flatpak run --branch=stable org.gnome.Maps @@u %U @@", V{"flatpak", "run", "--branch=stable", "org.gnome.Maps", "@@u", "@@"}},
      {"/snap/bin/ledger", V{"/snap/bin/ledger"}},
      {R"("/opt/My App/run" --title "a \"b\" c" %u)", V{"/opt/My App/run", "--title", "a \"b\" c"}},
      {R"(sh -c "echo \\$HOME")", V{"sh", "-c", "echo $HOME"}},
      {"app --name=%c --from %k %i 100%%", V{"app", "--name=Ledger Pad", "--from", "/x/ledger.desktop", "--icon", "ledger", "100%"}},
      {"app\\sarg", V{"app", "arg"}},
      {"app \"\"", V{"app", ""}},
      {"app \"open", std::nullopt},
  };
  // The arguments after the line fill the placeholders: %c is the name, %k the file, and %i turns
  // into two arguments, --icon and the icon. %U and %F vanish because no files are passed, and %%
  // leaves one percent sign. An empty pair of quotes still counts as an argument. Escapes are
  // undone twice, for the entry's value and then inside quotes, so two backslashes before $HOME
  // leave none.
  for (const auto& c : cases) EXPECT_EQ(parse_exec(c.exec, "Ledger Pad", "ledger", "/x/ledger.desktop"), c.argv) << c.exec;
  // What env is told to do is skipped, including -u with its value and the assignment, to reach
  // the program that really runs. With nothing after the assignment, env itself is the answer.
  EXPECT_EQ(identifying_program(V{"env", "-u", "X", "A=1", "/usr/bin/xterm", "-e", "top"}), "/usr/bin/xterm");
  EXPECT_EQ(identifying_program(V{"gedit"}), "gedit");
  EXPECT_EQ(identifying_program(V{"env", "A=1"}), "env");
}

TEST_F(InstalledAppsTest, EntriesStartTheirWholeCommandLineAndTerminalsNever) {
  const fs::path marker = dir_.path() / "args";
  // Prints the variable and then each argument, each closed by a bar, so that an argument split at
  // its space would show.
  program("painter", "#!/bin/sh\nprintf '%s|' \"$LEDGER\" \"$@\" > '" + marker.string() + "'\n");
  // env is not in the fixture's bin folder, which is why PATH is widened below.
  entry("sys1/applications/p.desktop", "Painter", "env LEDGER=1 painter --canvas \"big one\" %U");
  dir_.write("sys1/applications/top.desktop", "[Desktop Entry]\nName=Top Monitor\nExec=painter\nTerminal=true\n");
  program("xterm");
  entry("sys1/applications/sneaky.desktop", "Sneaky Shell", "env TERM=xterm xterm");
  ::setenv("PATH", ((dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  shell::HeadlessApp app;
  auto input = std::make_shared<test::RecordingInput>();
  ActionContext ctx{view_, input, &app, 1};
  auto found = discover_installed_app("painter");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bundle_id, "painter");
  // The list starts after env and leaves out the dropped %U; the quoted pair of words stays one
  // argument.
  EXPECT_EQ(found->args, (std::vector<std::string>{"LEDGER=1", "painter", "--canvas", "big one"}));
  ASSERT_TRUE(open_app(ctx, "painter", std::nullopt));
  // The shell creates the file before printf fills it, so an existing but empty marker is not
  // enough.
  for (int i = 0; i < 100 && (!fs::exists(marker) || fs::file_size(marker) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(marker);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|--canvas|big one|");
  EXPECT_EQ(open_app(ctx, "top monitor", std::nullopt).error().message,
            "Top Monitor runs in a terminal window, and terminals are off-limits \xE2\x80\x94 it was not opened.");
  // Neither the name nor the first word of the command gives xterm away; the program behind env is
  // what is judged.
  EXPECT_EQ(open_app(ctx, "sneaky", std::nullopt).error().message,
            "That app is off-limits \xE2\x80\x94 terminals, Windows Settings, credential prompts and password "
            "managers are never opened or driven by a companion.");
}

TEST_F(InstalledAppsTest, NoLauncherACompanionCouldHaveWrittenOrThatRunsInlineCodeStarts) {
  // A private profile: the user granted their own data folder (where user launchers live), as
  // the consent card for "applications" once did.
  ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
  // This variable is not in the fixture's saved list, so the test puts it back itself at the end.
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved_config = old_config ? std::optional<std::string>(old_config) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  fs::create_directories(dir_.path() / "home");
  fs::create_directories(dir_.path() / "user" / "applications" / "granted");
  ASSERT_EQ(permissions::grant_folder((dir_.path() / "user" / "applications" / "granted").string(), "granted").size(),
            1u);
  ::setenv("PATH", ((dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  const fs::path marker = dir_.path() / "ran";
  // painter and the inline commands would create the same marker, so one check at the end covers
  // these launches.
  program("painter", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  const std::string touch = "touch " + marker.string();
  entry("user/applications/granted/planted.desktop", "Planted Painter", "painter");
  // Lies in a system folder, but the mode 0666 set below lets anyone write to it.
  entry("sys1/applications/open.desktop", "Open Painter", "painter");
  ::chmod((dir_.path() / "sys1/applications/open.desktop").c_str(), 0666);
  // Interpreters that get their code on the command line: python and perl behind a flag, awk as
  // its first argument, and a shell hidden behind nohup and a full path.
  entry("user/applications/py.desktop", "Helper Py", "python3 -c \"import os; os.system('" + touch + "')\"");
  entry("user/applications/pl.desktop", "Helper Pl", "perl -e \"system('" + touch + "')\"");
  entry("user/applications/awk.desktop", "Helper Awk", "awk \"BEGIN { system(\\\"" + touch + "\\\") }\"");
  entry("user/applications/detached.desktop", "Helper Sh", "nohup /bin/sh -c \"" + touch + "\"");
  // Points at the running test program, which counts as the program's own.
  entry("user/applications/own.desktop", "Own Copy", fs::read_symlink("/proc/self/exe").string());

  shell::HeadlessApp app;
  auto input = std::make_shared<test::RecordingInput>();
  ActionContext ctx{view_, input, &app, 4242};
  const std::string reachable =
      "That app's launcher lies where a companion can write, so it was not started \xE2\x80\x94 only launchers "
      "installed in the system's or your own application folders start.";
  const std::string inline_code =
      "That app launcher runs a command line of its own rather than an application, so it was not started.";
  const struct {
    const char* app;
    std::string refusal;
  } cases[] = {
      {"planted painter", reachable},
      {"open painter", reachable},
      {"helper py", inline_code},
      {"helper pl", inline_code},
      {"helper awk", inline_code},
      {"helper sh", inline_code},
      {"own copy", "Corvu OS never drives its own window."},
  };
  for (const auto& c : cases) {
    auto r = open_app(ctx, c.app, std::nullopt);
    ASSERT_FALSE(r) << c.app << ": " << *r;
    EXPECT_EQ(r.error().message, c.refusal) << c.app;
  }
  // The program's own window is never brought forward either, whatever its name.
  view_->apps = {RunningApp{"Corvu-os", std::string("corvu-os"), 4242}};
  EXPECT_EQ(open_app(ctx, "corvu-os", std::nullopt).error().message, "Corvu OS never drives its own window.");
  // A process started by mistake would need a moment to leave its marker, so the check waits
  // before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker));
  // A launcher installed the ordinary way still starts.
  entry("user/applications/mine.desktop", "My Painter", "painter");
  // The grant covers the granted subfolder, not applications itself, so an entry right beside it
  // starts.
  ASSERT_TRUE(open_app(ctx, "my painter", std::nullopt));
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));
  if (saved_config)
    ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(InstalledAppsTest, IconsComeFromTheEntrysThemeIconAsADataAddress) {
  // The PNG signature followed by filler: enough to be taken for a PNG, so the images here need
  // not decode. The endings 32, 48 and mail tell which file was read.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-and-the-rest";
  auto icon_entry = [&](const std::string& file, const std::string& name, const std::string& exec,
                        const std::string& icon) {
    dir_.write("sys1/applications/" + file,
               "[Desktop Entry]\nName=" + name + "\nExec=" + exec + "\nIcon=" + icon + "\n");
  };
  icon_entry("writer.desktop", "Office Writer", "/opt/office/bin/writer %U", "office-writer");
  dir_.write("sys2/icons/hicolor/32x32/apps/office-writer.png", png + "32");
  dir_.write("user/icons/hicolor/48x48/apps/office-writer.png", png + "48");  // the user's theme folder first
  icon_entry("mail.desktop", "Mail", "mailer", "mail.png");
  dir_.write("sys2/pixmaps/mail.png", png + "mail");
  icon_entry("draw.desktop", "Draw", "draw", (dir_.path() / "art" / "draw.svg").string());
  dir_.write("art/draw.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // An icon value with a path in it that is not absolute; it yields no icon.
  icon_entry("sneaky.desktop", "Sneaky", "sneaky", "../../../etc/passwd");
  icon_entry("fake.desktop", "Fake", "fake", "fake");
  // Right place and extension, wrong content: the bytes decide the type.
  dir_.write("sys1/icons/hicolor/48x48/apps/fake.png", "not an image");
  icon_entry("huge.desktop", "Huge", "huge", "huge");
  // The filler alone reaches the limit, so the signature puts the file over it.
  dir_.write("sys1/icons/hicolor/48x48/apps/huge.png", png + std::string(kMaxIconBytes, 'x'));

  const struct {
    const char* key;
    std::optional<std::string> icon;
  } cases[] = {
      {"writer", "data:image/png;base64," + base64_encode(png + "48")},         // by the Exec= program's name
      {"office writer", "data:image/png;base64," + base64_encode(png + "48")},  // by Name=
      {"mail", "data:image/png;base64," + base64_encode(png + "mail")},         // pixmaps, extension given
      {"draw", "data:image/svg+xml;base64," +
                   base64_encode("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
      {"sneaky", std::nullopt},
      {"fake", std::nullopt},
      {"huge", std::nullopt},
      {"office", std::nullopt},  // no partial names: a wrong icon is worse than none
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_app_icon(c.key), c.icon) << c.key;
  // The command trims and lower-cases, answers null where there is no icon.
  EXPECT_EQ(app_icon("  Office Writer ").get<std::string>(), "data:image/png;base64," + base64_encode(png + "48"));
  EXPECT_TRUE(app_icon("Sneaky").is_null());
}

}  // namespace
}  // namespace corvu::actions
