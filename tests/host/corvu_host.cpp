// corvu-host: the program's dispatcher and services without a window, speaking JSON lines.
//
//   stdin   {"id":N,"cmd":"name","args":{...}}              one request per line
//           {"id":N,"cmd":"name","args":{...},"dialog":[…]}  with scripted answers for the native
//                                                            dialogs the command opens: a path
//                                                            text each, null = "cancelled"
//   stdout  {"id":N,"ok":VALUE} | {"id":N,"err":"sentence"}   one per request, any order for
//           {"event":"name","payload":VALUE}                   asynchronous commands; events in
//                                                              emission order; one writer
//           {"id":null,"err":"..."}                            for a line that is not a request
//   stderr  the log lines
//
// --program-reader reads other applications through the windowed program's reader child (the
// program's executable), as the program does.
//
// It runs the start-up step (log file, migration, workspace, watcher, menu) unless started with
// --no-setup. At the end of stdin it waits for replies still owed (at most --drain-ms, default
// 10000), runs the exit steps (watch stop, agent clean-up) and exits 0. --relay-port=N puts the
// browser relay on port N of the loopback address. --file-call-bound-ms=N shortens the bound of a
// companion's file-system calls (for the tests of a folder that never answers).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/platform_record.h"
#include "app/startup.h"
#include "browser_bridge/bridge.h"
#include "claude_bridge/session_pool.h"
#include "common/json.h"
#include "common/runtime.h"
#include "config/app_config.h"
#include "diagnostics/log.h"
#include "diagnostics/log_file.h"
#include "host/request_lines.h"
#include "perception/watch_state.h"
#include "permissions/stall_guard.h"
#include "platform/accessibility/atspi/reader_process.h"
#include "platform/process/process.h"
#include "platform/shell/headless/headless_app.h"
#include "platform/system_backends.h"
#include "platform/windowing/identity.h"

namespace {

using corvu::Json;
using corvu::OrderedJson;

// The one writer of standard output: whole lines, flushed, in the order they are handed over.
class LineWriter {
 public:
  void write(const OrderedJson& line) { write_text(line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)); }
  void write_text(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Replies still owed, so the end of input can wait for them.
class Owed {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    cv_.notify_all();
  }
  bool wait_none(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
};

// Lines of standard input, or the end: input closed, or SIGTERM, SIGINT or SIGHUP arrived (read
// through a signalfd, so the exit steps run here on the main loop as at the end of input).
class InputLoop {
 public:
  InputLoop() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    // Blocked before any thread starts, so every thread inherits it; children reset their mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  }
  ~InputLoop() {
    if (signal_fd_ >= 0) ::close(signal_fd_);
  }
  InputLoop(const InputLoop&) = delete;
  InputLoop& operator=(const InputLoop&) = delete;

  bool next(std::string& line) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (closed_) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        return true;
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
      if (::poll(fds, signal_fd_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        closed_ = true;
        continue;
      }
      if (signal_fd_ >= 0 && (fds[1].revents & POLLIN)) {
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) == sizeof info) signal_ = static_cast<int>(info.ssi_signo);
        return false;
      }
      char chunk[65536];
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        closed_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The signal that ended the input, or 0.
  int signal() const { return signal_; }

 private:
  int signal_fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  int signal_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The platform's facilities, chosen once before any other thread starts (the session's
  // windowing backends and the accessibility bus of $DBUS_SESSION_BUS_ADDRESS). With
  // --program-reader, other applications are read as the windowed program reads them: through
  // its reader child, the program's own executable.
  auto chosen = corvu::platform::make_system_platform();
  bool program_reader = false;
  for (int i = 1; i < argc; ++i) program_reader = program_reader || std::string_view(argv[i]) == "--program-reader";
  const bool have_program = *CORVU_PROGRAM_BINARY != '\0';
  if (program_reader && !have_program) {
    std::fprintf(stderr, "corvu-host: --program-reader needs the windowed program, which this build leaves out\n");
    return 2;
  }
  if (chosen && program_reader)
    chosen->accessibility =
        corvu::accessibility::make_atspi_reader_accessibility({CORVU_PROGRAM_BINARY, corvu::accessibility::kReaderFlag});
  auto used = corvu::app::use_platform(std::move(chosen));
  if (!used) {
    std::fprintf(stderr, "corvu-host: %s\n", used.error().message.c_str());
    return 101;
  }
  const corvu::platform::Platform facilities = std::move(used).value();
  // The host is the program's dispatcher without its window: the windowed program built beside it
  // is the same program, so its window is never read and is masked, as from the program itself.
  if (have_program) corvu::windowing::add_own_program_image(CORVU_PROGRAM_BINARY);
  InputLoop input;
  bool run_setup = true;
  std::chrono::milliseconds drain{10000};
  std::optional<std::uint16_t> relay_port;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--program-reader") {
      // Taken above.
    } else if (a == "--no-setup") {
      run_setup = false;
    } else if (a.starts_with("--drain-ms=")) {
      drain = std::chrono::milliseconds(std::strtoll(argv[i] + 11, nullptr, 10));
    } else if (a.starts_with("--file-call-bound-ms=")) {
      const std::chrono::milliseconds bound(std::strtoll(argv[i] + 21, nullptr, 10));
      corvu::permissions::set_stall_bounds_for_testing(bound, corvu::permissions::grant_resolve_bound());
    } else if (a.starts_with("--relay-port=")) {
      // Tests run several relays at once; the program's own port is fixed.
      relay_port = static_cast<std::uint16_t>(std::strtoul(argv[i] + 13, nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: corvu-host [--program-reader] [--no-setup] [--drain-ms=N] [--file-call-bound-ms=N] [--relay-port=N]\n");
      return 2;
    }
  }

  LineWriter out;
  Owed owed;

  if (run_setup) {
    // The log file the program writes, so the log commands see the same file.
    corvu::log::LogSettings settings;
    auto folder = corvu::log::log_folder(corvu::config::app_config().identity.identifier);
    if (folder.ok()) {
      settings.folder = folder.value();
      if (auto installed = corvu::log::install(settings); !installed.ok())
        std::fprintf(stderr, "corvu-host: no log file: %s\n", installed.error().message.c_str());
    }
  }

  corvu::shell::HeadlessApp app;
  app.create_window("main");
  app.set_event_listener([&out](const corvu::shell::RecordedEvent& e) {
    OrderedJson line = OrderedJson::object();
    line["event"] = e.name;
    line["payload"] = e.payload;
    out.write(line);
  });
  app.keep_events(false);  // every event is on stdout already

  const auto& identity = corvu::config::app_config().identity;
  corvu::shell::HeadlessShellSurface shell_surface(
      app, identity.version, identity.product_name, identity.identifier,
      [](std::string_view a) { return corvu::config::shell_open_allowed(a); });

  corvu::app::Dispatcher dispatcher;
  corvu::app::bind_all_commands(dispatcher, facilities);
  if (relay_port) {
    corvu::browser_bridge::RelayOptions relay;
    relay.app_identifier = identity.identifier;
    relay.allowed_extension_ids = corvu::browser_bridge::configured_extension_ids();
    relay.port = *relay_port;
    corvu::browser_bridge::set_process_bridge_options(std::move(relay));
  }

  if (run_setup) {
    auto started = corvu::app::setup_app(app);
    if (!started.ok()) {
      std::fprintf(stderr, "corvu-host: start-up failed: %s\n", started.error().message.c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  }

  corvu::host::RequestSink sink;
  sink.write = [&out](const OrderedJson& line) { out.write(line); };
  sink.write_text = [&out](std::string line) { out.write_text(std::move(line)); };
  sink.owe = [&owed] { owed.add(); };
  sink.paid = [&owed] { owed.done(); };
  std::string line;
  while (input.next(line)) corvu::host::run_request_line(line, app, shell_surface, dispatcher, sink);

  if (input.signal() != 0) {
    // As closing the window does: the exit steps now, with a short wait for replies under way.
    corvu::log::info("app", "[corvu-os] Ending on signal {}", input.signal());
    drain = std::min(drain, std::chrono::milliseconds(2000));
  }
  if (!owed.wait_none(drain)) std::fprintf(stderr, "corvu-host: replies still owed at the end of input\n");

  corvu::app::LifecycleHooks hooks;
  hooks.stop_watch = [](std::string_view reason) { corvu::perception::stop_watch_with_reason(reason); };
  hooks.cleanup_sessions = [] {
    // What the agents leave behind comes to this program (their subreaper) as they end; it is
    // ended after them, each process that came in since, until none is left.
    const auto before = corvu::process::own_children();
    corvu::claude_bridge::cleanup_all_sessions();
    if (std::size_t n = corvu::process::end_left_behind(before, std::chrono::seconds(2)); n > 0)
      corvu::log::info("app", "[corvu-os] Ended {} process(es) the agents left behind", n);
  };
  corvu::app::on_run_event(corvu::app::RunEvent::exit, hooks);
  corvu::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // The watcher thread is detached and never ends; leave without running static destructors
  // under its feet.
  std::_Exit(0);
}
