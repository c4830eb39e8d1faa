#pragma once
// Everything the bridge looks up from its surroundings, in one replaceable place: the user's
// folders, the program search path, the environment handed to agents, the clock and the long
// time-outs. Production uses the defaults (read anew on every call); tests install their own
// before they start sessions and restore the defaults afterwards.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvu::claude_bridge {

using Clock = std::chrono::steady_clock;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds bootstrap{120'000};
  std::chrono::milliseconds pooled_turn{600'000};
  std::chrono::milliseconds one_shot_turn{900'000};
  std::chrono::milliseconds compaction_poll{250};
  std::chrono::seconds compaction_wait_limit{150};
  std::chrono::milliseconds checkout_wait{400};
  int checkout_retries = 15;
  std::chrono::milliseconds background_checkout_wait{200};
  int background_checkout_retries = 30;
  std::chrono::seconds compaction_request_gap{180};
  // A probe of the agent binary (--version, auth status) that runs longer is killed.
  std::chrono::milliseconds probe{10'000};
  // After SIGTERM an agent gets this long to exit before its process group gets SIGKILL.
  std::chrono::milliseconds kill_grace{5'000};
};

struct BridgeEnv {
  std::function<std::optional<std::filesystem::path>()> profile_dir;     // $HOME
  std::function<std::optional<std::filesystem::path>()> local_app_data;  // XDG data home
  std::function<std::optional<std::string>()> search_path;               // $PATH
  std::function<EnvPairs()> environment;                                 // this process's variables
  std::function<std::filesystem::path()> temp_dir;                       // folder of .mcp.json folders
  std::function<Clock::time_point()> now;
  Timeouts timeouts;
};

// The defaults: known folders, $PATH, environ, the user's runtime folder, the steady clock.
BridgeEnv default_bridge_env();

// The process-wide environment of the bridge. Replace it only while no session runs.
const BridgeEnv& bridge_env();
void set_bridge_env(BridgeEnv env);

}  // namespace corvu::claude_bridge
