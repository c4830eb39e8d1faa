/*
 * Takes a page command by name, checks its keys and runs the bound handler where its table row
 * asks. The slot array runs parallel to the command table, so the one index from find_command
 * reaches both the row and its handler. Slots carry no lock, so binding has to be finished before
 * commands arrive. A plain handler, its call and its reply travel together in one closure that is
 * run in place or posted. The wiring half joins the subsystems through hooks and process-wide
 * options, then lets each bind its own rows.
 */
#include "app/dispatcher.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "actions/action_gate.h"
#include "actions/app_actions.h"
#include "actions/commands.h"
#include "actions/system_view.h"
#include "app/argument_reader.h"
#include "app/keychain_commands.h"
#include "app/platform_commands.h"
#include "browser_bridge/bridge.h"
#include "browser_bridge/browser_pairing.h"
#include "browser_bridge/commands.h"
#include "claude_bridge/commands.h"
#include "common/json_text.h"
#include "common/runtime.h"
#include "config/app_config.h"
#include "diagnostics/log.h"
#include "diagnostics/log_commands.h"
#include "perception/commands.h"
#include "perception/watch_state.h"
#include "perception/windows.h"
#include "permissions/grant_commands.h"
#include "permissions/grant_requests.h"
#include "platform/shell/app_handle.h"
#include "workspace/knowledge_commands.h"
#include "workspace/workspace_commands.h"

namespace corvu::app {
namespace {

constexpr std::string_view kTarget = "corvu_os::dispatch";

// Ends the process, since a wrong binding is a mistake in the program that no reply to the page
// could repair. The text is printed with an explicit length because a string_view need not end in
// a NUL.
[[noreturn]] void wiring_fault(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "command table wiring fault: %.*s `%.*s`\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string dump_reply(const OrderedJson& value) {
  // Replaces, doesn't throw, on text that is not UTF-8: a reply must always be sent.
  return json_text(value);
}

// The one reply of a call: the page's channel behind a Reply that answers exactly once.
cmd::Reply reply_for(std::string_view name, shell::ReplyChannel channel) {
  return cmd::Reply(std::string(name), [channel = std::move(channel)](cmd::CommandResult result) {
    // An empty channel has nobody to answer, and calling it would throw, so the result is dropped.
    if (!channel) return;
    if (result.ok()) {
      channel(true, dump_reply(result.value()));
    } else {
      // The message is wrapped as a JSON string, so quotes and line breaks in it are escaped and
      // the page gets JSON for both outcomes. Only the message is sent; the error's kind stays
      // behind.
      channel(false, dump_reply(OrderedJson(result.error().message)));
    }
  });
}

std::string not_available(std::string_view name) { return std::string(name) + " is not available in this build yet."; }

// Logs the failure and builds the matching error. run_guarded returns that error as the call's
// result; invoke's async branch uses only the logging, because its reply has already been moved
// away.
cmd::CommandResult failed_unexpectedly(std::string_view name, std::string_view what) {
  log::error(kTarget, "[corvu-os] command {} failed: {}", name, what);
  return Error(std::string(name) + " failed unexpectedly: " + std::string(what));
}

// A handler is other subsystems' code; nothing it throws may cross into the shell.
cmd::CommandResult run_guarded(const cmd::Handler& handler, const cmd::Call& call) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return failed_unexpectedly(call.name, e.what());
  } catch (...) {
    // A thrown value that is not a std::exception has no what(), so a fixed phrase takes its
    // place.
    return failed_unexpectedly(call.name, "unknown error");
  }
}

}  // namespace

// At most one of the two handlers is set, because both bind functions refuse a slot that is
// already bound. invoke relies on this when it tests async_handler first and then treats an empty
// handler as an unbound row.
struct Dispatcher::Slot {
  cmd::Handler handler;
  cmd::AsyncHandler async_handler;
  bool bound() const { return handler || async_handler; }
};

// make_unique value-initialises the array, so each slot starts with both handlers empty and counts
// as unbound.
Dispatcher::Dispatcher() : slots_(std::make_unique<Slot[]>(kCommandCount)) {}
// Defaulted here and not in the header, because deleting the array needs the complete Slot type,
// which only this file defines.
Dispatcher::~Dispatcher() = default;

void Dispatcher::bind(std::string_view name, cmd::Handler handler) {
  auto row = find_command(name);
  // wiring_fault does not return, so the index is dereferenced below only when the name was found.
  if (!row) wiring_fault("binding a name that is not in the command table:", name);
  if (!handler) wiring_fault("binding an empty handler to", name);
  if (slots_[*row].bound()) wiring_fault("binding a row twice:", name);
  slots_[*row].handler = std::move(handler);
}

void Dispatcher::bind_async(std::string_view name, cmd::AsyncHandler handler) {
  auto row = find_command(name);
  if (!row) wiring_fault("binding a name that is not in the command table:", name);
  if (!handler) wiring_fault("binding an empty handler to", name);
  // invoke calls an async handler before it looks at the mode or placement(), so on a sync row the
  // placement would be silently ignored.
  if (command_table()[*row].mode == Mode::sync) wiring_fault("binding an asynchronous handler to the sync row", name);
  if (slots_[*row].bound()) wiring_fault("binding a row twice:", name);
  slots_[*row].async_handler = std::move(handler);
}

bool Dispatcher::is_bound(std::string_view name) const {
  auto row = find_command(name);
  // The row test comes first, so an unknown name gives false and never indexes the array.
  return row && slots_[*row].bound();
}

std::vector<std::string_view> Dispatcher::unbound_rows() const {
  std::vector<std::string_view> out;
  auto table = command_table();
  // The bound is the table's size while the array was sized with kCommandCount, so the two must
  // stay equal when rows are added or removed.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!slots_[i].bound()) out.push_back(table[i].name);
  return out;
}

shell::CommandHandler Dispatcher::handler() {
  return [this](shell::Invocation&& call, shell::AppHandle& app) { return invoke(std::move(call), app); };
}

bool Dispatcher::invoke(shell::Invocation&& invocation, shell::AppHandle& app) {
  auto index = find_command(invocation.command);
  // Returns before the reply channel is moved out, so for an unknown name the invocation still
  // holds its channel and the caller can answer it.
  if (!index) return false;
  const CommandRow& row = command_table()[*index];
  // Moves only the channel out of the invocation; the arguments stay in it for read_arguments
  // below. From here on every outcome goes through `reply`.
  cmd::Reply reply = reply_for(row.name, std::move(invocation.reply));

  // Keys are checked here, on the calling thread, for every row; a bad key never costs a hop.
  auto args = read_arguments(row, invocation);
  if (!args.ok()) {
    reply(std::move(args).error());
    return true;
  }
  cmd::Call call;
  call.name = std::string(row.name);
  call.args = cmd::CallArgs(std::move(args).value());
  // Set for every row, whatever its takes_app says. It is a plain pointer, so the handle must
  // outlive any work posted with it.
  call.app = &app;

  // Copies, so a task never reaches back into the dispatcher.
  const Slot& slot = slots_[*index];
  // Tested before the mode, so a row with an async handler never reaches the posting code below.
  if (slot.async_handler) {
    // It starts its own work on the runtime (one hop) and answers from where its result lands.
    try {
      // Both arguments are moved into the handler, so neither may be used afterwards. That is why
      // the catch blocks take the name from `row` and do not try to reply.
      slot.async_handler(std::move(call), std::move(reply));
    } catch (const std::exception& e) {
      (void)failed_unexpectedly(row.name, e.what());  // the reply, dropped unanswered, tells the page
    } catch (...) {
      (void)failed_unexpectedly(row.name, "unknown error");
    }
    return true;
  }
  if (!slot.handler) {
    reply(Error(not_available(row.name)));
    return true;
  }
  // Owns its handler, call and reply, so it can run after invoke has returned. run_guarded turns a
  // throw into an error result, so the reply is made on that path too.
  auto run = [handler = slot.handler, call = std::move(call), reply = std::move(reply)]() mutable {
    reply(run_guarded(handler, call));
  };
  if (row.mode == Mode::async) {
    runtime::post(std::move(run));
    return true;
  }
  if (row.mode == Mode::async_blocking) {
    boost::asio::post(runtime::blocking_pool(), std::move(run));
    return true;
  }
  // Only sync rows get this far. With Placement::caller the reply is made before invoke returns;
  // with the other two, invoke returns true while the handler may still be waiting its turn.
  switch (placement(row)) {
    case Placement::caller:
      run();
      break;
    case Placement::worker:
      boost::asio::post(runtime::blocking_pool(), std::move(run));
      break;
    case Placement::serial_worker:
      // Calls that depend on each other, such as setting a key and then reading it, run in the
      // order they were posted. Posting them straight to the blocking pool would not promise that.
      boost::asio::post(runtime::serial_worker(), std::move(run));
      break;
  }
  return true;
}

}  // namespace corvu::app

// ---- wiring -------------------------------------------------------------------------------------

namespace corvu::app {

browser_bridge::BrowserCommandHooks browser_command_hooks(const actions::ActionContext& desktop) {
  browser_bridge::BrowserCommandHooks hooks;
  // Both hooks copy the pointer they need instead of capturing `desktop` by reference: that
  // context is a local of bind_all_commands and is gone when a browser command runs a hook.
  hooks.machine_gate = [view = desktop.view] { return actions::gate_machine_action(*view); };
  hooks.browser_grant = [screen = desktop.screen](shell::AppHandle* app, browsers::BrowserKind kind,
                                                  const std::string& action,
                                                  const std::optional<std::string>& actor) -> Result<void> {
    // Without a handle there is nothing to pass to the grant check, so the action is refused with
    // an error and does not go ahead ungranted.
    if (!app) return Error("Consent cards are not available yet \u2014 the app is still starting.");
    return permissions::browser_grant_check(*app, *screen, kind, action, permissions::kAppConsentTimeout, actor);
  };
  return hooks;
}

void connect_stop_switch() { perception::set_stop_switch(&actions::stop_switch()); }

void connect_own_windows() {
  perception::set_own_window_source([] {
    // Looked up on each call, because wiring runs before the shell does. Until a handle is stored
    // the list is empty.
    auto* app = shell::stored_app_handle();
    return app ? app->native_window_ids() : std::vector<std::uint64_t>{};
  });
}

void bind_all_commands(Dispatcher& dispatcher, const platform::Platform& platform) {
  // What perception reads, and the desktop the action rows and the browser rows' gate drive.
  const perception::Desktop seen{platform.screen, platform.accessibility};
  const actions::ActionContext desktop{actions::make_system_view(seen, platform.input), platform.input, nullptr,
                                       static_cast<std::uint32_t>(::getpid()), platform.screen};
  connect_stop_switch();
  connect_own_windows();
  permissions::bind_grant_commands(dispatcher, platform.screen);
  workspace::bind_workspace_commands(dispatcher);
  workspace::bind_knowledge_commands(dispatcher);
  claude_bridge::bind_commands(dispatcher);
  perception::bind_commands(dispatcher, seen);
  bind_platform_commands(dispatcher);
  bind_keychain_commands(dispatcher, std::shared_ptr<secrets::SecretStore>(platform.secret_store()));
  diagnostics::bind_log_commands(dispatcher);
  browser_bridge::RelayOptions relay;
  relay.app_identifier = config::app_config().identity.identifier;
  relay.allowed_extension_ids = browser_bridge::configured_extension_ids();
  // Set before the browser rows are bound. The two probes below call process_bridge() only when
  // they are invoked, not during wiring, so they report the link as it is at that moment.
  browser_bridge::set_process_bridge_options(std::move(relay));
  browser_bridge::bind_browser_commands(dispatcher, browser_command_hooks(desktop));
  browser_bridge::DefaultBrowserOptions defaults;
  defaults.bridge_connected = [] { return browser_bridge::process_bridge().connected(); };
  // Connecting a browser asks the relay which browser's extension is linked, if any.
  actions::set_bridge_connected_probe([]() -> std::optional<std::string> {
    // One status read supplies both the flag and the browser's name, so the two belong to the same
    // moment. An unlinked relay gives nullopt.
    auto status = browser_bridge::process_bridge().status();
    if (!status.connected) return std::nullopt;
    return status.browser;
  });
  browser_bridge::bind_fixed_browser_commands(dispatcher, std::move(defaults));
  actions::bind_action_commands(dispatcher, desktop, platform.http_client);
}

}  // namespace corvu::app
