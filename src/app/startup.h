#pragma once
// The start-up step: the shell's setup hook, run once on the main thread when the event loop is
// ready and the "main" window exists. Only the watcher thread start and the menu can fail it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/app_handle.h"

namespace corvu::app {

// What the step calls outside itself; tests replace any of these. Defaults: the workspace
// folder services, the browser pairing reader and relay task, a detached thread running the
// workspace watcher, and the application menu.
struct StartupHooks {
  std::function<std::filesystem::path()> workspace_root;
  std::function<std::filesystem::path()> config_dir;
  std::function<void()> ensure_workspace;
  std::function<std::optional<std::string>(const std::filesystem::path& record)> read_pairing_code;
  // Starts the relay task without waiting for it.
  std::function<void(shell::AppHandle& app)> spawn_relay_task;
  // Starts the detached watcher thread; an error fails start-up.
  std::function<Result<void>(shell::AppHandle& app, std::filesystem::path knowledge, std::filesystem::path skills)>
      start_watcher;
  std::function<Result<void>(shell::AppHandle& app)> install_menu;
  // Removes what agent sessions of an earlier, killed run left behind (their tool-server files).
  std::function<void()> sweep_agent_leftovers;
};

StartupHooks default_startup_hooks();

Result<void> setup_app(shell::AppHandle& app);
Result<void> setup_app(shell::AppHandle& app, const StartupHooks& hooks);

// File access of the configuration migration, replaceable so a test can make the copy read back
// different. Errors are only "it failed"; nothing is logged.
struct MigrationIo {
  std::function<std::optional<std::string>(const std::filesystem::path&)> read;
  std::function<bool(const std::filesystem::path&, const std::string&)> write;
};
MigrationIo default_migration_io();

// Moves "workspace.json" then "skiv_apps.json" from old_dir into new_dir, byte for byte, when a
// file exists only in old_dir; the old file is removed only after the copy reads back equal.
// Does nothing when the two folders are the same path.
void migrate_config_files(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                          const MigrationIo& io = default_migration_io());

}  // namespace corvu::app
