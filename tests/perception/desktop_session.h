#pragma once
// A private desktop for perception tests: Xvfb, openbox, a D-Bus session with the accessibility
// bus, and the fixture application. The display comes from CORVU_TEST_XVFB_DISPLAY (":121" or
// "121") when set (parallel runs each take their own), else Xvfb picks a free one. Every wait has
// a deadline; everything started is ended by process group at destruction.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/process.h"

namespace corvu::testing {

using namespace std::chrono_literals;

// Reads one line from the descriptor within the deadline; none on timeout or end of stream.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

class Spawned {
 public:
  Spawned() = default;
  explicit Spawned(process::ChildPtr child) : child_(std::move(child)) {
    if (child_) {
      in_ = child_->take_stdin();
      out_ = child_->take_stdout();
    }
  }
  Spawned(Spawned&&) = default;
  Spawned& operator=(Spawned&&) = default;
  ~Spawned() { stop(); }
  // Asks the process to end (servers remove their lock files then), and kills it after a grace.
  void stop() {
    if (!child_) return;
    (void)child_->signal_group(SIGTERM);
    if (!child_->wait_for(3s)) {
      (void)child_->signal_group(SIGKILL);
      child_->wait_for(5s);
    }
    child_.reset();
  }
  bool running() const { return child_ && !child_->reaped(); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  int out() const { return out_.get(); }
  void send(const std::string& line) {
    if (in_.valid()) (void)!::write(in_.get(), (line + "\n").data(), line.size() + 1);
  }

 private:
  process::ChildPtr child_;
  process::UniqueFd in_, out_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// `argv` started with its input piped when `in`, its output when `out` (for read_line), its errors
// dropped, in `env` (none: this process's); a Spawned without a process when it could not start.
inline Spawned spawn_program(std::vector<std::string> argv, bool in, bool out,
                             std::optional<Environment> env = std::nullopt) {
  process::SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.env = std::move(env);
  o.pipe_stdin = in;
  o.pipe_stdout = out;
  o.pipe_stderr = false;
  auto child = process::spawn(o);
  return child ? Spawned(std::move(*child)) : Spawned();
}

// `argv` started with its output piped, and its input too when `with_stdin`.
inline Spawned spawn_piped(std::vector<std::string> argv, bool with_stdin) {
  return spawn_program(std::move(argv), with_stdin, true);
}

// Waits until the session bus's accessibility launcher answers the accessibility bus's address
// (at most 30 s). On a loaded machine the launcher takes a while to own its name and start the
// bus behind it; a program that looks for the bus before then finds none for the rest of its life
// (libatspi asks once), so what a test starts waits for this.
inline bool accessibility_bus_answers() {
  const std::string ask =
      "/usr/bin/dbus-send --session --print-reply --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus "
      "org.a11y.Bus.GetAddress 2>/dev/null | grep -q 'unix:'";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::system(ask.c_str()) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Waits until the window manager sets the root window's supporting-window property (at most
// 30 s): a window mapped before then is managed only once it has started, and a read that comes
// between sees it unmanaged.
inline bool window_manager_answers() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::system("/usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class DesktopSession {
 public:
  // Starts Xvfb with one screen of the given size, openbox, and (with `accessibility`) a D-Bus
  // session with the accessibility bus. Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS for this
  // process. `error()` says why it could not.
  explicit DesktopSession(std::string screen = "1920x1080x24", bool accessibility = true, int display_offset = 0) {
    display_offset_ = display_offset;
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xprop"})
      if (::access(tool, X_OK) != 0) {
        error_ = std::string(tool) + " is not installed";
        missing_tool_ = true;
        return;
      }
    if (!start_xvfb(screen)) return;
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (accessibility && !start_bus()) return;
    wm_ = spawn_piped({"/usr/bin/openbox", "--sm-disable"}, false);
    if (!window_manager_answers()) {
      error_ = "openbox did not take the screen within 30 s";
      return;
    }
    ready_ = true;
  }
  ~DesktopSession() {
    apps_.clear();
    wm_.stop();
    atspi_.stop();
    bus_.stop();
    xvfb_.stop();
  }

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // Not ready because a tool is not installed (a case skips), not because the desktop did not
  // start (a case fails: skipped, it would pass unseen).
  bool missing_tool() const { return missing_tool_; }
  const std::string& display() const { return display_; }

  // Starts a program on this desktop; with `await_ready`, waits for its "ready" line.
  Spawned* launch(std::vector<std::string> argv, bool await_ready = true) {
    auto s = spawn_piped(std::move(argv), true);
    if (!s.running()) return nullptr;
    if (await_ready) {
      auto line = read_line(s.out(), 15s);
      if (!line || *line != "ready") return nullptr;
    }
    apps_.push_back(std::make_unique<Spawned>(std::move(s)));
    return apps_.back().get();
  }

  // Ends the X server now (a display that goes away under a running program).
  void kill_display() { xvfb_.stop(); }

  static std::string fixture_app() { return std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py"; }

 private:
  // -noreset: the accessibility bus launcher leaves the bus's address on the root window
  // (AT_SPI_BUS), where Qt looks first, and closes its connection; a server that resets when its
  // last client leaves would wipe it before the window manager connects, and Qt applications
  // would never join the bus (a desktop always has clients, so it keeps it).
  bool start_xvfb(const std::string& screen) {
    const char* fixed = std::getenv("CORVU_TEST_XVFB_DISPLAY");
    if (fixed && *fixed) {
      // ":121" as DISPLAY writes it, or the bare number.
      std::string number = std::to_string(std::atoi(fixed + (*fixed == ':' ? 1 : 0)) + display_offset_);
      display_ = ":" + number;
      xvfb_ = spawn_piped({"/usr/bin/Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, false);
      for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + number)) {
          std::this_thread::sleep_for(100ms);
          return true;
        }
        std::this_thread::sleep_for(50ms);
      }
      error_ = "Xvfb did not start on " + display_;
      return false;
    }
    // -displayfd 1: Xvfb picks a free display and writes its number on standard output.
    xvfb_ = spawn_piped({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                        false);
    auto line = read_line(xvfb_.out(), 10s);
    if (!line || line->empty()) {
      error_ = "Xvfb did not start";
      return false;
    }
    display_ = ":" + *line;
    return true;
  }

  bool start_bus() {
    bus_ = spawn_piped({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, false);
    auto address = read_line(bus_.out(), 10s);
    if (!address || address->empty()) {
      error_ = "dbus-daemon did not start";
      return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    atspi_ = spawn_piped({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, false);
    if (!accessibility_bus_answers()) {
      error_ = "the accessibility bus did not start within 30 s";
      return false;
    }
    return true;
  }

  int display_offset_ = 0;
  bool ready_ = false;
  bool missing_tool_ = false;
  std::string error_;
  std::string display_;
  Spawned xvfb_, bus_, atspi_, wm_;
  std::vector<std::unique_ptr<Spawned>> apps_;
};

}  // namespace corvu::testing
