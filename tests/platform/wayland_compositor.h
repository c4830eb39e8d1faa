#pragma once
// A private, headless Wayland compositor for tests: its own runtime folder, and an unprivileged
// user when the tests run as root (sway refuses root; weston wants a user of its own too). The
// socket is "wayland-cv7N" (N from CORVU_TEST_WAYLAND_SOCKET, default 0) wherever the compositor
// lets us name it. Everything started is ended by process group at destruction.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "perception/desktop_session.h"

namespace corvu::testing {

class WaylandCompositor {
 public:
  enum class Kind { weston, sway };

  // `config`: sway's configuration text (ignored for weston).
  explicit WaylandCompositor(Kind kind, const std::string& config = {}) {
    const char* program = kind == Kind::sway ? "/usr/bin/sway" : "/usr/bin/weston";
    if (::access(program, X_OK) != 0) {
      error_ = std::string(program) + " is not installed";
      missing_tool_ = true;
      return;
    }
    if (!make_runtime_dir()) return;
    const char* n = std::getenv("CORVU_TEST_WAYLAND_SOCKET");
    socket_name_ = std::string("wayland-cv7") + (n && *n ? n : "0");
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_RUNTIME_DIR", runtime_.string()}, {"HOME", runtime_.string()}, {"PATH", "/usr/bin:/bin"}};
    if (kind == Kind::weston) {
      argv = {
          program,       "--backend=headless-backend.so", "--socket=" + socket_name_, "--idle-time=0", "--width=1280",
          "--height=720"};
    } else {
      const auto config_file = runtime_ / "sway.conf";
      std::ofstream(config_file) << config;
      chown_to_user(config_file);
      swaysock_ = (runtime_ / "sway-ipc.sock").string();
      argv = {program, "--config", config_file.string()};
      env.insert(env.end(), {{"WLR_BACKENDS", "headless"},
                             {"WLR_LIBINPUT_NO_DEVICES", "1"},
                             {"WLR_RENDERER", "pixman"},
                             {"SWAYSOCK", swaysock_}});
    }
    if (::geteuid() == 0) {
      std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                          "--regid=" + std::to_string(gid_), "--clear-groups"};
      argv.insert(argv.begin(), as_user.begin(), as_user.end());
    }
    compositor_ = spawn_program(argv, false, false, env);
    if (compositor_.pid() < 0) {
      error_ = "the compositor could not be started";
      return;
    }
    for (int i = 0; i < 200; ++i) {
      if (kind == Kind::sway) {
        // sway names its socket itself; it is the one wayland-* socket of the private folder.
        for (const auto& e : std::filesystem::directory_iterator(runtime_))
          if (e.path().filename().string().starts_with("wayland-") && e.is_socket()) socket_name_ = e.path().filename();
      }
      const bool up = std::filesystem::exists(runtime_ / socket_name_) &&
                      (kind == Kind::weston || std::filesystem::exists(swaysock_));
      if (up) {
        std::this_thread::sleep_for(300ms);
        ready_ = compositor_.running();
        if (!ready_) error_ = "the compositor ended at start";
        return;
      }
      if (!compositor_.running()) break;
      std::this_thread::sleep_for(50ms);
    }
    error_ = "the compositor did not open its socket";
  }

  ~WaylandCompositor() {
    compositor_.stop();
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
  }

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // Not ready because the compositor is not installed (its cases skip), not because it did not
  // start (they fail).
  bool missing_tool() const { return missing_tool_; }
  // The socket as an absolute path: what WAYLAND_DISPLAY names for clients with another runtime
  // folder.
  std::string socket() const { return (runtime_ / socket_name_).string(); }
  const std::string& swaysock() const { return swaysock_; }
  const std::filesystem::path& runtime_dir() const { return runtime_; }
  pid_t pid() const { return compositor_.pid(); }

 private:
  bool make_runtime_dir() {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) {
        error_ = "no unprivileged user to run the compositor as";
        return false;
      }
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvu-wayland-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error_ = "no runtime folder";
      return false;
    }
    runtime_ = tmpl;
    ::chmod(runtime_.c_str(), 0700);
    chown_to_user(runtime_);
    return true;
  }

  void chown_to_user(const std::filesystem::path& p) {
    if (::geteuid() == 0) (void)!::chown(p.c_str(), uid_, gid_);
  }

  uid_t uid_ = ::geteuid();
  gid_t gid_ = ::getegid();
  std::filesystem::path runtime_;
  std::string socket_name_;
  std::string swaysock_;
  bool ready_ = false;
  bool missing_tool_ = false;
  std::string error_;
  Spawned compositor_;
};

}  // namespace corvu::testing

namespace corvu::testing {

// A private D-Bus session with the accessibility bus, for this process and what it starts.
class AccessibilityBus {
 public:
  AccessibilityBus() {
    bus_ = spawn_piped({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, false);
    auto address = read_line(bus_.out(), std::chrono::seconds(10));
    if (!address || address->empty()) {
      error_ = "dbus-daemon did not start";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    atspi_ = spawn_piped({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, false);
    // The applications started next join it only if it answers by then.
    ready_ = atspi_.running() && accessibility_bus_answers();
    if (!ready_) error_ = "the accessibility bus did not start within 30 s";
  }
  ~AccessibilityBus() {
    atspi_.stop();
    bus_.stop();
  }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

 private:
  Spawned bus_, atspi_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace corvu::testing
