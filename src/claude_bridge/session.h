#pragma once
// One running agent process with its reader tasks, and how sessions start and end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "claude_bridge/bridge_env.h"
#include "claude_bridge/connection.h"
#include "claude_bridge/stream_json.h"
#include "common/result.h"
#include "platform/process/process.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::claude_bridge {

struct ClaudeSession {
  process::ChildPtr child;
  std::unique_ptr<Descriptor> stdin_pipe;
  std::shared_ptr<ReaderTask> reader_task;
  TurnReceiver results{nullptr};
  MessageIdSlotPtr current_message_id;
  ConnectionConfig connection;
  std::optional<std::filesystem::path> mcp_dir;
  std::string system_prompt;
  std::string last_turn_context;
  std::optional<Clock::time_point> compaction_requested_at;
  std::uint32_t turns_served = 0;

  ClaudeSession() = default;
  ClaudeSession(const ClaudeSession&) = delete;
  ClaudeSession& operator=(const ClaudeSession&) = delete;
  // Closes the pipes and removes the tool-server folder; does not end the process.
  ~ClaudeSession();
};
using SessionPtr = std::unique_ptr<ClaudeSession>;

// A fresh private folder (0700) in the user's runtime folder holding .mcp.json (0600), which
// points the agent at the cloud's tool endpoint with the bearer token.
Result<std::filesystem::path> write_mcp_config(const std::string& api_base_url, const std::string& jwt_token,
                                               const std::optional<std::string>& helper_id,
                                               const std::optional<std::string>& conversation_id);
// The tool endpoint: base + "/api/mcp/message" and the percent-encoded ids.
std::string mcp_endpoint(const std::string& api_base_url, const std::optional<std::string>& helper_id,
                         const std::optional<std::string>& conversation_id);

// Starts the agent, its stderr logger and its reader. The MCP folder and the slot pass to the
// session; on failure the folder is removed.
Result<SessionPtr> spawn_claude_session(shell::AppHandle* app, const ConnectionConfig& connection,
                                        std::optional<std::filesystem::path> mcp_dir,
                                        MessageIdSlotPtr current_message_id);

// Removes the tool-server folders that earlier runs of the program left behind (killed before
// they could remove them); folders of running programs are held locked and stay. For start-up.
void sweep_stale_session_folders();

// Appends the id to ~/.corvu-os-claude-pids; never fails visibly.
void record_claude_pid(std::uint32_t pid);

// Stops the reader, ends the process (SIGTERM to its group, then SIGKILL after the grace
// period) and reaps it. Bounded by twice the grace period.
boost::asio::awaitable<void> stop_session(ClaudeSession& session);
// stop_session, then destroy the record.
boost::asio::awaitable<void> end_session(SessionPtr session);

// Ends a child process the same way, from an awaitable: the agent and every process it started
// (its group, and descendants that made a session of their own or were adopted by us).
boost::asio::awaitable<void> stop_child(const process::ChildPtr& child);
// Ends several at once: SIGTERM to all, one grace period, SIGKILL to what is left.
boost::asio::awaitable<void> stop_children(std::vector<process::ChildPtr> children);

// Every agent process started whose tree has not ended yet, for the exit clean-up.
std::vector<process::ChildPtr> live_agent_processes();

}  // namespace corvu::claude_bridge
