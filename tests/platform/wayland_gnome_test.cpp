// The GNOME road as a user meets it: a private headless GNOME Shell (with a private system bus,
// PipeWire and WirePlumber, and the program's helper extension turned on), a D-Bus session with
// the accessibility bus, GTK 3 applications as native Wayland clients, and one command host for
// the whole group, so its remote-desktop session lives as long as it does on a user's desktop.
// The form records what it receives; a solid window gives known pixels at the place the shell
// reports for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/host_client.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/png_check.h"
#include "perception/windows.h"
#include "platform/desktop_app_cases.h"
#include "platform/form_app_cases.h"
#include "platform/wayland_compositor.h"
#include "platform/wayland_group.h"
#include "platform/windowing/wayland/gnome_screen.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "support/snapshot.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using windowing::wayland::MutterSession;

struct Group {
  fs::path root;  // HOME, the runtime folder and the buses' files
  fs::path runtime;
  Spawned system_bus, pipewire, wireplumber, shell;
  std::unique_ptr<AccessibilityBus> bus;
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
    shell.stop();
    wireplumber.stop();
    pipewire.stop();
    bus.reset();
    system_bus.stop();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // `helper`: the program's extension is turned on in the shell's settings.
  explicit Group(bool helper = true) {
    for (const char* tool : {"/usr/bin/gnome-shell", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/python3"})
      if (::access(tool, X_OK) != 0) {
        error = std::string(tool) + " is not installed";
        skip = true;
        return;
      }
    root = make_private_root("corvu-gnome", error);
    if (root.empty()) return;
    runtime = root / "run";
    fs::create_directories(root / "config/glib-2.0/settings");
    // The shell's settings in a file of its own, with the helper extension on.
    std::ofstream(root / "config/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\nenabled-extensions=['" << (helper ? windowing::wayland::kHelperUuid : "") << "']\n";
    const fs::path extensions = root / "data/gnome-shell/extensions";
    fs::create_directories(extensions);
    fs::copy(fs::path(CORVU_GNOME_EXTENSION_DIR), extensions / windowing::wayland::kHelperUuid,
             fs::copy_options::recursive);
    // Everything from here on, the bus's services included, lives in the private folder and
    // keeps its settings in memory.
    live_in(root);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);

    // A system bus of our own: the shell will not start without one.
    std::ofstream(root / "system-bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (root / "system-bus").string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow "
           "own=\"*\"/>"
           "<allow user=\"*\"/></policy></busconfig>\n";
    system_bus =
        start_with({"/usr/bin/dbus-daemon", "--config-file=" + (root / "system-bus.conf").string(), "--nofork"}, {});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "system-bus").string()).c_str(), 1);
    bus = std::make_unique<AccessibilityBus>();
    if (!bus->ready()) {
      error = bus->error();
      return;
    }
    pipewire = start_with({"/usr/bin/pipewire"}, {});
    for (int i = 0; i < 100 && !fs::exists(runtime / "pipewire-0"); ++i) std::this_thread::sleep_for(50ms);
    wireplumber = start_with({"/usr/bin/wireplumber"}, {});
    const char* n = std::getenv("CORVU_TEST_WAYLAND_SOCKET");
    socket = std::string("corvu-wl-gnome-") + (n && *n ? n : "0");
    // Its messages in the private folder, for a case that fails.
    shell = start_with({"/bin/sh", "-c",
                        "exec /usr/bin/gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x720 "
                        "--wayland-display " +
                            socket + " 2>'" + (root / "shell.log").string() + "'"},
                       {{"GSETTINGS_BACKEND", "keyfile"}});
    // Up: the helper answers, or without it the shell's own object does.
    const std::string shell_up =
        "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Get "
        "org.gnome.Shell OverviewActive >/dev/null 2>&1";
    bool up = false;
    for (int i = 0; i < 300 && !up && shell.running(); ++i) {
      up = fs::exists(runtime / socket) &&
           (helper ? MutterSession::helper_answers() : std::system(shell_up.c_str()) == 0);
      if (!up) std::this_thread::sleep_for(100ms);
    }
    if (!up) {
      error = shell.running() ? "GNOME Shell's helper extension did not answer" : "GNOME Shell ended at start";
      return;
    }
    be_clients_of(socket);
    if (!launch_form_and_solid(apps, root, form, solid)) {
      error = "the GTK fixture did not start on GNOME";
      return;
    }
    HostOptions o;
    o.env = {{"DISPLAY", ""},
             {"WAYLAND_DISPLAY", (runtime / socket).string()},
             {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
             {"GSETTINGS_BACKEND", "memory"}};
    o.default_timeout = 30s;
    host = HostClient::start(o, &error);
    if (!host) return;
    if (helper)
      wait_for_windows();
    else
      std::this_thread::sleep_for(1500ms);  // the windows are shown
  }

  void wait_for_windows() {
    for (int i = 0; i < 100; ++i) {
      if (window_of(solid->pid()) && window_of(form->pid())) {
        // GNOME Shell opens on its overview; a user's desktop is mostly seen without it.
        const int left = std::system(
            "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Set "
            "org.gnome.Shell OverviewActive '<false>' >/dev/null");
        if (left != 0) error = "GNOME Shell did not leave its overview";
        std::this_thread::sleep_for(1s);  // the shell's animations end
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  static std::optional<windowing::WindowFacts> window_of(std::uint32_t pid) {
    auto state = MutterSession::shared()->shell_state();
    if (!state) return std::nullopt;
    return framed_window_of(state->windows, pid);
  }

  // No X server in this session: the clients are the compositor's own.
  static void solid_checks(const windowing::WindowFacts&) {
    EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + std::string("0")) && std::getenv("DISPLAY"));
  }
  // The frame the shell reports, less the corners it may round.
  static windowing::PixelRect captured(const windowing::WindowFacts& solid) { return *solid.frame; }
  static constexpr int kCaptureInset = 8;
  static std::shared_ptr<windowing::Screen> road_screen() { return windowing::wayland::make_gnome_screen(); }
  // The layout's keys only: on GNOME, Qt does not take a paste.
  static constexpr const char* kFeatherPadText = "qt on wayland";
  static constexpr const char* kTerminal = "foot";
};

Group* g = nullptr;

class GnomeRoad : public GroupTest<Group, g> {};

CORVU_WINDOW_LIST_ROAD_CASES(GnomeRoad)

// Mutter's clipboard keeper reads each paste as it is offered; a form that reads it only after
// a stall still gets the pasted text, and the user's clipboard comes back after it.
TEST_F(GnomeRoad, AFormSlowToReadThePasteGetsThePastedTextAndTheUsersClipboardBack) {
  granted();
  focus_user();
  the_users_clipboard_is_given_back_after_a_paste(call, report_when, stall_ctrl);
}

// GNOME with the helper extension off: every screen and driving command answers the one sentence
// that says to turn it on; nothing is captured and no password prompt is reported.
class GnomeWithoutHelper : public GroupTest<Group, g, false> {};

TEST_F(GnomeWithoutHelper, EveryCommandSaysToTurnTheExtensionOn) {
  every_command_answers_the_sentence(*g->host, *g->form, {"helper extension is off", "turn on \"Corvu OS helper\""});
}

}  // namespace
}  // namespace corvu::testing
