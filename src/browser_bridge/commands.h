#pragma once
// The chromium_* commands: each starts the relay, passes the browser action gate, maps the tab
// handle and sends one operation or page script. Every handler blocks (gate, consent card,
// round trips), so all of them run on the blocking pool.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "browser_bridge/bridge.h"
#include "common/command.h"
#include "common/result.h"

namespace corvu::browser_bridge {

struct BrowserCommandHooks {
  // The machine-wide action gate (stop switch, throttle, secure input); empty = no gate installed.
  std::function<Result<void>()> machine_gate;
  // The grant of the paired browser (the program's: permissions::browser_grant_check on the
  // platform record's windowing facility); empty = no card can be asked for, so every driving
  // command is refused.
  std::function<Result<void>(shell::AppHandle*, BrowserKind, const std::string& action,
                             const std::optional<std::string>& actor)>
      browser_grant;
  std::chrono::milliseconds load_wait{20'000};
  std::chrono::milliseconds load_poll{400};
};

// Runs one chromium_* command by name with its checked arguments (the dispatcher's Call).
cmd::CommandResult run_browser_command(Bridge& bridge, const BrowserCommandHooks& hooks, const cmd::Call& call);

// Binds every chromium_* row to the process bridge (chromium_status answers on the calling thread).
void bind_browser_commands(cmd::CommandBinder& binder, BrowserCommandHooks hooks = {});

// The start-up step's relay start: ensure_relay once, outcome dropped.
void relay_startup_task(shell::AppHandle* app);

}  // namespace corvu::browser_bridge
