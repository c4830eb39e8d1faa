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
#include "support/snapshot.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/png_check.h"
#include "perception/windows.h"
#include "platform/screen/wayland/gnome_screen.h"
#include "platform/screen/wayland/mutter_session.h"
#include "platform/form_app_cases.h"
#include "platform/wayland_compositor.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screen::wayland::MutterSession;

constexpr std::uint8_t kSolid[] = {0x33, 0x66, 0xcc};

extern "C" char** environ;

// `extra` on top of this process's environment.
Spawned start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extra,
              bool read_stdout = false) {
  process::SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  if (!extra.empty()) {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string name(entry.substr(0, eq));
      if (std::none_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; }))
        env.emplace_back(name, std::string(entry.substr(eq + 1)));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    o.env = std::move(env);
  }
  o.pipe_stdin = false;
  o.pipe_stdout = read_stdout;
  o.pipe_stderr = false;
  auto child = process::spawn(o);
  return child ? Spawned(std::move(*child)) : Spawned();
}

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
        return;
      }
    std::string tmpl = (fs::temp_directory_path() / "corvu-gnome-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error = "no private folder";
      return;
    }
    root = tmpl;
    runtime = root / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "config/glib-2.0/settings");
    // The shell's settings in a file of its own, with the helper extension on.
    std::ofstream(root / "config/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\nenabled-extensions=['" << (helper ? screen::wayland::kHelperUuid : "") << "']\n";
    const fs::path extensions = root / "data/gnome-shell/extensions";
    fs::create_directories(extensions);
    fs::copy(fs::path(CORVU_GNOME_EXTENSION_DIR), extensions / screen::wayland::kHelperUuid,
             fs::copy_options::recursive);
    // Everything from here on, the bus's services included, lives in the private folder and
    // keeps its settings in memory.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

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
        start({"/usr/bin/dbus-daemon", "--config-file=" + (root / "system-bus.conf").string(), "--nofork"}, {});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "system-bus").string()).c_str(), 1);
    bus = std::make_unique<AccessibilityBus>();
    if (!bus->ready()) {
      error = bus->error();
      return;
    }
    pipewire = start({"/usr/bin/pipewire"}, {});
    for (int i = 0; i < 100 && !fs::exists(runtime / "pipewire-0"); ++i) std::this_thread::sleep_for(50ms);
    wireplumber = start({"/usr/bin/wireplumber"}, {});
    const char* n = std::getenv("CORVU_TEST_WAYLAND_SOCKET");
    socket = std::string("corvu-wl-gnome-") + (n && *n ? n : "0");
    // Its messages in the private folder, for a case that fails.
    shell = start({"/bin/sh", "-c",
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
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    // The form runs as its own program, "Ledger-Pad.py", so it is told apart from the solid window.
    const fs::path ledger = root / "Ledger-Pad.py";
    fs::copy_file(std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py", ledger);
    form = launch(ledger, {"form", "--title", "Ledger"});
    solid =
        launch(std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py", {"solid", "#3366cc", "--title", "Solid"});
    if (!form || !solid) {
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

  Spawned* launch(const fs::path& script, std::vector<std::string> args) {
    process::SpawnOptions o;
    o.program = "/usr/bin/python3";
    o.args = {script.string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.pipe_stderr = false;
    auto child = process::spawn(o);
    if (!child) return nullptr;
    auto s = std::make_unique<Spawned>(std::move(*child));
    auto line = read_line(s->out(), 15s);
    if (!line || *line != "ready") return nullptr;
    apps.push_back(std::move(s));
    return apps.back().get();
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

  static std::optional<screen::WindowFacts> window_of(std::uint32_t pid) {
    auto state = MutterSession::shared()->shell_state();
    if (!state) return std::nullopt;
    for (const auto& w : state->windows)
      if (w.pid == pid && w.frame) return w;
    return std::nullopt;
  }
};

Group* g = nullptr;

class GnomeRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g = new Group(); }
  static void TearDownTestSuite() {
    delete g;
    g = nullptr;
  }
  void SetUp() override {
    if (!g->error.empty() || !g->host) GTEST_SKIP() << g->error;
  }

  // Driving commands are throttled to three a second: a refused one is asked again a moment later.
  static HostReply call(std::string_view cmd, const Json& args = Json::object()) {
    for (;;) {
      auto r = g->host->call(cmd, args);
      if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
      std::this_thread::sleep_for(400ms);
    }
  }

  static Json report_when(const std::function<bool(const Json&)>& done) {
    Json r;
    for (int i = 0; i < 50; ++i) {
      g->form->send("report");
      auto line = read_line(g->form->out(), 10s);
      r = line ? Json::parse(*line) : Json();
      if (done(r)) break;
      std::this_thread::sleep_for(100ms);
    }
    return r;
  }

  static void focus_user() {
    g->form->send("focus-user");
    (void)read_line(g->form->out(), 10s);
  }

  static void granted() {
    static bool done = false;
    if (done) return;
    auto r = call("local_grant_app", {{"app", "ledger-pad"}});
    ASSERT_TRUE(r.ok) << r.error();
    done = true;
  }

  // Pixels of the solid window's inner part (its corners may be rounded) that are not its colour.
  static int wrong_pixels(const DecodedPng& png, const screen::PixelRect& r,
                          const std::function<bool(const std::uint8_t*)>& right) {
    int wrong = 0;
    for (int y = r.y + 8; y < r.y + r.height - 8; ++y)
      for (int x = r.x + 8; x < r.x + r.width - 8; ++x)
        if (!right(&png.rgba[(std::size_t(y) * png.width + x) * 4])) ++wrong;
    return wrong;
  }
};

std::optional<DecodedPng> png_of(const std::string& base64) { return decode_png(base64_decode(base64)); }

TEST_F(GnomeRoad, ApplicationsAreNativeWaylandClientsWithTheirOwnersAndPlaces) {
  auto apps = call("local_list_apps");
  ASSERT_TRUE(apps.ok) << apps.error();
  int found = 0;
  for (const auto& a : apps.value)
    if (a["pid"] == g->form->pid() || a["pid"] == g->solid->pid()) ++found;
  EXPECT_EQ(found, 2) << apps.value.dump();
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->title, "Solid");
  EXPECT_GT(solid->frame->width, 100);
  // No X server in this session: the clients are the compositor's own.
  EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + std::string("0")) && std::getenv("DISPLAY"));
}

TEST_F(GnomeRoad, CaptureIsTheCompositorsOwnPixels) {
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  const auto r = *solid->frame;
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
  EXPECT_EQ(wrong_pixels(*ours, r,
                         [](const std::uint8_t* p) {
                           return p[0] == kSolid[0] && p[1] == kSolid[1] && p[2] == kSolid[2] && p[3] == 0xFF;
                         }),
            0)
      << "window at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  // Just outside the window is not its colour.
  const std::uint8_t* left = &ours->rgba[(std::size_t(r.y + r.height / 2) * ours->width + r.x - 2) * 4];
  EXPECT_FALSE(left[0] == kSolid[0] && left[1] == kSolid[1] && left[2] == kSolid[2]);
}

TEST_F(GnomeRoad, TheProgramsOwnWindowIsMasked) {
  auto solid = Group::window_of(g->solid->pid());
  ASSERT_TRUE(solid);
  screen::install(screen::wayland::make_gnome_screen());
  perception::set_own_process_id_for_tests(g->solid->pid());
  auto result = perception::capture_screen_blocking(std::nullopt);
  perception::set_own_process_id_for_tests(std::nullopt);
  screen::install(nullptr);
  ASSERT_TRUE(result) << result.error().message;
  auto png = png_of(result->png_base64);
  ASSERT_TRUE(png);
  EXPECT_EQ(wrong_pixels(*png, *solid->frame,
                         [](const std::uint8_t* p) {
                           return p[0] == perception::kMaskGrey && p[1] == perception::kMaskGrey &&
                                  p[2] == perception::kMaskGrey;
                         }),
            0);
}

TEST_F(GnomeRoad, AClickFoundBySnapshotBoundsPressesTheButton) {
  granted();
  click_found_by_snapshot_bounds_presses_the_button(call, report_when);
}

TEST_F(GnomeRoad, UnicodeTextAndAChordReachTheFormAndThePasswordFieldIsRefused) {
  granted();
  focus_user();
  unicode_and_a_chord_reach_the_form_and_the_password_is_refused(call, report_when);
}

// The user's clipboard survives a paste of text the layout has no keys for: what the form had
// copied is pasted back after the typing.
TEST_F(GnomeRoad, TheUsersClipboardIsGivenBackAfterAPaste) {
  granted();
  focus_user();
  const auto press = [](const char* chord) {
    auto r = call("local_press_keys", {{"app", "ledger-pad"}, {"chord", chord}});
    ASSERT_TRUE(r.ok) << chord << ": " << r.error();
  };
  press("ctrl+a");
  ASSERT_TRUE(call("local_type_text", {{"app", "ledger-pad"}, {"text", "kept"}}).ok);
  auto r = report_when([](const Json& j) { return j.value("user", "") == "kept"; });
  ASSERT_EQ(r["user"], "kept");
  press("ctrl+a");
  press("ctrl+c");
  std::this_thread::sleep_for(300ms);  // the form owns the clipboard
  press("ctrl+a");
  const std::string accented = "\xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(call("local_type_text", {{"app", "ledger-pad"}, {"text", accented}}).ok);
  r = report_when([&](const Json& j) { return j.value("user", "") == accented; });
  ASSERT_EQ(r["user"], accented);
  press("ctrl+a");
  press("ctrl+v");
  r = report_when([](const Json& j) { return j.value("user", "") == "kept"; });
  EXPECT_EQ(r["user"], "kept");
}

std::optional<Json> element(const Json& described, const std::function<bool(const Json&)>& pred) {
  for (const auto& e : elements_of(described))
    if (pred(e)) return e;
  return std::nullopt;
}

// GNOME Calculator (GTK 4) and FeatherPad (Qt 5), Debian's own, as native Wayland clients: the
// calculator's keys are clicked at the centres of their snapshot bounds and its display says
// what they made; FeatherPad's editor lies inside its window on screen, and text typed with the
// layout's keys is read back from it.
TEST_F(GnomeRoad, Gtk4AndQtApplicationsAreNativeClientsReadAndDriven) {
  for (const char* app : {"/usr/bin/gnome-calculator", "/usr/bin/featherpad"})
    if (::access(app, X_OK) != 0) GTEST_SKIP() << app << " is not installed";
  const auto shown = [](Spawned& app) {
    std::optional<screen::WindowFacts> w;
    for (int i = 0; i < 100 && !w; ++i) {
      w = Group::window_of(static_cast<std::uint32_t>(app.pid()));
      if (!w) std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(700ms);  // placed and drawn
    return Group::window_of(static_cast<std::uint32_t>(app.pid()));
  };
  const auto describe = [](const std::string& app) { return call("local_describe_screen", {{"app", app}}).value; };

  g->apps.push_back(std::make_unique<Spawned>(start({"/usr/bin/gnome-calculator"}, {})));
  auto calculator = shown(*g->apps.back());
  ASSERT_TRUE(calculator);
  EXPECT_TRUE(calculator->wayland_client);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Calculator"}}).ok);
  const auto key = [](const Json& described, const std::string& label) {
    return element(described, [&](const Json& e) {
      if (e["role"] != "Button" || !e["name"].is_string()) return false;
      const auto n = e["name"].get<std::string>();
      return n == label || n.rfind(label + " ", 0) == 0;
    });
  };
  Json screen;
  for (int i = 0; i < 20 && !key(screen, "7"); ++i) {
    if (i) std::this_thread::sleep_for(300ms);
    screen = describe("Calculator");
  }
  for (const char* label : {"7", "+", "2"}) {
    auto k = key(screen, label);
    ASSERT_TRUE(k) << label << " " << screen.dump().substr(0, 2000);
    const double x = (*k)["position"][0].get<double>() + (*k)["size"][0].get<double>() / 2;
    const double y = (*k)["position"][1].get<double>() + (*k)["size"][1].get<double>() / 2;
    // Inside the calculator's window on screen, not at the screen's corner.
    EXPECT_GT(x, calculator->frame->x);
    EXPECT_GT(y, calculator->frame->y);
    auto clicked = call("local_click_at", {{"nx", x / 1280}, {"ny", y / 720}});
    ASSERT_TRUE(clicked.ok) << label << ": " << clicked.error();
    std::this_thread::sleep_for(200ms);
  }
  bool says = false;
  for (int i = 0; i < 15 && !says; ++i) {
    says = element(describe("Calculator"), [](const Json& e) { return e["value"] == "7+2"; }).has_value();
    if (!says) std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(says) << "the clicks did not reach the keys: " << describe("Calculator").dump().substr(0, 2000);

  g->apps.push_back(
      std::make_unique<Spawned>(start({"/usr/bin/featherpad", "--standalone"},
                                      {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}})));
  auto pad = shown(*g->apps.back());
  ASSERT_TRUE(pad);
  EXPECT_TRUE(pad->wayland_client);
  ASSERT_TRUE(call("local_grant_app", {{"app", "FeatherPad"}}).ok);
  // Qt joins the accessibility bus a moment after its window shows.
  std::optional<Json> editor;
  for (int i = 0; i < 30 && !editor; ++i) {
    if (i) std::this_thread::sleep_for(300ms);
    editor =
        element(describe("FeatherPad"), [](const Json& e) { return e["role"] == "Document" || e["role"] == "Edit"; });
  }
  ASSERT_TRUE(editor) << describe("FeatherPad").dump().substr(0, 2000);
  const auto inside = (*editor)["position"];
  EXPECT_GE(inside[0].get<double>(), pad->frame->x) << editor->dump();
  EXPECT_GE(inside[1].get<double>(), pad->frame->y) << editor->dump();
  const std::string text = "qt on wayland";
  auto typed = call("local_type_text", {{"app", "FeatherPad"}, {"text", text}});
  ASSERT_TRUE(typed.ok) << typed.error();
  std::optional<Json> read;
  for (int i = 0; i < 15 && !read; ++i) {
    std::this_thread::sleep_for(300ms);
    read = element(describe("FeatherPad"), [&](const Json& e) { return e["value"] == text; });
  }
  EXPECT_TRUE(read) << "the typed text is not in the editor: " << describe("FeatherPad").dump().substr(0, 3000);
}

// Last: the terminal stays on screen from here on.
TEST_F(GnomeRoad, ATerminalIsNeverDrivenNorPhotographed) {
  if (::access("/usr/bin/foot", X_OK) != 0) GTEST_SKIP() << "foot is not installed";
  const fs::path keys = g->root / "foot-keys";
  std::ofstream(keys).close();
  auto foot = start({"/usr/bin/foot", "sh", "-c", "cat > '" + keys.string() + "'"}, {});
  ASSERT_TRUE(foot.running());
  g->apps.push_back(std::make_unique<Spawned>(std::move(foot)));
  std::optional<screen::WindowFacts> window;
  for (int i = 0; i < 100 && !window; ++i) {
    window = Group::window_of(g->apps.back()->pid());
    if (!window) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(window);
  // Shown, and at rest: a terminal sizes itself after its first frame and the shell places it again.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    auto now = Group::window_of(g->apps.back()->pid());
    if (!now) continue;
    const bool still = now->frame == window->frame;
    window = now;
    if (still && i >= 1) break;
  }
  auto capture = call("local_capture_screen");
  EXPECT_FALSE(capture.ok);
  EXPECT_NE(capture.error().find("is visible on this display and is off limits"), std::string::npos) << capture.error();
  const double cx = (window->frame->x + window->frame->width / 2.0) / 1280;
  const double cy = (window->frame->y + window->frame->height / 2.0) / 720;
  const Json refused[][2] = {
      {"local_describe_screen", {{"app", "foot"}}},
      {"local_click_at", {{"nx", cx}, {"ny", cy}}},
      {"local_type_text", {{"app", "foot"}, {"text", "echo hi\n"}}},
      {"local_press_keys", {{"app", "foot"}, {"chord", "return"}}},
  };
  for (const auto& [cmd, args] : refused) {
    const std::string error = call(cmd.get<std::string>(), args).error();
    EXPECT_NE(error.find("off limits"), std::string::npos) << cmd << ": " << error;
  }
  std::this_thread::sleep_for(300ms);
  std::ifstream in(keys);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

// GNOME with the helper extension off: every screen and driving command answers the one sentence
// that says to turn it on; nothing is captured and no password prompt is reported.
class GnomeWithoutHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g = new Group(false); }
  static void TearDownTestSuite() {
    delete g;
    g = nullptr;
  }
  void SetUp() override {
    if (!g->error.empty() || !g->host) GTEST_SKIP() << g->error;
  }
};

TEST_F(GnomeWithoutHelper, EveryCommandSaysToTurnTheExtensionOn) {
  const Json asks[][2] = {
      {"local_capture_screen", Json::object()},
      {"local_describe_screen", Json::object()},
      {"local_list_apps", Json::object()},
      {"local_click_at", {{"nx", 0.5}, {"ny", 0.5}}},
      {"local_type_text", {{"app", "ledger-pad"}, {"text", "hello"}}},
      {"local_press_keys", {{"app", "ledger-pad"}, {"chord", "ctrl+a"}}},
  };
  for (const auto& [cmd, args] : asks) {
    auto r = g->host->call(cmd.get<std::string>(), args);
    SCOPED_TRACE(cmd.get<std::string>());
    EXPECT_FALSE(r.ok) << r.value.dump().substr(0, 300);
    EXPECT_NE(r.error().find("helper extension is off"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("turn on \"Corvu OS helper\""), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("password"), std::string::npos) << r.error();
  }
  g->form->send("report");
  auto line = read_line(g->form->out(), 10s);
  ASSERT_TRUE(line);
  const Json r = Json::parse(*line);
  EXPECT_EQ(r["user"], "");
  EXPECT_EQ(r["keys"], 0);
}

}  // namespace
}  // namespace corvu::testing
