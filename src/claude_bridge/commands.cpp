#include "claude_bridge/commands.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "claude_bridge/probes.h"
#include "claude_bridge/session_pool.h"
#include "common/runtime.h"
#include "diagnostics/log.h"

namespace corvu::claude_bridge {
namespace asio = boost::asio;

OrderedJson to_json(const PromptResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  j["result_text"] = r.result_text;
  j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson();
  j["compaction_pending"] = r.compaction_pending;
  return j;
}

Result<RunArgs> run_args_from(const cmd::CallArgs& args) {
  RunArgs a;
  a.system_prompt = args.text("systemPrompt");
  a.user_content = args.text("userContent");
  a.message_id = args.text("messageId");
  if (auto c = args.connection("connection")) {
    auto parsed = ConnectionConfig::from_json(*c);
    if (!parsed.ok()) return Error("invalid args `connection` for command `run_prompt`: " + parsed.error().message);
    a.connection = std::move(parsed).value();
  }
  a.helper_id = args.opt_text("helperId");
  a.turn_context = args.opt_text("turnContext");
  a.turn_context_volatile = args.opt_text("turnContextVolatile");
  a.api_base_url = args.opt_text("apiBaseUrl");
  a.jwt_token = args.opt_text("jwtToken");
  a.conversation_id = args.opt_text("conversationId");
  a.ephemeral = args.opt_bool("ephemeral").value_or(false);
  return a;
}

namespace {

constexpr std::string_view kFailedUnexpectedly = "The assistant session failed unexpectedly.";

// Runs the awaitable on the agent I/O thread, beside the agents' readers, and answers through
// `reply` exactly once, from where its result lands. Called on that thread, where the coroutine
// starts at once.
template <class MakeTask>
void spawn_reply(cmd::Reply reply, MakeTask make) {
  asio::co_spawn(
      runtime::agent_context(),
      [reply = std::move(reply), make = std::move(make)]() mutable -> asio::awaitable<void> {
        cmd::CommandResult out = Error(std::string(kFailedUnexpectedly));
        try {
          out = co_await make();
        } catch (...) {  // the page still gets its one reply
        }
        reply(std::move(out));
      },
      asio::detached);
}

// spawn_reply from any thread: one hop to the agent I/O thread (spawning from the caller's
// thread would queue the coroutine's start there the same way, with its frames built on the
// caller's thread).
template <class MakeTask>
void reply_later(cmd::Reply reply, MakeTask make) {
  asio::post(runtime::agent_context(), [reply = std::move(reply), make = std::move(make)]() mutable {
    spawn_reply(std::move(reply), std::move(make));
  });
}

}  // namespace

void bind_commands(cmd::CommandBinder& binder) {
  binder.bind_async("run_prompt", [](const cmd::Call& call, cmd::Reply reply) {
    auto args = run_args_from(call.args);
    if (!args.ok()) {
      reply(std::move(args).error());
      return;
    }
    reply_later(std::move(reply),
                [app = call.app, a = std::move(args).value()]() mutable -> asio::awaitable<cmd::CommandResult> {
                  auto r = co_await run_prompt_session(app, std::move(a));
                  if (!r.ok()) co_return std::move(r).error();
                  co_return to_json(r.value());
                });
  });
  binder.bind_async("compact_session", [](const cmd::Call& call, cmd::Reply reply) {
    CompactArgs a;
    a.helper_id = call.args.text("helperId");
    a.summary = call.args.text("summary");
    a.api_base_url = call.args.opt_text("apiBaseUrl");
    a.jwt_token = call.args.opt_text("jwtToken");
    a.conversation_id = call.args.opt_text("conversationId");
    // On the agent I/O thread, which owns the compactions; with nothing to replace the answer
    // leaves from there without a coroutine, ahead of its log line.
    asio::post(runtime::agent_context(), [reply = std::move(reply), app = call.app, a = std::move(a)]() mutable {
      log::HoldRecords hold;
      std::variant<bool, asio::awaitable<bool>> begun = false;
      try {
        begun = begin_compact_session(app, std::move(a));
      } catch (...) {
        reply(Error(std::string(kFailedUnexpectedly)));
        return;
      }
      if (auto* answered = std::get_if<bool>(&begun)) {
        reply(OrderedJson(*answered));
        return;
      }
      spawn_reply(std::move(reply),
                  [compaction = std::move(std::get<asio::awaitable<bool>>(begun))]() mutable
                  -> asio::awaitable<cmd::CommandResult> { co_return OrderedJson(co_await std::move(compaction)); });
    });
  });
  binder.bind_async("kill_session", [](const cmd::Call& call, cmd::Reply reply) {
    // Taking the session from the pool never waits, so it happens on the caller's thread: most
    // calls find none (the companion never talked) and are answered from here, with no hop.
    // Ending a process takes its grace period and goes to the agent I/O thread (one hop).
    std::optional<asio::awaitable<bool>> ending;
    try {
      ending = begin_kill_session(call.args.text("helperId"));
    } catch (...) {
      reply(Error(std::string(kFailedUnexpectedly)));
      return;
    }
    if (!ending) {
      reply(OrderedJson(false));
      return;
    }
    reply_later(std::move(reply), [ending = std::move(ending)]() mutable -> asio::awaitable<cmd::CommandResult> {
      co_return OrderedJson(co_await std::move(*ending));
    });
  });
  binder.bind("get_warm_sessions",
              [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson(get_warm_sessions()); });
  binder.bind("get_billing_mode",
              [](const cmd::Call&) -> cmd::CommandResult { return to_json(claude_binary_available()); });
  binder.bind("detect_claude_code",
              [](const cmd::Call&) -> cmd::CommandResult { return to_json(detect_claude_binary()); });
  binder.bind("get_claude_auth", [](const cmd::Call&) -> cmd::CommandResult { return to_json(probe_claude_auth()); });
  binder.bind("test_claude_connection", [](const cmd::Call& call) -> cmd::CommandResult {
    return to_json(test_claude_binary(call.args.opt_text("binaryPath")));
  });
}

}  // namespace corvu::claude_bridge
