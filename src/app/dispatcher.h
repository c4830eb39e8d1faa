#pragma once
// The command dispatcher: the one way from a page's command to the program's handlers.
//
// Every name of the command table is a row; a subsystem binds its handler to its rows at start-up
// (bind_all_commands). invoke() matches the name, reads and checks the row's keys on the calling
// thread, and answers exactly once through a cmd::Reply over the invocation's channel (a reply
// dropped unanswered says "{name} ended without an answer."):
//   sync rows        the handler runs on the calling thread (the main thread) before invoke
//                    returns, unless the row's placement() puts it on a worker (rows that start a
//                    process or wait) or on the one serial worker (the credential store);
//   async rows       a plain Handler is posted to runtime::async_context() (one hop); an
//                    AsyncHandler is called at once and answers there when it need not wait,
//                    else starts its own work on the runtime or the agent I/O thread (one hop);
//   async+blocking   a plain Handler is posted to runtime::blocking_pool().
// A row nobody has bound answers "{name} is not available in this build yet." after its keys
// were checked.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_context.h"
#include "app/command_table.h"
#include "browser_bridge/commands.h"
#include "common/command.h"
#include "platform/platform.h"
#include "platform/shell/invocation.h"

namespace corvu::app {

class Dispatcher final : public cmd::CommandBinder {
 public:
  Dispatcher();
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Binding a name that is not in the table, binding a row twice, or binding an AsyncHandler to
  // a sync row aborts: these are wiring faults that must show at the first start.
  // A plain Handler may be bound to any row; on an async row it runs on the async runtime, on an
  // async+blocking row on the blocking pool.
  void bind(std::string_view name, cmd::Handler handler) override;
  void bind_async(std::string_view name, cmd::AsyncHandler handler) override;

  // False (and no reply) for a name that is not one of the table's; true otherwise, whatever the
  // outcome. Called on the main thread.
  bool invoke(shell::Invocation&& call, shell::AppHandle& app);

  // The shell's form of invoke(). The dispatcher must outlive the returned function.
  shell::CommandHandler handler();

  // Rows still answering "not available in this build yet", in table order.
  std::vector<std::string_view> unbound_rows() const;
  bool is_bound(std::string_view name) const;

 private:
  struct Slot;
  std::unique_ptr<Slot[]> slots_;  // one per table row, same index
};

// Binds every subsystem's commands and the program's own, handing each the facilities of the
// platform record it drives. Called once, before the shell runs.
void bind_all_commands(Dispatcher& dispatcher, const platform::Platform& platform);

// The browser commands as the program binds them: behind the machine-wide action gate, whose
// secure-input test asks the desktop's view, and the browser's grant, whose code identity its
// windowing facility reads.
browser_bridge::BrowserCommandHooks browser_command_hooks(const actions::ActionContext& desktop);
// Points the screen watch at the desktop actions' stop switch.
void connect_stop_switch();
// Lets captures mask the shell's own windows by their window ids, read from the stored handle.
void connect_own_windows();

}  // namespace corvu::app
