#pragma once
// How the agent is reached (this machine, a container through `docker exec`, another machine
// through `ssh`), the search for the agent executable on this machine, and the command line,
// environment and configuration files of an agent session. Nothing here starts a process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_bridge/bridge_env.h"
#include "common/json.h"
#include "common/result.h"

namespace corvu::claude_bridge {

struct ConnectionConfig {
  std::string mode = "local";  // "ssh", "docker"; any other text means this machine
  std::optional<std::string> binary_path;
  std::optional<std::string> docker_container;
  std::optional<std::string> ssh_host;
  std::optional<std::string> model;

  // An object with these keys (others ignored) or an array of the five values in field order.
  // `mode` missing or null, or a field of another JSON type, is refused with the reason.
  static Result<ConnectionConfig> from_json(const Json& value);
};

// A command ready to start: program, arguments, the whole environment and the working folder.
struct AgentCommand {
  std::filesystem::path program;  // a path, or a bare name looked up along the search path
  std::vector<std::string> args;
  EnvPairs env;
  std::filesystem::path cwd;
};

inline constexpr std::string_view kBinaryNotFound =
    "Claude Code binary not found. Install Claude Code or set the path in Settings > Advanced.";

// Builds the session command and, once every check has passed, writes the agent's settings.json
// and marks the working folder trusted in ~/.claude.json (failures there are ignored).
Result<AgentCommand> build_claude_command(const ConnectionConfig& config,
                                          const std::optional<std::filesystem::path>& mcp_config);

// The well-known install locations of the agent on this machine, in search order.
std::vector<std::filesystem::path> claude_binary_candidates();
// The first path whose metadata can be read (file or folder, links followed).
std::optional<std::filesystem::path> first_existing_path(const std::vector<std::filesystem::path>& paths);
// The canonical form of a configured agent path when it names a recognised installation.
Result<std::filesystem::path> validate_claude_binary_path(std::string_view path);
// The agent executable along the search path.
std::optional<std::filesystem::path> find_claude_on_path();

// "Invalid {field}: {value}" for a blank value or one that starts with "-" after white space.
Result<void> validate_remote_arg(std::string_view field, std::string_view value);

bool is_inheritable_env_var(std::string_view name);
EnvPairs filtered_child_env();

// The agent working folder: ~/CorvuOS, or without a profile folder CorvuOS in a private folder of
// this user (0700, owned by us) in the temporary folder; a sentence when that is not private.
Result<std::filesystem::path> agent_working_folder();

// Quotes one word for a POSIX shell (the remote side of ssh joins its arguments into one line).
std::string shell_quote(std::string_view word);
// Debug quoting for messages and log lines: double quotes, with \" \\ and escapes for control characters.
std::string debug_quote(std::string_view value);
// None, or Some("...") — the optional debug form the log lines use.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace corvu::claude_bridge
