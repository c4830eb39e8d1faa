#pragma once
// What every Wayland group's fixture does the same way: programs started with a few variables on
// top of the test's environment, the fixture apps started and waited for, commands asked again
// while driving is throttled, the form fixture's report and focus, and the suite's test class.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "host/host_client.h"
#include "perception/desktop_session.h"

namespace corvu::testing {

// `extra` on top of this process's environment (replacing variables of the same name).
inline Spawned start_with(const std::vector<std::string>& argv, const Environment& extra, bool read_stdout = false) {
  std::optional<Environment> env;
  if (!extra.empty()) {
    env.emplace();
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string name(entry.substr(0, eq));
      if (std::none_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; }))
        env->emplace_back(name, std::string(entry.substr(eq + 1)));
    }
    env->insert(env->end(), extra.begin(), extra.end());
  }
  return spawn_program(argv, false, read_stdout, std::move(env));
}

// The fixture app (perception-fixture-app.py, or a copy of it under another name) with `args`,
// kept in `apps` once it said it is ready; null when it did not.
inline Spawned* launch_fixture(std::vector<std::unique_ptr<Spawned>>& apps, const std::filesystem::path& script,
                               const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto s = std::make_unique<Spawned>(spawn_piped(std::move(argv), true));
  if (!s->running()) return nullptr;
  auto line = read_line(s->out(), std::chrono::seconds(15));
  if (!line || *line != "ready") return nullptr;
  apps.push_back(std::move(s));
  return apps.back().get();
}

// A private folder for a desktop of the group's own ("<prefix>-XXXXXX" in the temporary folder),
// with its runtime folder "run", the owner's only; empty, with `error` said, when none was made.
inline std::filesystem::path make_private_root(const std::string& prefix, std::string& error) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    error = "no private folder";
    return {};
  }
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  return root;
}

// This process, and everything it starts from here on, lives in `root` (make_private_root): its
// home, runtime folder, configuration ("config") and data ("data"), with no display named yet.
inline void live_in(const std::filesystem::path& root) {
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

// What this process starts from here on is a native client of the Wayland session at `socket`.
inline void be_clients_of(const std::string& socket) {
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
}

// The form, run as its own program "Ledger-Pad.py" (a copy in `folder`) so it is told apart from
// the solid window, and the solid window (#3366cc, "Solid"), both kept in `apps`; false when
// either did not say it is ready.
inline bool launch_form_and_solid(std::vector<std::unique_ptr<Spawned>>& apps, const std::filesystem::path& folder,
                                  Spawned*& form, Spawned*& solid) {
  const std::filesystem::path fixture = std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py";
  const std::filesystem::path ledger = folder / "Ledger-Pad.py";
  std::filesystem::copy_file(fixture, ledger);
  form = launch_fixture(apps, ledger, {"form", "--title", "Ledger"});
  solid = launch_fixture(apps, fixture, {"solid", "#3366cc", "--title", "Solid"});
  return form && solid;
}

// Driving commands are throttled to three a second: a refused one is asked again a moment later.
inline HostReply call_past_throttle(HostClient& host, std::string_view cmd, const Json& args) {
  for (;;) {
    auto r = host.call(cmd, args);
    if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
}

// The form's report, asked again until `done` holds or 30 s have passed: under ASan on a loaded
// two-core machine the last of a typed text has reached the form more than five seconds late.
inline Json form_report_when(Spawned& form, const std::function<bool(const Json&)>& done) {
  Json r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    form.send("report");
    auto line = read_line(form.out(), std::chrono::seconds(10));
    r = line ? Json::parse(*line) : Json();
    if (done(r) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return r;
}

// The form's user field takes the focus.
inline void form_focus_user(Spawned& form) {
  form.send("focus-user");
  (void)read_line(form.out(), std::chrono::seconds(10));
}

// The form stalls `seconds` on each Ctrl press from here on (0: not at all).
inline void form_stall_ctrl(Spawned& form, double seconds) {
  form.send("slow-ctrl " + std::to_string(seconds));
  (void)read_line(form.out(), std::chrono::seconds(10));
}

// The test class of a group's suite: one `G` for the whole suite, made with `args` and kept in
// `group` (the file's own pointer, which its cases read). Its cases skip with its error when the
// group cannot run here (`skip`: a tool is not installed), and fail with it when the group did not
// start: each binary is one CTest case, which counts a skip as passed. A group has its command
// host and its form fixture.
template <class G, G*& group, auto... args>
class GroupTest : public ::testing::Test {
 protected:
  // The group, for the cases every road's suite shares.
  using Road = G;
  static G& road() { return *group; }

  static void SetUpTestSuite() { group = new G(args...); }
  static void TearDownTestSuite() {
    delete group;
    group = nullptr;
  }
  void SetUp() override {
    if (group->skip) GTEST_SKIP() << group->error;
    ASSERT_TRUE(group->error.empty() && group->host) << group->error;
  }

  static HostReply call(std::string_view cmd, const Json& arguments = Json::object()) {
    return call_past_throttle(*group->host, cmd, arguments);
  }
  static Json report_when(const std::function<bool(const Json&)>& done) { return form_report_when(*group->form, done); }
  static void focus_user() { form_focus_user(*group->form); }
  static void stall_ctrl(double seconds) { form_stall_ctrl(*group->form, seconds); }

  // The form ("ledger-pad") may be driven; asked once for the suite.
  static void granted() {
    static bool done = false;
    if (done) return;
    auto r = call("local_grant_app", {{"app", "ledger-pad"}});
    ASSERT_TRUE(r.ok) << r.error();
    done = true;
  }
};

}  // namespace corvu::testing
