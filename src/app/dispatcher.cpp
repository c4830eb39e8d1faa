#include "app/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>

#include "actions/commands.h"
#include "app/argument_reader.h"
#include "app/keychain_commands.h"
#include "app/own_commands.h"
#include "app/platform_commands.h"
#include "claude_bridge/commands.h"
#include "diagnostics/log_commands.h"
#include "browser_bridge/browser_pairing.h"
#include "permissions/grant_commands.h"
#include "workspace/knowledge_commands.h"
#include "workspace/workspace_commands.h"
#include "common/runtime.h"
#include "diagnostics/log.h"

namespace corvu::app {
namespace {

constexpr std::string_view kTarget = "corvu_os::dispatch";

// Rows that the table marks sync but whose handlers may wait minutes for the user's answer on a
// consent card. That answer arrives as another page command on the main thread, so running them
// there would hold the very thread the answer needs; they run on the blocking pool instead.
constexpr std::string_view kOffMainThread[] = {"local_open_path", "local_write_file"};

bool runs_off_main_thread(std::string_view name) {
  for (auto n : kOffMainThread)
    if (n == name) return true;
  return false;
}

[[noreturn]] void wiring_fault(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "command table wiring fault: %.*s `%.*s`\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string dump_reply(const OrderedJson& value) {
  // Replace, don't throw, on text that is not UTF-8: a reply must always be sent.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void send(const shell::ReplyChannel& reply, const cmd::CommandResult& result) {
  if (!reply) return;
  if (result.ok()) {
    reply(true, dump_reply(result.value()));
  } else {
    reply(false, dump_reply(OrderedJson(result.error().message)));
  }
}

std::string not_available(std::string_view name) {
  return std::string(name) + " is not available in this build yet.";
}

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
    return failed_unexpectedly(call.name, "unknown error");
  }
}

}  // namespace

struct Dispatcher::Slot {
  cmd::Handler handler;
  cmd::AsyncHandler async_handler;
  bool bound() const { return handler || async_handler; }
};

Dispatcher::Dispatcher() : slots_(std::make_unique<Slot[]>(kCommandCount)) {}
Dispatcher::~Dispatcher() = default;

void Dispatcher::bind(std::string_view name, cmd::Handler handler) {
  auto row = find_command(name);
  if (!row) wiring_fault("binding a name that is not in the command table:", name);
  if (!handler) wiring_fault("binding an empty handler to", name);
  if (slots_[*row].bound()) wiring_fault("binding a row twice:", name);
  slots_[*row].handler = std::move(handler);
}

void Dispatcher::bind_async(std::string_view name, cmd::AsyncHandler handler) {
  auto row = find_command(name);
  if (!row) wiring_fault("binding a name that is not in the command table:", name);
  if (!handler) wiring_fault("binding an empty handler to", name);
  if (command_table()[*row].mode == Mode::sync) wiring_fault("binding an asynchronous handler to the sync row", name);
  if (slots_[*row].bound()) wiring_fault("binding a row twice:", name);
  slots_[*row].async_handler = std::move(handler);
}

bool Dispatcher::is_bound(std::string_view name) const {
  auto row = find_command(name);
  return row && slots_[*row].bound();
}

std::vector<std::string_view> Dispatcher::unbound_rows() const {
  std::vector<std::string_view> out;
  auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!slots_[i].bound()) out.push_back(table[i].name);
  return out;
}

shell::CommandHandler Dispatcher::handler() {
  return [this](shell::Invocation&& call, shell::AppHandle& app) { return invoke(std::move(call), app); };
}

bool Dispatcher::invoke(shell::Invocation&& invocation, shell::AppHandle& app) {
  auto index = find_command(invocation.command);
  if (!index) return false;
  const CommandRow& row = command_table()[*index];
  // Copies, so a task never reaches back into the dispatcher.
  cmd::Handler handler = slots_[*index].handler;
  cmd::AsyncHandler async_handler = slots_[*index].async_handler;

  auto make_call = [&row, &app](Json args) {
    cmd::Call call;
    call.name = std::string(row.name);
    call.args = cmd::CallArgs(std::move(args));
    call.app = &app;
    return call;
  };

  if (row.mode == Mode::sync) {
    auto args = read_arguments(row, invocation);
    if (!args.ok()) {
      send(invocation.reply, std::move(args).error());
      return true;
    }
    if (!handler) {
      send(invocation.reply, Error(not_available(row.name)));
      return true;
    }
    cmd::Call call = make_call(std::move(args).value());
    if (runs_off_main_thread(row.name)) {
      boost::asio::post(runtime::blocking_pool(),
                        [handler = std::move(handler), call = std::move(call), reply = std::move(invocation.reply)] {
                          send(reply, run_guarded(handler, call));
                        });
      return true;
    }
    send(invocation.reply, run_guarded(handler, call));
    return true;
  }

  // Asynchronous rows: everything, argument reading included, happens in the task.
  runtime::spawn([&row, make_call, handler = std::move(handler), async_handler = std::move(async_handler),
                  invocation = std::move(invocation)]() mutable {
    auto args = read_arguments(row, invocation);
    if (!args.ok()) {
      send(invocation.reply, std::move(args).error());
      return;
    }
    if (async_handler) {
      shell::ReplyChannel reply = invocation.reply;
      cmd::Reply done = [reply](cmd::CommandResult result) { send(reply, result); };
      cmd::Call call = make_call(std::move(args).value());
      try {
        async_handler(std::move(call), done);
      } catch (const std::exception& e) {
        send(reply, failed_unexpectedly(row.name, e.what()));
      } catch (...) {
        send(reply, failed_unexpectedly(row.name, "unknown error"));
      }
      return;
    }
    if (!handler) {
      send(invocation.reply, Error(not_available(row.name)));
      return;
    }
    cmd::Call call = make_call(std::move(args).value());
    if (row.mode == Mode::async_blocking) {
      boost::asio::post(runtime::blocking_pool(),
                        [handler = std::move(handler), call = std::move(call), reply = std::move(invocation.reply)] {
                          send(reply, run_guarded(handler, call));
                        });
      return;
    }
    send(invocation.reply, run_guarded(handler, call));
  });
  return true;
}

}  // namespace corvu::app

// ---- wiring -------------------------------------------------------------------------------------

namespace corvu::app {

void bind_all_commands(Dispatcher& dispatcher) {
  permissions::bind_grant_commands(dispatcher);
  workspace::bind_workspace_commands(dispatcher);
  workspace::bind_knowledge_commands(dispatcher);
  claude_bridge::bind_commands(dispatcher);
  bind_own_commands(dispatcher);
  bind_platform_commands(dispatcher);
  bind_keychain_commands(dispatcher);
  diagnostics::bind_log_commands(dispatcher);
  browser_bridge::bind_fixed_browser_commands(dispatcher);
  actions::bind_action_commands(dispatcher);
}

}  // namespace corvu::app
