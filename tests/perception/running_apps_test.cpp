// Running applications, their identity and look-up, and the window list over the fixture desktop.
#include <gtest/gtest.h>

#include "perception/running_apps.h"
#include "perception/windows.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/windowing/fixture/fixture_screen.h"
#include "platform/windowing/identity.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace corvu::perception {
namespace {

// A copy of this test binary started with CORVU_TEST_LINGER only waits to be looked at.
const bool g_linger = [] {
  if (std::getenv("CORVU_TEST_LINGER")) {
    ::sleep(30);
    ::_exit(0);
  }
  return false;
}();

using accessibility::FixtureAccessibility;
using windowing::FixtureScreen;
using windowing::FixtureWindow;

FixtureWindow window(std::uint64_t id, std::uint32_t pid, std::string title,
                     windowing::PixelRect rect = {0, 0, 100, 100}) {
  FixtureWindow w;
  w.facts.id = id;
  w.facts.pid = pid;
  w.facts.title = std::move(title);
  w.facts.frame = rect;
  return w;
}

class RunningApps : public ::testing::Test {
 protected:
  void SetUp() override { screen_ = std::make_shared<FixtureScreen>(); }
  // The application list reads no accessibility tree.
  Desktop desktop() const { return {screen_, std::make_shared<FixtureAccessibility>()}; }
  std::shared_ptr<FixtureScreen> screen_;
};

TEST(AppIdentity, ComesFromTheExecutableName) {
  struct Case {
    std::string path;
    std::optional<std::string> id, name;
  } cases[] = {{"/usr/bin/gedit", "gedit", "Gedit"},    {"C:\\Program Files\\APP.EXE", "app", "App"},
               {"/opt/App.Exe", "app.exe", "App.exe"},  {"/usr/bin/msedge", "msedge", "Microsoft Edge"},
               {"/x/.exe", std::nullopt, std::nullopt}, {"/x/", std::nullopt, std::nullopt},
               // An interpreted program is named by its script, without the script's extension.
               {"/opt/ledger/Ledger-Pad.py", "ledger-pad", "Ledger-pad"}, {"/srv/tool.jar", "tool", "Tool"}};
  for (const auto& c : cases) {
    auto id = identity_from_image_path(c.path);
    EXPECT_EQ(id.has_value(), c.id.has_value()) << c.path;
    if (id && c.id) {
      EXPECT_EQ(id->bundle_id, *c.id);
      EXPECT_EQ(id->name, *c.name);
    }
  }
}

TEST_F(RunningApps, OnePerProcessSortedByNameIgnoringCase) {
  screen_->set_process(10, "/usr/bin/zed");
  screen_->set_process(11, "/usr/bin/alpha");
  screen_->set_process(12, std::nullopt);
  screen_->set_process(13, std::nullopt);
  screen_->set_process(14, "/usr/bin/Beta");
  screen_->set_process(15, "/usr/bin/beta");
  screen_->set_windows({window(1, 10, "Zed front"), window(2, 11, "Alpha"), window(3, 10, "Zed back"),
                        window(4, 12, "bravo title"), window(5, 13, ""), window(6, 15, "b2"), window(7, 14, "b1"),
                        window(8, 0, "no owner")});
  auto apps = list_running_apps(desktop());
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Beta", "bravo title", "process 13", "Zed"}));
  EXPECT_EQ(apps[1].pid, 15);  // equal names keep their front-to-back order
  EXPECT_FALSE(apps[3].bundle_id);
  EXPECT_EQ(to_json(apps[3]).dump(), R"({"name":"bravo title","bundle_id":null,"pid":12})");
}

TEST_F(RunningApps, FindTriesIdentityThenNameThenPrefixThenSubstring) {
  screen_->set_process(1, "/usr/bin/chromebook-helper");
  screen_->set_process(2, "/usr/bin/chrome");
  screen_->set_process(3, "/usr/bin/msedge");
  screen_->set_windows({window(1, 1, "a"), window(2, 2, "b"), window(3, 3, "c")});
  EXPECT_EQ(find_running_app(desktop(), "chrome")->pid, 2);
  EXPECT_EQ(find_running_app(desktop(), "  EDGE ")->pid, 3);
  EXPECT_EQ(find_running_app(desktop(), "chromeb")->pid, 1);
  EXPECT_FALSE(find_running_app(desktop(), "   "));
  EXPECT_FALSE(find_running_app(desktop(), "firefox"));
}

TEST(OwnApp, IsKnownByIdentityOrName) {
  EXPECT_TRUE(is_own_app(std::string("COM.CORVUOS.APP"), "x"));
  EXPECT_TRUE(is_own_app(std::nullopt, "  corvu os "));
  EXPECT_FALSE(is_own_app(std::string("corvu-os"), "Corvu-os"));
  EXPECT_EQ(own_app_pids({}, 7), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(own_app_pids({RunningApp{"Corvu OS", std::nullopt, 9}, RunningApp{"Gedit", std::string("gedit"), 8},
                          RunningApp{"Corvu OS", std::nullopt, 7}},
                         7),
            (std::vector<std::int64_t>{7, 9}));
}

TEST_F(RunningApps, WindowListDropsToolsOtherDesktopsAndHiddenWindows) {
  auto tool = window(2, 20, "palette");
  tool.facts.tool = true;
  auto elsewhere = window(3, 20, "other desktop");
  elsewhere.facts.other_desktop = true;
  auto hidden = window(4, 20, "withdrawn");
  hidden.facts.viewable = false;
  auto untitled = window(5, 21, "");
  auto minimised = window(7, 22, "minimised");
  minimised.facts.viewable = false;
  minimised.facts.minimized = true;
  screen_->set_windows(
      {window(1, 20, "main"), tool, elsewhere, hidden, untitled, window(6, 0, "ownerless"), minimised});
  screen_->set_active(5);
  auto list = list_windows(desktop());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].hwnd, 1u);
  EXPECT_TRUE(list[1].foreground);
  // A minimised window is still its application's window, with no place on screen.
  EXPECT_EQ(list[2].hwnd, 7u);
  EXPECT_TRUE(list[2].minimized);
  EXPECT_FALSE(list[2].bounds);
  EXPECT_EQ(list_windows_including_unowned(desktop()).size(), 4u);
  ASSERT_TRUE(find_running_app(desktop(), "minimised"));
}

TEST_F(RunningApps, AProgramWithoutANameOfItsOwnIsNamedThroughItsWindowClass) {
  screen_->set_process(40, "/opt/pad/pad-main.py");
  screen_->set_process(41, "/usr/bin/gedit");
  auto pad = window(1, 40, "Pad");
  pad.facts.wm_instance = "pad-tool";
  pad.facts.wm_class = "Pad-tool";
  auto gedit = window(2, 41, "Gedit");
  gedit.facts.application_id = "org.gnome.gedit";
  screen_->set_windows({pad, gedit});
  std::vector<std::vector<std::string>> asked;
  set_app_class_name_source([&](const std::vector<std::string>& classes) -> std::optional<std::string> {
    asked.push_back(classes);
    if (classes.front() == "pad-tool") return "Pad Tool";
    return std::nullopt;
  });
  auto apps = list_running_apps(desktop());
  set_app_class_name_source(nullptr);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].name, "Pad Tool");
  EXPECT_EQ(apps[1].bundle_id, "pad-main");
  EXPECT_EQ(apps[0].name, "Gedit");
  // The application id comes first, then the two parts of WM_CLASS.
  EXPECT_EQ(asked[0], (std::vector<std::string>{"pad-tool", "Pad-tool"}));
  EXPECT_EQ(asked[1], (std::vector<std::string>{"org.gnome.gedit"}));
}

// LibreOffice is one process whose windows carry different classes: its tip-of-the-day dialog
// ("soffice") in front must not rename the process its document window ("libreoffice-writer")
// names, in the list and wherever the process is named.
TEST_F(RunningApps, OneProcessHasOneNameWhicheverOfItsWindowsIsInFront) {
  screen_->set_process(40, "/usr/lib/libreoffice/program/soffice.bin");
  auto writer = window(5, 40, "Untitled 1 - LibreOffice Writer");
  writer.facts.wm_instance = "libreoffice-writer";
  writer.facts.wm_class = "libreoffice-writer";
  auto tip = window(9, 40, "Tip of the Day");
  tip.facts.wm_instance = "soffice";
  tip.facts.wm_class = "Soffice";
  set_app_class_name_source([](const std::vector<std::string>& classes) -> std::optional<std::string> {
    if (classes.front() == "libreoffice-writer") return "LibreOffice Writer";
    return std::nullopt;
  });
  for (const auto& front_first : {std::vector<FixtureWindow>{tip, writer}, std::vector<FixtureWindow>{writer, tip}}) {
    screen_->set_windows(front_first);
    auto apps = list_running_apps(desktop());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "LibreOffice Writer");
    EXPECT_EQ(app_display_name(desktop(), 40)->name, "LibreOffice Writer");
  }
  set_app_class_name_source(nullptr);
}

TEST_F(RunningApps, TheDesktopIsAForegroundWindowAndOnlyALockLeavesNone) {
  auto background = window(2, 30, "Desktop");
  background.facts.tool = background.facts.desktop = true;
  screen_->set_windows({window(1, 20, "main"), background, window(3, 0, "no pid")});
  using Kind = Foreground::Kind;
  struct Case {
    std::optional<std::uint64_t> active;
    bool locked;
    Kind kind;
    std::int64_t pid;
  } cases[] = {
      {1, false, Kind::app, 20},     {2, false, Kind::desktop, 0}, {3, false, Kind::desktop, 0},
      {99, false, Kind::desktop, 0},  // an unmanaged window that names no process
      {std::nullopt, false, Kind::none, 0}, {1, true, Kind::none, 0},
  };
  for (const auto& c : cases) {
    screen_->set_active(c.active);
    screen_->set_screen_locked(c.locked);
    const auto fg = current_foreground(desktop());
    EXPECT_EQ(fg.kind, c.kind) << c.active.value_or(0) << " " << c.locked;
    EXPECT_EQ(fg.pid, c.pid) << c.active.value_or(0);
  }
}

TEST_F(RunningApps, DisplayMapPlacesEachAppOnItsBestDisplay) {
  screen_->set_monitors(
      {windowing::Monitor{{0, 0, 1000, 1000}, true, 1}, windowing::Monitor{{1000, 0, 1000, 1000}, false, 2}});
  screen_->set_process(20, "/usr/bin/gedit");
  screen_->set_process(21, "/usr/bin/mousepad");
  screen_->set_process(1, "/opt/corvu/corvu-os");
  screen_->set_windows({window(1, 20, "split", {500, 0, 1000, 100}),  // equal halves: the first display
                        window(2, 21, "edge", {1000, 0, 100, 100}),   // on display 2 only
                        window(3, 21, "touch", {-100, 0, 100, 100}),  // only touches display 1
                        window(4, 20, "again", {100, 100, 10, 10}),   // the same app once per display
                        window(5, 1, "own", {0, 0, 500, 500})});
  auto map = build_display_map(desktop(), 1);
  ASSERT_EQ(map.size(), 2u);
  ASSERT_EQ(map[0].apps.size(), 1u);
  EXPECT_EQ(map[0].apps[0].name, "Gedit");
  ASSERT_EQ(map[1].apps.size(), 1u);
  EXPECT_EQ(map[1].apps[0].name, "Mousepad");
  auto records = current_window_records(desktop());
  EXPECT_EQ(display_of_pid(records, 21, {Bounds{0, 0, 1000, 1000}, Bounds{1000, 0, 1000, 1000}}), 1u);
  EXPECT_FALSE(display_of_pid(records, 21, {}));
  screen_->set_active(2);
  EXPECT_EQ(front_app_name(desktop(), 20)->name, "Mousepad");
}

// The program a real process runs, as /proc tells it: a replaced executable keeps its name, an
// interpreter is known by its script, and a copy of this very program is this program.
TEST(RunningProgram, ReplacedInterpretedAndOwnProcessesAreKnownByTheirFile) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path sleeper = dir.path() / "recorder";
  fs::copy_file("/bin/sleep", sleeper);
  dir.write("Ledger-Pad.py", "import time\ntime.sleep(30)\n");
  const fs::path own_copy = dir.path() / "corvu-copy";
  fs::copy_file("/proc/self/exe", own_copy);
  fs::permissions(own_copy, fs::perms::owner_all);
  auto start = [&](std::vector<std::string> argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      char linger[] = "CORVU_TEST_LINGER=1";
      char* env[] = {linger, nullptr};
      ::execve(args[0], args.data(), env);
      ::_exit(127);
    }
    return pid;
  };
  const pid_t replaced = start({sleeper.string(), "30"});
  const pid_t script = start({"/usr/bin/python3", "-u", "-W", "ignore", "Ledger-Pad.py"});
  const pid_t inline_code = start({"/usr/bin/python3", "-c", "import time; time.sleep(30)"});
  const pid_t copy = start({own_copy.string()});
  // Wait for each to run its program (the fork shows the test binary until exec); a loaded
  // machine can take seconds to get there. The new image's link shows a moment before its
  // command line does, so both are waited for.
  auto wait_exec = [](pid_t pid, const std::string& want) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      auto exe = fs::read_symlink(proc + "/exe", ec);
      std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
      if (!ec && exe.string().starts_with(want) && cmdline.peek() != std::ifstream::traits_type::eof()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  wait_exec(replaced, sleeper.string());
  wait_exec(script, "/usr/bin/python3");
  wait_exec(inline_code, "/usr/bin/python3");
  wait_exec(copy, own_copy.string());
  // An update replaces the file while the program runs.
  fs::remove(sleeper);
  fs::copy_file("/bin/true", sleeper);

  EXPECT_EQ(windowing::running_program_path(replaced), sleeper.string());
  EXPECT_EQ(windowing::running_program_path(script), (dir.path() / "Ledger-Pad.py").string());
  auto interpreter = windowing::running_program_path(inline_code);
  ASSERT_TRUE(interpreter);
  EXPECT_TRUE(windowing::is_interpreter(*interpreter)) << *interpreter;
  EXPECT_TRUE(windowing::runs_own_program(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(windowing::runs_own_program(static_cast<std::uint32_t>(replaced)));
  // Another installation of the same build is this program, whatever its file is called.
  EXPECT_TRUE(windowing::runs_own_program(static_cast<std::uint32_t>(copy)));
  // A process of the program that runs another file (the command host beside the window) is
  // given the program's executable: a process of a copy of it is the program's too.
  const fs::path other = dir.path() / "other-program", registered = dir.path() / "registered-program";
  fs::copy_file("/bin/sleep", other);
  fs::copy_file("/bin/sleep", registered);
  const pid_t beside = start({other.string(), "30"});
  wait_exec(beside, other.string());
  EXPECT_FALSE(windowing::runs_own_program(static_cast<std::uint32_t>(beside)));
  windowing::add_own_program_image(registered.string());
  EXPECT_TRUE(windowing::runs_own_program(static_cast<std::uint32_t>(beside)));
  EXPECT_FALSE(windowing::runs_own_program(static_cast<std::uint32_t>(inline_code)));
  for (pid_t p : {replaced, script, inline_code, copy, beside}) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
}

}  // namespace
}  // namespace corvu::perception
