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
#include "platform/wayland_compositor.h"
#include "platform/wayland_group.h"
#include "platform/windowing/wayland/kde_screen.h"
#include "platform/windowing/wayland/kwin_session.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using windowing::wayland::KWinAccess;
using windowing::wayland::KWinSession;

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
  bool skip = false;  // the group cannot run here: its cases skip (otherwise an error fails them)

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
      skip = true;
      return;
    }
#endif
    for (const char* tool : {"/usr/bin/kwin_wayland", "/usr/bin/python3"})
      if (::access(tool, F_OK) != 0) {
        error = std::string(tool) + " is not installed";
        skip = true;
        return;
      }
    root = make_private_root("corvu-kde", error);
    if (root.empty()) return;
    runtime = root / "run";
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
    live_in(root);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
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
    be_clients_of(socket);
    if (!launch_form_and_solid(apps, root, form, solid)) {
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

  static std::optional<windowing::WindowFacts> window_of(std::uint32_t pid) {
    auto state = KWinSession::shared()->state();
    if (!state) return std::nullopt;
    return framed_window_of(state->windows, pid);
  }

  // What KWin's script also reports: a native client with a surface of its own, a focus KWin
  // gave, an id this run numbered.
  static void solid_checks(const windowing::WindowFacts& solid) {
    EXPECT_TRUE(solid.wayland_client);
    ASSERT_TRUE(solid.surface);
    auto state = KWinSession::shared()->state();
    ASSERT_TRUE(state);
    EXPECT_NE(state->focus, 0u);
  }
  // Every pixel of the client's surface, to its edges.
  static windowing::PixelRect captured(const windowing::WindowFacts& solid) { return *solid.surface; }
  static constexpr int kCaptureInset = 0;
  static std::shared_ptr<windowing::Screen> road_screen() { return windowing::wayland::make_kde_screen(); }
  // The euro sign, which the layout has no key for, reaches FeatherPad through the clipboard.
  static constexpr const char* kFeatherPadText = "qt on wayland \xE2\x82\xAC";
  // foot, which the other groups use, never shows its window on this headless KWin;
  // weston-terminal does.
  static constexpr const char* kTerminal = "weston-terminal";
};

Group* g = nullptr;

class KdeRoad : public GroupTest<Group, g> {};

CORVU_WINDOW_LIST_ROAD_CASES(KdeRoad)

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
