// The command host's input, fuzzed: up to eight request lines per input run through the same
// code as corvu-host (the real dispatcher, command table and services, headless shell), then the
// harness waits for every reply owed. A sanitizer report, a request answered twice or never
// answered is a finding.
//
// Sandbox: HOME, the workspace and the working folder are a fresh temporary folder; PATH holds
// nothing, so no helper program or agent starts; no display or session bus; the system backends
// (desktop, credential store, input) are not installed, so their "unimplemented" ones answer.
// Commands that would reach past the sandbox on their own (granting folders or apps, opening
// things, agents, the updater) are not sent. fuzz/run also starts the harness as `nobody`.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "common/json_limits.h"
#include "config/app_config.h"
#include "diagnostics/log_file.h"
#include "host/request_lines.h"
#include "platform/fixture_platform.h"
#include "platform/shell/headless/headless_app.h"

namespace {

struct World {
  corvu::shell::HeadlessApp app;
  corvu::shell::HeadlessShellSurface surface{app, "0.0.0", "Corvu OS", "com.corvuos.fuzz",
                                             [](std::string_view) { return false; }};
  corvu::app::Dispatcher dispatcher;
};
World* world = nullptr;

constexpr std::string_view kNotSent[] = {
    "grant_folder_access", "local_grant_app",       "local_connect_app",
    "local_open_app",      "local_open_path",       "local_grant_request_respond",
    "run_prompt",          "compact_session",       "test_claude_connection",
    "open_file",           "open_workspace_folder", "local_youtube_captions",
};

bool sendable(const std::string& line) {
  auto parsed = corvu::parse_json_limited(line);
  if (!parsed || !parsed->is_object()) return true;  // refused before anything runs
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return true;
  // Scripted dialog answers stay inside the sandbox.
  if (auto dialog = parsed->find("dialog"); dialog != parsed->end() && dialog->is_array())
    for (const auto& a : *dialog)
      if (a.is_string() && (!a.get<std::string>().starts_with(std::string(std::getenv("HOME")) + "/") ||
                            a.get<std::string>().find("..") != std::string::npos))
        return false;
  const std::string name = cmd->get<std::string>();
  for (auto n : kNotSent)
    if (name == n) return false;
  return !(name.starts_with("plugin:updater") || name.starts_with("plugin:process") ||
           name.starts_with("plugin:shell") || name.starts_with("chromium_"));
}

struct Ledger {
  std::mutex mutex;
  std::condition_variable cv;
  long owed = 0;
  long paid = 0;
  long repeated = 0;
};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char home[] = "/tmp/corvu-fuzz-home-XXXXXX";
  if (!::mkdtemp(home)) finding("no temporary folder");
  const std::string bin = std::string(home) + "/empty-bin";
  ::mkdir(bin.c_str(), 0700);
  ::setenv("HOME", home, 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home, 1);
  ::setenv("PATH", bin.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("CORVU_WORKSPACE_DIR");
  if (::chdir(home) != 0) finding("cannot enter the temporary folder");
  // The log goes to its file only (read_log_tail and the redaction still run on it).
  corvu::log::LogSettings log;
  log.folder = std::string(home) + "/logs";
  log.to_stderr = false;
  (void)corvu::log::install(log);
  world = new World;
  world->app.create_window("main");
  corvu::app::bind_all_commands(world->dispatcher, corvu::platform::fixture_platform());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto ledger = std::make_shared<Ledger>();
  corvu::host::RequestSink sink;
  sink.write = [](const corvu::OrderedJson& line) {
    (void)line.dump(-1, ' ', false, corvu::OrderedJson::error_handler_t::replace);
  };
  sink.owe = [ledger] {
    std::lock_guard lock(ledger->mutex);
    ++ledger->owed;
  };
  sink.paid = [ledger] {
    std::lock_guard lock(ledger->mutex);
    ++ledger->paid;
    ledger->cv.notify_all();
  };
  sink.repeated = [ledger] {
    std::lock_guard lock(ledger->mutex);
    ++ledger->repeated;
  };
  int lines = 0;
  for (std::size_t start = 0; start < input.size() && lines < 8; ++lines) {
    std::size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) nl = input.size();
    std::string line(input.substr(start, nl - start));
    start = nl + 1;
    if (!sendable(line)) continue;
    corvu::host::run_request_line(line, world->app, world->surface, world->dispatcher, sink);
  }
  std::unique_lock lock(ledger->mutex);
  if (!ledger->cv.wait_for(lock, std::chrono::seconds(30), [&] { return ledger->paid >= ledger->owed; }))
    finding("a request was not answered within 30 s");
  if (ledger->paid != ledger->owed) finding("more replies than requests");
  if (ledger->repeated != 0) finding("a request was answered twice");
  return 0;
}
