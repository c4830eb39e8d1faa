#pragma once
// The pool of warm agent sessions (one per companion), the prompt runs that use it, compaction,
// session end and the exit clean-up.
//
// Threads: the awaitables here run on the agent I/O thread (runtime::agent_context()), beside the
// agents' readers; they work from another thread of an io_context too, with a hop per result.
// The pool, the compacting set and the background-ops lock are process-wide and created on
// first use.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "claude_bridge/connection.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::claude_bridge {

// The arguments of one `run_prompt` call.
struct RunArgs {
  std::string system_prompt;
  std::string user_content;
  std::string message_id;
  std::optional<ConnectionConfig> connection;
  std::optional<std::string> helper_id;
  std::optional<std::string> turn_context;
  std::optional<std::string> turn_context_volatile;
  std::optional<std::string> api_base_url;
  std::optional<std::string> jwt_token;
  std::optional<std::string> conversation_id;
  bool ephemeral = false;
};

// The reply of `run_prompt`.
struct PromptResult {
  bool success = false;
  std::string result_text;
  std::optional<std::string> error;
  bool compaction_pending = false;

  static PromptResult failed(std::string error);
  static PromptResult ok(std::string text, bool compaction_pending = false);
};

struct CompactArgs {
  std::string helper_id;
  std::string summary;
  std::optional<std::string> api_base_url;
  std::optional<std::string> jwt_token;
  std::optional<std::string> conversation_id;
};

// "default" when absent; an empty id is a key of its own.
std::string session_key_or_default(const std::optional<std::string>& helper_id);

// The body of `run_prompt`: a PromptResult, or the start failure of the agent process.
boost::asio::awaitable<Result<PromptResult>> run_prompt_session(shell::AppHandle* app, RunArgs args);

// Replaces the companion's pooled session by a fresh one seeded with the summary.
boost::asio::awaitable<bool> compact_session(shell::AppHandle* app, CompactArgs args);
// compact_session without a coroutine when there is nothing to replace (an empty summary, or no
// idle session for the companion): its answer, else the awaitable that replaces the session it
// took out of the pool. Called on the agent I/O thread, where the compaction runs.
std::variant<bool, boost::asio::awaitable<bool>> begin_compact_session(shell::AppHandle* app, CompactArgs args);

// Ends the companion's pooled session; false when the pool had none.
boost::asio::awaitable<bool> kill_session(std::string helper_id);
// kill_session without a coroutine when there is nothing to end: none when the pool has no
// session for the id, else the awaitable that ends the session it took out of the pool.
std::optional<boost::asio::awaitable<bool>> begin_kill_session(std::string helper_id);

// Keys of the idle sessions in the pool, in the pool's order.
std::vector<std::string> get_warm_sessions();

// Blocks the calling thread until every agent process this program started (pooled, checked out
// by a running turn, or one-shot) has been ended and reaped. Bounded even when a child ignores
// SIGTERM: each process gets a grace period, then its process group is sent SIGKILL. Must not be
// called from the agent I/O thread, where the clean-up runs, nor from a thread of the async runtime.
void cleanup_all_sessions();

}  // namespace corvu::claude_bridge
