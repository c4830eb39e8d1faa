// The KDE Plasma road as a user meets it: a private headless KWin (its virtual output drawn with
// OpenGL in software, which its screenshot service needs), a D-Bus session with the accessibility
// bus, GTK 3, GTK 4 and Qt applications as native Wayland clients, and one command host for the
// whole group, so its input device lives as long as it does on a user's desktop. KWin allows
// capture and input to the programs named by desktop entries made from the program's own entry;
// a second group starts KWin without them, where every command says how to allow the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/host_client.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/png_check.h"
#include "platform/desktop_app_cases.h"
#include "platform/form_app_cases.h"
#include "platform/screen/wayland/kde_screen.h"
#include "platform/screen/wayland/kwin_session.h"
#include "platform/wayland_compositor.h"
#include "platform/wayland_group.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screen::wayland::KWinAccess;
using screen::wayland::KWinSession;

constexpr std::uint8_t kSolid[] = {0x33, 0x66, 0xcc};

// The program's desktop entry, naming `program` as the one it starts.
std::string entry_for(const std::string& program) {
  std::ifstream in(CORVU_DESKTOP_ENTRY);
  std::stringstream text;
  text << in.rdbuf();
  std::string entry = text.str();
  const std::string exec = "\nExec=corvu-os\n";
  const auto at = entry.find(exec);
  if (at != std::string::npos) entry.replace(at, exec.size(), "\nExec=" + program + "\n");
  return entry;
}

struct Group {
  fs::path root;  // HOME, the runtime folder, the data and cache folders
  fs::path runtime;
  std::unique_ptr<AccessibilityBus> bus;
  Spawned kwin;
  std::unique_ptr<HostClient> host;
  std::vector<std::unique_ptr<Spawned>> apps;
  Spawned* form = nullptr;
  Spawned* solid = nullptr;
  std::string socket;
  std::string error;

  ~Group() {
    host.reset();
    apps.clear();
    kwin.stop();
    bus.reset();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // `allowed`: the command host and this test are named by desktop entries made from the
  // program's, so KWin grants them its screenshots and its input device.
  explicit Group(bool allowed = true) {
#if defined(__SANITIZE_ADDRESS__)
    // KWin answers a client its entry allows only after looking the client's executable up,
    // which for the sanitizer build (some 220 MB) takes seconds a connection, past the bounds
    // the input device keeps for a compositor that stopped answering. The default build runs
    // the group; the refusals without the entries run here too.
    if (allowed) {
      error = "KWin looks the sanitizer build's executable up for seconds before it answers it";
      return;
    }
#endif
    for (const char* tool : {"/usr/bin/kwin_wayland", "/usr/bin/python3"})
      if (::access(tool, F_OK) != 0) {
        error = std::string(tool) + " is not installed";
        return;
      }
    std::string tmpl = (fs::temp_directory_path() / "corvu-kde-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error = "no private folder";
      return;
    }
    root = tmpl;
    runtime = root / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "data/applications");
    // New windows in the middle of the screen, the solid one at a place of its own by a window
    // rule, clear of the form's.
    fs::create_directories(root / "config");
    std::ofstream(root / "config/kwinrc") << "[Windows]\nPlacement=Centered\n";
    std::ofstream(root / "config/kwinrulesrc")
        << "[General]\ncount=1\nrules=1\n\n[1]\nDescription=solid\ntitle=Solid\ntitlematch=1\nposition=880,410\n"
           "positionrule=3\nsize=400,300\nsizerule=3\n";
    if (allowed) {
      std::ofstream(root / "data/applications/corvu-host.desktop") << entry_for(CORVU_HOST_BINARY);
      std::ofstream(root / "data/applications/corvu-kde-tests.desktop")
          << entry_for(fs::read_symlink("/proc/self/exe"));
    }
    // Everything from here on lives in the private folder.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    bus = std::make_unique<AccessibilityBus>();
    if (!bus->ready()) {
      error = bus->error();
      return;
    }
    // KWin reads the entries from the desktop's service cache: made now, with them in it.
    if (::access("/usr/bin/kbuildsycoca5", X_OK) == 0)
      (void)std::system("/usr/bin/kbuildsycoca5 --noincremental >/dev/null 2>&1");
    // A copy without the capability the package gives the binary: a process whose bounding set
    // lacks it (a container's) may not run the original.
    const fs::path kwin_binary = root / "kwin_wayland";
    std::error_code ec;
    fs::copy_file("/usr/bin/kwin_wayland", kwin_binary, ec);
    if (ec) {
      error = "kwin_wayland could not be copied: " + ec.message();
      return;
    }
    const char* n = std::getenv("CORVU_TEST_WAYLAND_SOCKET");
    socket = std::string("corvu-kde-") + (n && *n ? n : "0");
    // Its messages in the private folder, for a case that fails.
    kwin = start_with({"/bin/sh", "-c",
                       "exec '" + kwin_binary.string() +
                           "' --virtual --no-lockscreen --no-global-shortcuts --no-kactivities --width 1280 "
                           "--height 720 --socket " +
                           socket + " 2>'" + (root / "kwin.log").string() + "'"},
                      {{"KWIN_COMPOSE", "O2"}});
    bool up = false;
    for (int i = 0; i < 300 && !up && kwin.running(); ++i) {
      up = fs::exists(runtime / socket) && KWinSession::probe() != KWinAccess::absent;
      if (!up) std::this_thread::sleep_for(100ms);
    }
    if (!up) {
      error = kwin.running() ? "KWin's scripting did not answer" : "KWin ended at start";
      return;
    }
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    // The form runs as its own program, "Ledger-Pad.py", so it is told apart from the solid window.
    const fs::path ledger = root / "Ledger-Pad.py";
    fs::copy_file(std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py", ledger);
    form = launch_fixture(apps, ledger, {"form", "--title", "Ledger"});
    solid = launch_fixture(apps, std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py",
                           {"solid", "#3366cc", "--title", "Solid"});
    if (!form || !solid) {
      error = "the GTK fixture did not start on KDE Plasma";
      return;
    }
    HostOptions o;
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", (runtime / socket).string()}};
    o.default_timeout = 30s;
    host = HostClient::start(o, &error);
    if (!host) return;
    for (int i = 0; i < 100 && !(window_of(solid->pid()) && window_of(form->pid())); ++i)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);  // drawn
  }

  static std::optional<screen::WindowFacts> window_of(std::uint32_t pid) {
    auto state = KWinSession::shared()->state();
    if (!state) return std::nullopt;
    for (const auto& w : state->windows)
      if (w.pid == pid && w.frame) return w;
    return std::nullopt;
  }
};

Group* g = nullptr;

class KdeRoad : public GroupTest<Group, g> {};

std::optional<DecodedPng> png_of(const std::string& base64) { return decode_png(base64_decode(base64)); }

TEST_F(KdeRoad, ApplicationsAreNativeWaylandClientsWithTheirOwnersAndPlaces) {
  auto apps = call("local_list_apps");
  ASSERT_TRUE(apps.ok) << apps.error();
  int found = 0;
  for (const auto& a : apps.value)
    if (a["pid"] == g->form->pid() || a["pid"] == g->solid->pid()) ++found;
  EXPECT_EQ(found, 2) << apps.value.dump();
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->title, "Solid");
  EXPECT_TRUE(solid->wayland_client);
  EXPECT_GT(solid->frame->width, 100);
  ASSERT_TRUE(solid->surface);
  // The script's reports are KWin's own: a focus KWin gave, an id this run numbered.
  auto state = KWinSession::shared()->state();
  ASSERT_TRUE(state);
  EXPECT_NE(state->focus, 0u);
}

TEST_F(KdeRoad, CaptureIsTheCompositorsOwnPixels) {
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  const auto r = *solid->surface;
  auto shot = call("local_capture_screen");
  ASSERT_TRUE(shot.ok) << shot.error();
  EXPECT_EQ(shot.value["width"], 1280);
  EXPECT_EQ(shot.value["height"], 720);
  auto ours = png_of(shot.value["png_base64"].get<std::string>());
  ASSERT_TRUE(ours);
  if (const char* keep = std::getenv("CORVU_TEST_KEEP_CAPTURE")) {
    const auto bytes = base64_decode(shot.value["png_base64"].get<std::string>());
    std::ofstream(keep, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Every pixel of the client's surface, to its edges.
  EXPECT_EQ(wrong_pixels(
                *ours, r,
                [](const std::uint8_t* p) {
                  return p[0] == kSolid[0] && p[1] == kSolid[1] && p[2] == kSolid[2] && p[3] == 0xFF;
                },
                0),
            0)
      << "window at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  // Just outside the window is not its colour.
  const std::uint8_t* left = &ours->rgba[(std::size_t(r.y + r.height / 2) * ours->width + r.x - 2) * 4];
  EXPECT_FALSE(left[0] == kSolid[0] && left[1] == kSolid[1] && left[2] == kSolid[2]);
}

TEST_F(KdeRoad, TheProgramsOwnWindowIsMasked) {
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  the_programs_own_window_is_masked(screen::wayland::make_kde_screen(), g->solid->pid(), *solid->frame);
}

TEST_F(KdeRoad, AClickFoundBySnapshotBoundsPressesTheButton) {
  granted();
  click_found_by_snapshot_bounds_presses_the_button(call, report_when);
}

TEST_F(KdeRoad, UnicodeTextAndAChordReachTheFormAndThePasswordFieldIsRefused) {
  granted();
  focus_user();
  unicode_and_a_chord_reach_the_form_and_the_password_is_refused(call, report_when);
}

// The user's clipboard survives a paste of text the layout has no keys for.
TEST_F(KdeRoad, TheUsersClipboardIsGivenBackAfterAPaste) {
  granted();
  focus_user();
  the_users_clipboard_is_given_back_after_a_paste(call, report_when);
}

// GNOME Calculator (GTK 4) and FeatherPad (Qt 5), Debian's own, as native Wayland clients; the
// euro sign, which the layout has no key for, reaches FeatherPad through the clipboard.
TEST_F(KdeRoad, Gtk4AndQtApplicationsAreNativeClientsReadAndDriven) {
  gtk4_and_qt_applications_are_native_clients_read_and_driven(call, Group::window_of, g->apps,
                                                              "qt on wayland \xE2\x82\xAC");
}

// Last: the terminal stays on screen from here on. foot, which the other groups use, never shows
// its window on this headless KWin; weston-terminal does.
TEST_F(KdeRoad, ATerminalIsNeverDrivenNorPhotographed) {
  a_terminal_is_never_driven_nor_photographed(call, Group::window_of, g->apps, g->root, "weston-terminal");
}

// KDE Plasma without the program's desktop entry: KWin announces no input device to it and
// refuses it screenshots, and every screen and driving command says how to allow the program;
// nothing is captured or typed and no password prompt is reported.
class KdeNotAllowed : public GroupTest<Group, g, false> {};

TEST_F(KdeNotAllowed, EveryCommandSaysToAllowTheProgram) {
  every_command_answers_the_sentence(
      *g->host, *g->form, {"not allowed to see or drive this KDE Plasma desktop", "allow the program on KDE"});
}

}  // namespace
}  // namespace corvu::testing
