#include "claude_bridge/bridge_env.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/known_folders.h"

extern char** environ;  // NOLINT: POSIX

namespace corvu::claude_bridge {
namespace {

std::mutex g_mutex;
std::shared_ptr<const BridgeEnv> g_env;

}  // namespace

BridgeEnv default_bridge_env() {
  BridgeEnv env;
  env.profile_dir = [] { return known_folders::profile(); };
  env.local_app_data = [] { return known_folders::local_app_data(); };
  env.search_path = []() -> std::optional<std::string> {
    const char* p = std::getenv("PATH");
    if (p == nullptr) return std::nullopt;
    return std::string(p);
  };
  env.environment = [] {
    EnvPairs out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
  };
  env.temp_dir = [] { return known_folders::runtime_dir(); };
  env.now = [] { return Clock::now(); };
  return env;
}

const BridgeEnv& bridge_env() {
  std::lock_guard lock(g_mutex);
  if (!g_env) g_env = std::make_shared<const BridgeEnv>(default_bridge_env());
  // Replacements happen only between sessions (tests), so handing out the reference is safe.
  return *g_env;
}

void set_bridge_env(BridgeEnv env) {
  std::lock_guard lock(g_mutex);
  static std::vector<std::shared_ptr<const BridgeEnv>> retired;  // keeps old references valid
  if (g_env) retired.push_back(g_env);
  g_env = std::make_shared<const BridgeEnv>(std::move(env));
}

}  // namespace corvu::claude_bridge
