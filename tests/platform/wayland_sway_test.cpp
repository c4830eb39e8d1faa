// The sway road as a user meets it: a private headless sway (run as an unprivileged user when the
// tests run as root), a D-Bus session with the accessibility bus, GTK 3 applications as native
// Wayland clients, and one command host for the whole group, so its virtual pointer and keyboard
// live as long as they do on a user's desktop. The form records what it receives; a solid window
// gives known pixels; grim's copy of the output is the reference for the capture.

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
#include "platform/windowing/wayland/sway_ipc.h"
#include "platform/windowing/wayland/sway_screen.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSolidX = 800, kSolidY = 400, kSolidW = 400, kSolidH = 300;

const std::string kConfig =
    "output HEADLESS-1 resolution 1280x720 position 0 0\n"
    "default_border none\n"
    "default_floating_border none\n"
    "focus_follows_mouse no\n"
    "xwayland disable\n"
    "for_window [title=\"^Solid$\"] floating enable, resize set 400 300, move position 800 400\n"
    "for_window [app_id=\"^foot$\"] floating enable, resize set 500 200, move position 20 480\n";

struct Group {
  AccessibilityBus bus;
  std::unique_ptr<WaylandCompositor> sway;
  std::unique_ptr<HostClient> host;
  std::vector<std::unique_ptr<Spawned>> apps;
  Spawned* form = nullptr;
  Spawned* solid = nullptr;
  fs::path client_runtime;
  std::string error;
  bool skip = false;  // the group cannot run here: its cases skip (otherwise an error fails them)

  ~Group() {
    host.reset();
    apps.clear();
    sway.reset();
    std::error_code ec;
    if (!client_runtime.empty()) fs::remove_all(client_runtime, ec);
  }

  Group() {
    if (!bus.ready()) {
      error = bus.error();
      return;
    }
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/grim"})
      if (::access(tool, X_OK) != 0) {
        error = std::string(tool) + " is not installed";
        skip = true;
        return;
      }
    sway = std::make_unique<WaylandCompositor>(WaylandCompositor::Kind::sway, kConfig);
    if (!sway->ready()) {
      error = sway->error();
      skip = sway->missing_tool();
      return;
    }
    // Everything started from here on is a client of this session, never of an X server.
    be_clients_of(sway->socket());
    ::setenv("SWAYSOCK", sway->swaysock().c_str(), 1);
    ::unsetenv("DISPLAY");
    // The clients' own runtime folder (GTK will not start without one); the socket is named by
    // its full path.
    std::string runtime = (fs::temp_directory_path() / "corvu-wayland-clients-XXXXXX").string();
    if (!::mkdtemp(runtime.data())) {
      error = "no runtime folder for the clients";
      return;
    }
    client_runtime = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!launch_form_and_solid(apps, client_runtime, form, solid)) {
      error = "the GTK fixture did not start on sway";
      return;
    }
    HostOptions o;
    o.env = {{"DISPLAY", ""}};
    o.default_timeout = 30s;
    host = HostClient::start(o, &error);
    if (host) wait_for_windows();
  }

  void wait_for_windows() {
    windowing::wayland::SwayIpc ipc(sway->swaysock());
    for (int i = 0; i < 100; ++i) {
      auto tree = ipc.request(windowing::wayland::SwayIpc::kGetTree);
      if (tree && tree->dump().find("\"Solid\"") != std::string::npos &&
          tree->dump().find("\"Ledger\"") != std::string::npos) {
        std::this_thread::sleep_for(300ms);  // the floating window settles at its place
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};

Group* g = nullptr;

class SwayRoad : public GroupTest<Group, g> {};

TEST_F(SwayRoad, CaptureIsTheCompositorsOwnPixels) {
  auto shot = call("local_capture_screen");
  ASSERT_TRUE(shot.ok) << shot.error();
  EXPECT_EQ(shot.value["width"], 1280);
  EXPECT_EQ(shot.value["height"], 720);
  auto ours = png_of(shot.value["png_base64"].get<std::string>());
  ASSERT_TRUE(ours);
  // The solid window's every pixel, and nothing of it outside its rectangle.
  int wrong = 0;
  for (int y = kSolidY; y < kSolidY + kSolidH; ++y)
    for (int x = kSolidX; x < kSolidX + kSolidW; ++x) {
      const std::uint8_t* p = &ours->rgba[(std::size_t(y) * ours->width + x) * 4];
      if (p[0] != kSolid[0] || p[1] != kSolid[1] || p[2] != kSolid[2] || p[3] != 0xFF) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  const std::uint8_t* left = &ours->rgba[(std::size_t(kSolidY + 10) * ours->width + kSolidX - 1) * 4];
  EXPECT_FALSE(left[0] == kSolid[0] && left[1] == kSolid[1] && left[2] == kSolid[2]);

  // grim's copy of the same output, taken just after: the same pixels wherever neither shows the
  // pointer.
  const fs::path file = g->client_runtime / "grim.ppm";
  ASSERT_EQ(std::system(("/usr/bin/grim -t ppm -o HEADLESS-1 '" + file.string() + "'").c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  std::vector<std::uint8_t> theirs(std::size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
  ASSERT_TRUE(in);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    if (std::memcmp(&ours->rgba[i * 4], &theirs[i * 3], 3) != 0) ++differ;
  EXPECT_LT(differ, 32u * 32u) << "pixels unlike grim's copy";
}

TEST_F(SwayRoad, TheProgramsOwnWindowIsMaskedWhereverItIs) {
  // The solid window counts as this program's own: the real perception path over the sway road.
  the_programs_own_window_is_masked(windowing::wayland::make_sway_screen(), g->solid->pid(),
                                    {kSolidX, kSolidY, kSolidW, kSolidH}, 0);
}

CORVU_FORM_CASES(SwayRoad)

TEST_F(SwayRoad, WindowsListTheirOwnersAndTheFocus) {
  auto apps = call("local_list_apps");
  ASSERT_TRUE(apps.ok) << apps.error();
  int found = 0;
  for (const auto& a : apps.value)
    if (a["bundle_id"] == "perception-fixture-app") {
      ++found;
      EXPECT_TRUE(a["pid"] == g->form->pid() || a["pid"] == g->solid->pid()) << a.dump();
    }
  EXPECT_GE(found, 1) << apps.value.dump();
}

// Last: the terminal stays on screen from here on.
TEST_F(SwayRoad, ATerminalIsNeverDrivenNorPhotographed) {
  if (::access("/usr/bin/foot", X_OK) != 0) GTEST_SKIP() << "foot is not installed";
  const fs::path keys = g->client_runtime / "foot-keys";
  std::ofstream(keys).close();
  process::SpawnOptions o;
  o.program = "/usr/bin/foot";
  o.args = {"sh", "-c", "cat > '" + keys.string() + "'"};
  o.pipe_stdin = false;
  o.pipe_stdout = false;
  o.pipe_stderr = false;
  auto child = process::spawn(o);
  ASSERT_TRUE(child);
  g->apps.push_back(std::make_unique<Spawned>(std::move(*child)));
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    for (const auto& a : call("local_list_apps").value)
      if (a["bundle_id"] == "foot") seen = true;
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(seen);
  std::this_thread::sleep_for(300ms);  // at its floating place
  auto capture = call("local_capture_screen");
  EXPECT_FALSE(capture.ok);
  EXPECT_NE(capture.error().find("is visible on this display and is off limits"), std::string::npos) << capture.error();
  const Json refused[][2] = {
      {"local_describe_screen", {{"app", "foot"}}},
      {"local_click_at", {{"nx", 100.0 / 1280}, {"ny", 550.0 / 720}}},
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

}  // namespace
}  // namespace corvu::testing
