#include "claude_bridge/session_pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "claude_bridge/session.h"
#include "claude_bridge/text_util.h"
#include "common/runtime.h"
#include "common/utf8.h"
#include "diagnostics/log.h"
#include "diagnostics/log_commands.h"
#include "platform/shell/app_handle.h"

namespace corvu::claude_bridge {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr std::string_view kTarget = "corvu_os::claude_bridge";
constexpr std::string_view kBackgroundKey = "background-ops";
constexpr std::uint64_t kBootstrapSecs = 120;
constexpr std::uint64_t kPooledTurnSecs = 600;
constexpr std::uint64_t kOneShotTurnSecs = 900;
constexpr std::size_t kPromptResendDiff = 200;
constexpr std::uint64_t kCompactionSoft = 120'000;
constexpr std::uint64_t kCompactionHard = 160'000;

// Wakes a run waiting for its key's session: `true` when something happened to the key, `false`
// when its pause ran out.
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

struct SessionPool {
  std::mutex mutex;
  std::map<std::string, SessionPtr, std::less<>> sessions;
  // Runs waiting for a key's session, woken when it is given back, its turn ends or its start is
  // given up, so a prompt meets the session the moment it is free rather than at its next look.
  std::multimap<std::string, std::shared_ptr<Wake>, std::less<>> waiters;
  // Keys whose session a prompt turn holds right now, and keys whose session is being started
  // and bootstrapped. A run that finds its key in either waits for that session instead of
  // starting a second process for the same companion.
  std::multiset<std::string, std::less<>> in_turn;
  std::set<std::string, std::less<>> starting;

  SessionPtr check_out(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(key);
    if (it == sessions.end()) return nullptr;
    SessionPtr s = std::move(it->second);
    sessions.erase(it);
    in_turn.insert(key);
    return s;
  }
  // Neither idle in the pool nor held by a turn nor starting: nobody will give a session back.
  bool gone(const std::string& key) {
    std::lock_guard lock(mutex);
    return sessions.count(key) == 0 && in_turn.count(key) == 0 && starting.count(key) == 0;
  }
  bool is_starting(const std::string& key) {
    std::lock_guard lock(mutex);
    return starting.count(key) != 0;
  }
  // The run that started the key's session keeps it for its own turn.
  void started_into_turn(const std::string& key) {
    std::lock_guard lock(mutex);
    starting.erase(key);
    in_turn.insert(key);
  }
  void start_over(const std::string& key) {
    std::lock_guard lock(mutex);
    starting.erase(key);
    wake_locked(key);
  }
  void turn_over(const std::string& key) {
    std::lock_guard lock(mutex);
    if (auto it = in_turn.find(key); it != in_turn.end()) in_turn.erase(it);
    wake_locked(key);
  }

  void listen(const std::string& key, std::shared_ptr<Wake> wake) {
    std::lock_guard lock(mutex);
    waiters.emplace(key, std::move(wake));
  }
  void forget(const std::string& key, const std::shared_ptr<Wake>& wake) {
    std::lock_guard lock(mutex);
    auto [first, last] = waiters.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second == wake) {
        waiters.erase(it);
        return;
      }
  }
  void wake_locked(const std::string& key) {
    auto [first, last] = waiters.equal_range(key);
    for (auto it = first; it != last; ++it) it->second->try_send(boost::system::error_code{}, true);
    waiters.erase(first, last);
  }

  SessionPtr take(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(key);
    if (it == sessions.end()) return nullptr;
    SessionPtr s = std::move(it->second);
    sessions.erase(it);
    return s;
  }
  SessionPtr insert(const std::string& key, SessionPtr s) {
    std::lock_guard lock(mutex);
    SessionPtr old = std::move(sessions[key]);
    sessions[key] = std::move(s);
    wake_locked(key);
    return old;
  }
};

SessionPool& session_pool() {
  static SessionPool* pool = new SessionPool;  // lives until exit; sessions end in cleanup
  return *pool;
}

class CompactingSet {
 public:
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return keys_.count(key) != 0;
  }
  void insert(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> keys_;
};

CompactingSet& compacting_sessions() {
  static CompactingSet* set = new CompactingSet;
  return *set;
}
void unmark_compacting(const std::string& key) { compacting_sessions().erase(key); }

// An asynchronous mutex: a channel with room for one message is full while the lock is held.
using LockChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
LockChannel& background_ops_lock() {
  static LockChannel* ch = new LockChannel(runtime::async_context().get_executor(), 1);
  return *ch;
}
struct BackgroundOpsGuard {
  bool held = false;
  ~BackgroundOpsGuard() {
    if (held) background_ops_lock().try_receive([](boost::system::error_code) {});
  }
};

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

awaitable<void> pool_put(const std::string& key, SessionPtr session) {
  SessionPtr displaced = session_pool().insert(key, std::move(session));
  if (displaced) {
    log::warn(kTarget, "[claude-bridge] [{}] pool_put displaced a concurrent session — killing it", key);
    co_await end_session(std::move(displaced));
  }
}

// The agent runs in a container or on another machine and cannot read a file of this machine:
// a tool-server file would only leave the bearer token lying about.
bool runs_elsewhere(const ConnectionConfig& c) { return c.mode == "ssh" || c.mode == "docker"; }

std::optional<std::filesystem::path> optional_mcp(const ConnectionConfig& connection,
                                                  const std::optional<std::string>& api,
                                                  const std::optional<std::string>& jwt,
                                                  const std::optional<std::string>& helper,
                                                  const std::optional<std::string>& conversation) {
  if (!api || !jwt || runs_elsewhere(connection)) return std::nullopt;
  auto dir = write_mcp_config(*api, *jwt, helper, conversation);
  if (!dir.ok()) return std::nullopt;
  return dir.value();
}

awaitable<Result<PromptResult>> one_shot_run(shell::AppHandle* app, const RunArgs& a,
                                             const ConnectionConfig& connection) {
  const auto& t = bridge_env().timeouts;
  log::info(kTarget, "[claude-bridge] Ephemeral session for {}", debug_optional(a.helper_id));
  auto mcp = optional_mcp(connection, a.api_base_url, a.jwt_token, a.helper_id, a.conversation_id);
  // The bootstrap's "READY" is not part of the user's reply: the message id is set for the
  // user's turn only.
  auto slot = std::make_shared<MessageIdSlot>();
  auto spawned = spawn_claude_session(app, connection, std::move(mcp), slot);
  if (!spawned.ok()) co_return std::move(spawned).error();
  SessionPtr s = std::move(spawned).value();
  std::string boot = a.system_prompt.empty() ? std::string("Session initialized. Respond with: READY")
                                             : a.system_prompt + "\n\nAcknowledge with one word: READY";
  auto booted = co_await send_turn(*s->stdin_pipe, s->results, boot, kBootstrapSecs, t.bootstrap);
  if (!booted.ok()) {
    std::string e = booted.error().message;
    co_await end_session(std::move(s));
    co_return PromptResult::failed("Ephemeral bootstrap failed: " + e);
  }
  slot->set(a.message_id);
  std::string text = (a.turn_context && !a.turn_context->empty())
                         ? "[Context update]\n" + *a.turn_context + "\n\n" + a.user_content
                         : a.user_content;
  auto turn = co_await send_turn(*s->stdin_pipe, s->results, text, kOneShotTurnSecs, t.one_shot_turn);
  PromptResult result;
  if (!turn.ok()) {
    result = PromptResult::failed(turn.error().message);
  } else if (turn->auth_error) {
    emit_auth_error(app, a.message_id, *turn->auth_error);
    result = PromptResult::failed(*turn->auth_error);
  } else {
    result = PromptResult::ok(std::move(turn->text));
  }
  co_await stop_session(*s);
  log::info(kTarget, "[claude-bridge] Ephemeral session closed for {}", debug_optional(a.helper_id));
  s.reset();
  co_return result;
}

// `gone_before_answer`: set when the turn failed because the agent was gone before it answered.
awaitable<PromptResult> run_pooled_turn(shell::AppHandle* app, const std::string& key, SessionPtr s, const RunArgs& a,
                                        bool* gone_before_answer) {
  (void)app;  // the reader task reports authentication failures seen in the stream
  const auto& env = bridge_env();
  s->current_message_id->set(a.message_id);
  const bool background = key == kBackgroundKey;
  bool prompt_changed = false;
  if (!background && !a.system_prompt.empty()) {
    const std::size_t stored = s->system_prompt.size(), fresh = a.system_prompt.size();
    const std::size_t diff = stored > fresh ? stored - fresh : fresh - stored;
    if (diff > kPromptResendDiff) {
      log::info(kTarget, "[claude-bridge] [{}] PROMPT CHANGED — stored={} new={} diff={}", key, stored, fresh, diff);
      s->system_prompt = a.system_prompt;
      prompt_changed = true;
    } else if (s->system_prompt != a.system_prompt) {
      log::info(kTarget, "[claude-bridge] [{}] Minor prompt drift ignored (diff={} chars)", key, diff);
    }
  }
  std::vector<std::string> parts;
  if (background && !a.system_prompt.empty()) {
    parts.push_back("[Instructions]\n" + a.system_prompt);
  } else if (prompt_changed) {
    parts.push_back("[System update — your instructions and available tools have been updated]\n" + a.system_prompt);
  }
  if (a.turn_context && !a.turn_context->empty() && *a.turn_context != s->last_turn_context) {
    parts.push_back("[Context update]\n" + *a.turn_context);
    s->last_turn_context = *a.turn_context;
  }
  if (a.turn_context_volatile && !a.turn_context_volatile->empty()) parts.push_back(*a.turn_context_volatile);
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += parts[i];
  }
  text = parts.empty() ? a.user_content : text + "\n\n" + a.user_content;
  // Logged once the line is out, while the agent already reads it.
  auto written = co_await write_turn(*s->stdin_pipe, text, env.timeouts.pooled_turn);
  log::info(kTarget, "[claude-bridge] [{}] Turn SEND — user={}ch context_parts={}ch turns_served={}", key,
            a.user_content.size(), text.size() - a.user_content.size(), s->turns_served);
  Result<TurnResult> turn = TurnResult{};
  if (written.ok()) {
    turn = co_await await_turn(*s->stdin_pipe, s->results, kPooledTurnSecs, env.timeouts.pooled_turn);
  } else {
    turn = std::move(written).error();
  }
  if (!turn.ok()) {
    std::string e = turn.error().message;
    *gone_before_answer = turn.error().kind == kAgentGoneBeforeAnswer;
    co_await end_session(std::move(s));
    co_return PromptResult::failed(std::move(e));
  }
  if (turn->auth_error) {
    log::warn(kTarget, "[claude-bridge] [{}] Turn auth failure: {}", key,
              diagnostics::clean_outside_line(*turn->auth_error));
    std::string e = *turn->auth_error;
    co_await end_session(std::move(s));
    co_return PromptResult::failed(std::move(e));
  }
  const std::uint64_t c = turn->cache_read;
  s->turns_served += 1;
  log::info(kTarget, "[claude-bridge] [{}] Turn DONE — turns_served={} cache_read={}", key, s->turns_served, c);
  if (background && c >= kCompactionSoft) {
    log::info(kTarget, "[claude-bridge] [{}] background session recycled at cache_read={} — no handoff needed", key, c);
    co_await end_session(std::move(s));
    co_return PromptResult::ok(std::move(turn->text));
  }
  bool pending = false;
  if (c >= kCompactionSoft) {
    const auto now = env.now();
    pending = !s->compaction_requested_at ||
              std::chrono::duration_cast<std::chrono::seconds>(now - *s->compaction_requested_at) >=
                  env.timeouts.compaction_request_gap;
    if (pending) {
      log::info(kTarget,
                "[claude-bridge] [{}] COMPACTION requested — cache_read={} (soft={} hard={}); "
                "awaiting server-derived handoff",
                key, c, kCompactionSoft, kCompactionHard);
      s->compaction_requested_at = now;
    } else {
      log::info(kTarget,
                "[claude-bridge] [{}] COMPACTION already requested — still awaiting handoff "
                "(cache_read={})",
                key, c);
    }
  }
  co_await pool_put(key, std::move(s));
  co_return PromptResult::ok(std::move(turn->text), pending);
}

void log_dead_pooled(const std::string& key, const Result<std::optional<process::ExitStatus>>& st,
                     std::uint32_t turns_served) {
  if (st.ok())
    log::warn(kTarget,
              "[claude-bridge] [{}] Pooled process already exited before this turn — status={} "
              "turns_served={}",
              key, st.value() ? st.value()->describe() : std::string("unknown"), turns_served);
  else
    log::warn(kTarget, "[claude-bridge] [{}] try_wait() errored, treating as dead: {}", key, st.error().message);
}

// Starts and bootstraps the key's pooled session: the session, a failed result, or the start
// failure of the agent process.
awaitable<Result<std::variant<SessionPtr, PromptResult>>> start_pooled_session(shell::AppHandle* app,
                                                                               const std::string& key, const RunArgs& a,
                                                                               const ConnectionConfig& connection) {
  using Started = std::variant<SessionPtr, PromptResult>;
  const auto& t = bridge_env().timeouts;
  const auto start = Clock::now();
  // The address may carry a name and password written into it: logged without them.
  log::info(kTarget, "[claude-bridge] [{}] Bootstrap START — model={} api_base={} jwt={}", key,
            debug_optional(connection.model),
            a.api_base_url ? diagnostics::clean_outside_line(*a.api_base_url) : std::string("NONE"),
            a.jwt_token ? "present" : "NONE");
  std::optional<std::filesystem::path> mcp;
  if (a.api_base_url && a.jwt_token && runs_elsewhere(connection)) {
    log::info(kTarget, "[claude-bridge] [{}] MCP config not passed in {} mode — the file is not written", key,
              connection.mode);
  } else if (a.api_base_url && a.jwt_token) {
    auto dir = write_mcp_config(*a.api_base_url, *a.jwt_token, a.helper_id, a.conversation_id);
    if (dir.ok()) {
      log::info(kTarget, "[claude-bridge] [{}] MCP config created ({}ms)", key, ms_since(start));
      mcp = dir.value();
    } else {
      log::error(kTarget, "[claude-bridge] [{}] MCP config FAILED: {}", key, dir.error().message);
    }
  } else {
    log::warn(kTarget, "[claude-bridge] [{}] Skipping MCP — missing credentials", key);
  }
  auto slot = std::make_shared<MessageIdSlot>();
  log::info(kTarget, "[claude-bridge] [{}] Spawning process ({}ms)", key, ms_since(start));
  auto spawned = spawn_claude_session(app, connection, std::move(mcp), slot);
  if (!spawned.ok()) co_return std::move(spawned).error();
  SessionPtr s = std::move(spawned).value();
  log::info(kTarget, "[claude-bridge] [{}] Process spawned PID={} ({}ms)", key, s->child->pid(), ms_since(start));
  std::string boot = a.system_prompt.empty() ? std::string("Session initialized. Respond with: READY")
                                             : a.system_prompt +
                                                   "\n\nThis is a session bootstrap — stand by for the user's "
                                                   "first message. Do NOT "
                                                   "use any tools or take any actions. Respond with only: READY";
  log::info(kTarget, "[claude-bridge] [{}] Sending bootstrap prompt ({} chars) ({}ms)", key, a.system_prompt.size(),
            ms_since(start));
  auto booted = co_await send_turn(*s->stdin_pipe, s->results, boot, kBootstrapSecs, t.bootstrap);
  if (!booted.ok()) {
    std::string e = booted.error().message;
    log::error(kTarget, "[claude-bridge] [{}] Bootstrap FAILED after {}ms: {}", key, ms_since(start),
               diagnostics::clean_outside_line(e));
    co_await end_session(std::move(s));
    co_return Started(PromptResult::failed("Bootstrap failed: " + e));
  }
  if (booted->auth_error) {
    std::string e = *booted->auth_error;
    log::warn(kTarget, "[claude-bridge] [{}] Bootstrap auth failure: {}", key, diagnostics::clean_outside_line(e));
    emit_auth_error(app, a.message_id, e);
    co_await end_session(std::move(s));
    co_return Started(PromptResult::failed(std::move(e)));
  }
  s->system_prompt = a.system_prompt;
  log::info(kTarget, "[claude-bridge] [{}] Bootstrap DONE — READY received ({}ms total, cache_read={})", key,
            ms_since(start), booted->cache_read);
  co_return Started(std::move(s));
}

awaitable<Result<PromptResult>> pooled_run(shell::AppHandle* app, const RunArgs& a,
                                           const ConnectionConfig& connection) {
  const auto& env = bridge_env();
  const auto& t = env.timeouts;
  const std::string key = session_key_or_default(a.helper_id);

  const auto wait_start = env.now();
  while (compacting_sessions().contains(key)) {
    if (std::chrono::duration_cast<std::chrono::seconds>(env.now() - wait_start) > t.compaction_wait_limit) {
      log::warn(kTarget, "[claude-bridge] [{}] compaction wait exceeded 150s — proceeding", key);
      break;
    }
    co_await sleep_for(t.compaction_poll);
  }

  BackgroundOpsGuard guard;
  if (key == kBackgroundKey) {
    co_await background_ops_lock().async_send(boost::system::error_code{}, use_awaitable);
    guard.held = true;
  }

  const bool background = key == kBackgroundKey;
  const int retries = background ? t.background_checkout_retries : t.checkout_retries;
  const auto pause = background ? t.background_checkout_wait : t.checkout_wait;
  // An agent that is gone before it answered (it exited right after its last result) gets the
  // turn again on a fresh agent, once.
  bool retried = false;
  // A second pass happens when the session this run waited for was ended by its holder, or for
  // that one retry.
  for (bool may_restart = true;; may_restart = false) {
    bool have_live = false;
    bool starter = false;
    SessionPtr dead;
    SessionPtr s;
    // Set when `s` was checked out in the same look that found its process running.
    bool seen_running = false;
    {
      auto& pool = session_pool();
      std::lock_guard lock(pool.mutex);
      auto it = pool.sessions.find(key);
      if (it == pool.sessions.end()) {
        have_live = pool.in_turn.count(key) != 0 || pool.starting.count(key) != 0;
      } else {
        auto st = it->second->child->try_wait();
        if (st.ok() && !st.value()) {
          have_live = true;
          // A turn takes it at once, under the same lock, so nobody can take it in between
          // and its process need not be asked again; a warm-up leaves it in the pool.
          if (!a.user_content.empty()) {
            s = std::move(it->second);
            pool.sessions.erase(it);
            pool.in_turn.insert(key);
            seen_running = true;
          }
        } else {
          log_dead_pooled(key, st, it->second->turns_served);
          dead = std::move(it->second);
          pool.sessions.erase(it);
        }
      }
      // The session being started counts as taken from here on.
      if (!have_live) starter = pool.starting.insert(key).second;
    }
    if (dead) co_await end_session(std::move(dead));

    if (starter) {
      struct StartOver {
        const std::string& key;
        bool kept = false;
        ~StartOver() {
          if (!kept) session_pool().start_over(key);
        }
      } start_over{key};
      auto started = co_await start_pooled_session(app, key, a, connection);
      if (!started.ok()) co_return std::move(started).error();
      if (std::holds_alternative<PromptResult>(*started)) co_return std::get<PromptResult>(std::move(*started));
      s = std::get<SessionPtr>(std::move(*started));
      if (a.user_content.empty()) {
        co_await pool_put(key, std::move(s));
        co_return PromptResult::ok("");
      }
      // The starter keeps its session for its own turn; runs waiting meanwhile get it after.
      session_pool().started_into_turn(key);
      start_over.kept = true;
    } else if (!s) {
      if (a.user_content.empty()) co_return PromptResult::ok("");
      // The busy limit is the retries' whole pause, counted only while the session is held by a
      // turn: a session still starting is waited for without counting, its bootstrap is bounded.
      const auto budget = pause * retries;
      Clock::duration waited{};
      auto& pool = session_pool();
      for (;;) {
        auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
        pool.listen(key, wake);  // before the look, so a give-back right after it still wakes
        s = pool.check_out(key);
        if (s || (may_restart && pool.gone(key))) {
          pool.forget(key, wake);
          break;
        }
        const bool counted = !pool.is_starting(key);
        if (counted && waited >= budget) {
          pool.forget(key, wake);
          co_return PromptResult::failed(background ? std::string("background-ops session busy (timeout)")
                                                    : key + " session busy (checked out for >6s)");
        }
        const auto since = Clock::now();
        {
          asio::steady_timer timer(co_await asio::this_coro::executor, pause);
          timer.async_wait([wake](boost::system::error_code ec) {
            if (!ec) wake->try_send(boost::system::error_code{}, false);
          });
          (void)co_await wake->async_receive(asio::as_tuple(use_awaitable));
        }
        pool.forget(key, wake);
        if (counted) waited += Clock::now() - since;
      }
      if (!s) continue;
    }

    bool gone_before_answer = false;
    PromptResult result;
    {
      struct TurnOver {
        const std::string& key;
        ~TurnOver() { session_pool().turn_over(key); }
      } turn_over{key};
      // The session may have died while this run waited for it.
      auto st = seen_running ? Result<std::optional<process::ExitStatus>>(std::nullopt) : s->child->try_wait();
      if (!(st.ok() && !st.value())) {
        log_dead_pooled(key, st, s->turns_served);
        co_await end_session(std::move(s));
        gone_before_answer = true;
      } else {
        // The reader resumes the turn on its own thread when the result line comes, and the
        // reply leaves from there.
        result = co_await run_pooled_turn(app, key, std::move(s), a, &gone_before_answer);
      }
    }
    if (gone_before_answer && !retried) {
      retried = true;
      log::warn(kTarget,
                "[claude-bridge] [{}] Pooled process was gone before answering — sending the "
                "turn to a fresh one",
                key);
      continue;
    }
    if (gone_before_answer && !result.error) result = PromptResult::failed("Session closed unexpectedly");
    co_return result;
  }
}

awaitable<void> cleanup_coro() {
  std::vector<std::string> keys = get_warm_sessions();
  std::vector<std::pair<std::string, SessionPtr>> taken;
  for (const auto& key : keys)
    if (SessionPtr s = session_pool().take(key)) taken.emplace_back(key, std::move(s));
  // Processes held by a running turn, a compaction or a one-shot run end too: nothing the
  // program started may outlive it. All are ended at once, so the exit stays within one grace
  // period and one kill however many ignore SIGTERM.
  std::vector<process::ChildPtr> children = live_agent_processes();
  for (auto& [key, s] : taken) {
    if (s->reader_task) s->reader_task->abort();
    if (std::find(children.begin(), children.end(), s->child) == children.end()) children.push_back(s->child);
  }
  co_await stop_children(std::move(children));
  for (auto& [key, s] : taken) {
    log::info(kTarget, "[claude-bridge] Cleaned up session: {}", key);
    s.reset();
  }
  log::info(kTarget, "[claude-bridge] All {} sessions cleaned up", keys.size());
}

}  // namespace

PromptResult PromptResult::failed(std::string error) {
  PromptResult r;
  r.error = std::move(error);
  return r;
}

PromptResult PromptResult::ok(std::string text, bool compaction_pending) {
  PromptResult r;
  r.success = true;
  r.result_text = std::move(text);
  r.compaction_pending = compaction_pending;
  return r;
}

std::string session_key_or_default(const std::optional<std::string>& helper_id) {
  return helper_id.value_or("default");
}

awaitable<Result<PromptResult>> run_prompt_session(shell::AppHandle* app, RunArgs args) {
  const ConnectionConfig connection = args.connection.value_or(ConnectionConfig{});
  if (args.ephemeral) co_return co_await one_shot_run(app, args, connection);
  co_return co_await pooled_run(app, args, connection);
}

namespace {

// Takes the key off the compacting set when it goes, whichever way the compaction ends.
class Unmark {
 public:
  explicit Unmark(std::string key) : key_(std::move(key)) {}
  Unmark(Unmark&& other) noexcept : key_(std::move(other.key_)), armed_(std::exchange(other.armed_, false)) {}
  Unmark(const Unmark&) = delete;
  Unmark& operator=(const Unmark&) = delete;
  Unmark& operator=(Unmark&&) = delete;
  ~Unmark() {
    if (armed_) unmark_compacting(key_);
  }

 private:
  std::string key_;
  bool armed_ = true;
};

// `unmark` lives in the frame to its end: the key leaves the compacting set after all else.
awaitable<bool> replace_session(shell::AppHandle* app, CompactArgs a, SessionPtr old, [[maybe_unused]] Unmark unmark) {
  const auto& key = a.helper_id;
  const std::string_view summary = utf8::trim(a.summary);
  log::info(kTarget, "[claude-bridge] [{}] COMPACTION applying server handoff — summary={}ch, turns_served={}", key,
            a.summary.size(), old->turns_served);
  const ConnectionConfig connection = old->connection;
  const std::string system_prompt = old->system_prompt;
  auto mcp = optional_mcp(connection, a.api_base_url, a.jwt_token, a.helper_id, a.conversation_id);
  auto slot = std::make_shared<MessageIdSlot>();
  auto spawned = spawn_claude_session(app, connection, std::move(mcp), slot);
  if (!spawned.ok()) {
    log::error(kTarget, "[claude-bridge] [{}] COMPACTION spawn FAILED: {} — keeping live session", key,
               spawned.error().message);
    old->compaction_requested_at.reset();
    co_await pool_put(key, std::move(old));
    co_return false;
  }
  SessionPtr fresh = std::move(spawned).value();
  std::string seed = system_prompt + "\n\n---\n\n[PRIOR SESSION SUMMARY]\n" + std::string(summary) +
                     "\n[END PRIOR SESSION SUMMARY]" +
                     "\n\nThis is a session restart after compaction — stand by for the user's next "
                     "message. Do NOT use any tools or take any actions. Respond with only: READY";
  auto seeded =
      co_await send_turn(*fresh->stdin_pipe, fresh->results, seed, kBootstrapSecs, bridge_env().timeouts.bootstrap);
  if (!seeded.ok()) {
    log::error(kTarget, "[claude-bridge] [{}] COMPACTION bootstrap FAILED: {} — keeping live session", key,
               seeded.error().message);
    co_await end_session(std::move(fresh));
    old->compaction_requested_at.reset();
    co_await pool_put(key, std::move(old));
    co_return false;
  }
  co_await stop_session(*old);
  fresh->system_prompt = system_prompt;
  co_await pool_put(key, std::move(fresh));
  log::info(kTarget, "[claude-bridge] [{}] COMPACTION DONE — replacement session pooled", key);
  old.reset();
  co_return true;
}

}  // namespace

std::variant<bool, awaitable<bool>> begin_compact_session(shell::AppHandle* app, CompactArgs a) {
  const auto& key = a.helper_id;
  if (utf8::trim(a.summary).empty()) {
    log::warn(kTarget, "[claude-bridge] [{}] COMPACTION refused — empty server summary, keeping live session", key);
    return false;
  }
  compacting_sessions().insert(key);
  Unmark unmark(key);
  SessionPtr old = session_pool().take(key);
  if (!old) {
    log::info(kTarget, "[claude-bridge] [{}] COMPACTION skipped — no pooled session", key);
    return false;
  }
  return replace_session(app, std::move(a), std::move(old), std::move(unmark));
}

awaitable<bool> compact_session(shell::AppHandle* app, CompactArgs a) {
  auto begun = begin_compact_session(app, std::move(a));
  if (auto* answered = std::get_if<bool>(&begun)) co_return *answered;
  co_return co_await std::move(std::get<awaitable<bool>>(begun));
}

namespace {

awaitable<bool> end_killed_session(std::string helper_id, SessionPtr s) {
  co_await stop_session(*s);
  log::info(kTarget, "[claude-bridge] Killed session for deleted companion: {}", helper_id);
  s.reset();
  co_return true;
}

}  // namespace

std::optional<awaitable<bool>> begin_kill_session(std::string helper_id) {
  SessionPtr s = session_pool().take(helper_id);
  if (!s) return std::nullopt;
  return end_killed_session(std::move(helper_id), std::move(s));
}

awaitable<bool> kill_session(std::string helper_id) {
  auto ending = begin_kill_session(std::move(helper_id));
  if (!ending) co_return false;
  co_return co_await std::move(*ending);
}

std::vector<std::string> get_warm_sessions() {
  auto& pool = session_pool();
  std::lock_guard lock(pool.mutex);
  std::vector<std::string> keys;
  keys.reserve(pool.sessions.size());
  for (const auto& [k, _] : pool.sessions) keys.push_back(k);
  return keys;
}

void cleanup_all_sessions() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(
      runtime::agent_context(),
      [done]() -> awaitable<void> {
        try {
          co_await cleanup_coro();
        } catch (...) {
        }
        done->set_value();
      },
      asio::detached);
  // All processes end together within twice the grace period; the agent thread itself might be
  // wedged, so the wait is bounded too and falls back to killing every tree from this thread.
  const auto grace = bridge_env().timeouts.kill_grace;
  if (finished.wait_for(grace * 2 + std::chrono::seconds(5)) == std::future_status::ready) return;
  log::warn(kTarget, "[claude-bridge] Session clean-up is stuck — killing every agent process");
  auto children = live_agent_processes();
  for (const auto& child : children) child->signal_tree(SIGKILL);
  for (const auto& child : children) (void)child->wait_for(grace);
}

}  // namespace corvu::claude_bridge
