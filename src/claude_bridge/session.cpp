#include "claude_bridge/session.h"
#include "common/ids.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime.h"
#include "diagnostics/log.h"

namespace corvu::claude_bridge {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "corvu_os::claude_bridge";
constexpr std::string_view kMcpPrefix = "corvu-mcp-";

std::mutex g_live_mutex;
std::vector<process::ChildPtr> g_live;

// A reaped agent stays listed while processes it started are still about. Finding those walks
// every process of the system, once per reaped agent, so it happens on the blocking pool and
// outside the lock rather than between a new agent's start and its first line.
void prune_live() {
  std::vector<process::ChildPtr> reaped;
  {
    std::lock_guard lock(g_live_mutex);
    for (const auto& c : g_live)
      if (c->reaped()) reaped.push_back(c);
  }
  std::erase_if(reaped, [](const process::ChildPtr& c) { return !c->tree_gone(); });
  if (reaped.empty()) return;
  std::lock_guard lock(g_live_mutex);
  std::erase_if(g_live, [&](const process::ChildPtr& c) { return std::ranges::find(reaped, c) != reaped.end(); });
}

void register_live(const process::ChildPtr& child) {
  {
    std::lock_guard lock(g_live_mutex);
    g_live.push_back(child);
  }
  (void)runtime::run_blocking(prune_live);
}

std::string percent_encode(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Each tool-server folder of this run is held locked (flock on the folder) for as long as it
// exists; the lock goes with the process, also when it is killed. A folder nobody holds is left
// over from an earlier run and still holds a bearer token.
std::mutex g_mcp_mutex;
std::map<fs::path, process::UniqueFd> g_mcp_locks;

process::UniqueFd lock_folder(const fs::path& dir) {
  process::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

// Removes the folder with everything in it and lets go of its lock.
void release_mcp_dir(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::lock_guard lock(g_mcp_mutex);
  g_mcp_locks.erase(dir);
}

void sweep_mcp_dirs(const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.rfind(kMcpPrefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // Held by a running program (this one included): not stale.
    process::UniqueFd held = lock_folder(it->path());
    if (!held.valid()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void remove_stale_mcp_dirs_once(const fs::path& temp) {
  static std::mutex mutex;
  static std::set<fs::path> cleaned;
  std::lock_guard lock(mutex);
  if (!cleaned.insert(temp).second) return;
  sweep_mcp_dirs(temp);
}

}  // namespace

ClaudeSession::~ClaudeSession() {
  results.close();
  stdin_pipe.reset();
  if (mcp_dir) release_mcp_dir(*mcp_dir);
}

void sweep_stale_session_folders() { remove_stale_mcp_dirs_once(bridge_env().temp_dir()); }

std::string mcp_endpoint(const std::string& api_base_url, const std::optional<std::string>& helper_id,
                         const std::optional<std::string>& conversation_id) {
  std::string url = api_base_url + "/api/mcp/message";
  std::string query;
  if (helper_id) query += "helper_id=" + percent_encode(*helper_id);
  if (conversation_id) {
    if (!query.empty()) query += '&';
    query += "conversation_id=" + percent_encode(*conversation_id);
  }
  if (!query.empty()) url += "?" + query;
  return url;
}

Result<fs::path> write_mcp_config(const std::string& api_base_url, const std::string& jwt_token,
                                  const std::optional<std::string>& helper_id,
                                  const std::optional<std::string>& conversation_id) {
  const fs::path temp = bridge_env().temp_dir();
  remove_stale_mcp_dirs_once(temp);
  const fs::path dir = temp / (std::string(kMcpPrefix) + new_uuid_v4());
  std::error_code ec;
  fs::create_directories(temp, ec);
  // mkdir refuses an existing path, so nobody can have prepared the folder for us.
  if (::mkdir(dir.c_str(), 0700) != 0) return Error("Failed to create MCP temp dir: " + process::os_error_text(errno));
  {
    process::UniqueFd held = lock_folder(dir);
    std::lock_guard lock(g_mcp_mutex);
    if (held.valid()) g_mcp_locks[dir] = std::move(held);
  }
  Json doc;
  doc["mcpServers"]["corvu-tools"]["headers"]["Authorization"] = "Bearer " + jwt_token;
  doc["mcpServers"]["corvu-tools"]["type"] = "http";
  doc["mcpServers"]["corvu-tools"]["url"] = mcp_endpoint(api_base_url, helper_id, conversation_id);
  const std::string bytes = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  const fs::path file = dir / ".mcp.json";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  auto fail = [&](int err) -> Result<fs::path> {
    release_mcp_dir(dir);
    return Error("Failed to write .mcp.json: " + process::os_error_text(err));
  };
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return dir;
}

void record_claude_pid(std::uint32_t pid) {
  auto home = bridge_env().profile_dir();
  if (!home) return;
  const fs::path file = *home / ".corvu-os-claude-pids";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::to_string(pid) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

Result<SessionPtr> spawn_claude_session(shell::AppHandle* app, const ConnectionConfig& connection,
                                        std::optional<fs::path> mcp_dir, MessageIdSlotPtr current_message_id) {
  auto drop_folder = [&] {
    if (mcp_dir) release_mcp_dir(*mcp_dir);
  };
  std::optional<fs::path> config_path;
  if (mcp_dir) config_path = *mcp_dir / ".mcp.json";
  auto cmd = build_claude_command(connection, config_path);
  if (!cmd.ok()) {
    drop_folder();
    return std::move(cmd).error();
  }
  process::SpawnOptions opts;
  opts.program = cmd->program;
  if (cmd->program.string().find('/') == std::string::npos) {
    // docker and ssh: the ordinary program lookup, along our own search path.
    auto found = process::find_executable(cmd->program.string(), bridge_env().search_path());
    if (!found) {
      drop_folder();
      return Error(
          fmt::format("Failed to spawn claude (mode={}): {}", connection.mode, process::os_error_text(ENOENT)));
    }
    opts.program = *found;
  }
  opts.args = cmd->args;
  opts.env = cmd->env;
  opts.cwd = cmd->cwd;
  // Ends with the program even when it is killed, and can be found with all it starts.
  opts.contain = true;
  auto started = process::spawn(opts);
  if (!started.ok()) {
    drop_folder();
    return Error(fmt::format("Failed to spawn claude (mode={}): {}", connection.mode, started.error().message));
  }
  process::ChildPtr child = std::move(started).value();
  register_live(child);
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  if (!in.valid() || !out.valid()) {
    (void)child->signal_group(SIGKILL);
    (void)child->wait_for(std::chrono::seconds(1));
    drop_folder();
    return Error(!in.valid() ? "Failed to open stdin" : "Failed to open stdout");
  }
  const auto pid = static_cast<std::uint32_t>(child->pid() > 0 ? child->pid() : 0);
  if (pid != 0) record_claude_pid(pid);
  if (auto err = child->take_stderr(); err.valid()) start_stderr_logger(std::move(err), pid);
  // The agent's pipes, its reader and its turns all live on the agent I/O thread.
  auto results = std::make_shared<TurnMailbox>(runtime::agent_context().get_executor());
  auto session = std::make_unique<ClaudeSession>();
  // The turn ends when the agent exits (in docker and ssh modes: the local client), even while
  // a process it started still holds its output.
  session->reader_task = start_stream_reader(app, std::move(out), current_message_id, results, child->exit_watch());
  session->results = TurnReceiver(std::move(results));
  session->stdin_pipe = std::make_unique<Descriptor>(runtime::agent_context(), in.release());
  session->child = std::move(child);
  session->current_message_id = std::move(current_message_id);
  session->connection = connection;
  session->mcp_dir = std::move(mcp_dir);
  return session;
}

namespace {

void signal_all(const process::ChildPtr& child, int signo) {
  if (!child->tree_mark().empty())
    child->signal_tree(signo);
  else
    (void)child->signal_group(signo);
}

}  // namespace

asio::awaitable<void> stop_children(std::vector<process::ChildPtr> children) {
  std::erase(children, nullptr);
  if (children.empty()) co_return;
  const auto grace = bridge_env().timeouts.kill_grace;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Waits until every tree is gone; the cheap question (has the agent itself exited?) comes
  // before the scan for its descendants.
  auto wait_gone = [&](std::chrono::milliseconds limit) -> asio::awaitable<bool> {
    auto deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      bool all = true;
      for (const auto& c : children) {
        auto r = c->try_wait();
        if (r.ok() && !r.value()) {
          all = false;
          break;
        }
      }
      if (all)
        for (const auto& c : children)
          if (!c->tree_gone()) {
            all = false;
            break;
          }
      if (all) co_return true;
      if (Clock::now() >= deadline) co_return false;
      timer.expires_after(pause);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  };
  // All at once, so that several agents that ignore SIGTERM cost one grace period, not one each.
  for (const auto& c : children) signal_all(c, SIGTERM);
  if (co_await wait_gone(grace)) co_return;
  for (const auto& c : children) {
    if (c->tree_gone()) continue;
    log::warn(kTarget, "[claude-bridge] pid={} ignored SIGTERM — killing its process group", c->pid());
    signal_all(c, SIGKILL);
  }
  if (!co_await wait_gone(grace))
    for (const auto& c : children)
      if (!c->tree_gone()) log::warn(kTarget, "[claude-bridge] pid={} did not exit after SIGKILL", c->pid());
}

asio::awaitable<void> stop_child(const process::ChildPtr& child) {
  std::vector<process::ChildPtr> one;
  one.push_back(child);
  co_await stop_children(std::move(one));
}

asio::awaitable<void> stop_session(ClaudeSession& session) {
  if (session.reader_task) session.reader_task->abort();
  co_await stop_child(session.child);
}

asio::awaitable<void> end_session(SessionPtr session) {
  if (!session) co_return;
  co_await stop_session(*session);
  session.reset();
}

std::vector<process::ChildPtr> live_agent_processes() {
  std::lock_guard lock(g_live_mutex);
  std::vector<process::ChildPtr> out;
  for (const auto& c : g_live)
    if (!c->tree_gone()) out.push_back(c);
  return out;
}

}  // namespace corvu::claude_bridge
