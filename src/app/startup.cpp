/*
 * Runs the start-up sequence through replaceable hooks: move old configuration, prepare the
 * workspace, clear leftovers of earlier runs, store the app handle, then start the relay, the
 * watcher and the menu. The order matters, since clean-up must precede new saves and the watched
 * folders are created before their watcher starts. Failures in the early steps are dropped; only
 * the last two hooks return an error to the caller.
 */
#include "app/startup.h"

#include <system_error>
#include <thread>

#include "app/menu.h"
#include "app/platform_commands.h"
#include "browser_bridge/commands.h"
#include "browser_bridge/pairing_code.h"
#include "claude_bridge/session.h"
#include "common/atomic_file.h"
#include "common/runtime.h"
#include "config/app_config.h"
#include "diagnostics/log.h"
#include "platform/process/process.h"
#include "platform/shell/window_state.h"
#include "workspace/folders.h"
#include "workspace/watcher.h"

namespace corvu::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMigratedFiles[] = {"workspace.json", "skiv_apps.json"};

// Follows links, so a dangling link counts as absent, and so does a path whose status cannot be
// read.
bool has_metadata(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

MigrationIo default_migration_io() {
  MigrationIo io;
  io.read = [](const fs::path& p) -> std::optional<std::string> {
    auto bytes = read_file(p);
    if (!bytes.ok()) return std::nullopt;
    return std::move(bytes).value();
  };
  io.write = [](const fs::path& p, const std::string& bytes) { return write_file_atomic(p, bytes).ok(); };
  return io;
}

// Each file is handled on its own, so one failure does not stop the next. If a run ends after the
// write but before the removal, the next run finds both files and leaves them alone: the copy in
// new_dir is never overwritten.
void migrate_config_files(const fs::path& old_dir, const fs::path& new_dir, const MigrationIo& io) {
  if (old_dir == new_dir) return;
  std::error_code ec;
  // The error is not checked: without the folder the write below fails and the original stays
  // where it was.
  fs::create_directories(new_dir, ec);
  for (const char* name : kMigratedFiles) {
    const fs::path from = old_dir / name;
    const fs::path to = new_dir / name;
    if (!has_metadata(from) || has_metadata(to)) continue;
    auto bytes = io.read(from);
    if (!bytes) continue;
    if (!io.write(to, *bytes)) continue;
    auto back = io.read(to);
    if (!back) continue;
    // Only a copy proven identical replaces the original; otherwise both stay for the user.
    if (*back == *bytes) fs::remove(from, ec);
  }
}

StartupHooks default_startup_hooks() {
  StartupHooks h;
  h.workspace_root = [] { return permissions::workspace_root(); };
  h.config_dir = [] { return permissions::config_dir(); };
  h.ensure_workspace = [] { (void)workspace::ensure_workspace(); };
  h.read_pairing_code = [](const fs::path& record) { return browser_bridge::read_pairing_code(record); };
  h.spawn_relay_task = [](shell::AppHandle& app) {
    // The task may run after this hook returns, so it captures a pointer; the AppHandle must
    // outlive it.
    shell::AppHandle* handle = &app;
    runtime::spawn([handle] { browser_bridge::relay_startup_task(handle); });
  };
  h.start_watcher = [](shell::AppHandle& app, fs::path knowledge, fs::path skills) -> Result<void> {
    try {
      // std::thread throws system_error when no thread can be started; the catch turns that into
      // an error Result. The thread also holds &app, so the handle must last as long as it runs.
      std::thread watcher(workspace::workspace_watcher, &app, std::move(knowledge), std::move(skills));
      watcher.detach();  // lives as long as the process; nobody joins it
    } catch (const std::system_error& e) {
      return Error(std::string("Could not start the workspace watcher: ") + e.what());
    }
    return ok();
  };
  h.install_menu = [](shell::AppHandle& app) { return install_app_menu(app); };
  h.sweep_agent_leftovers = [] {
    claude_bridge::sweep_stale_session_folders();
    // What a killed earlier run left running (agents' descendants in sessions of their own).
    if (std::size_t n = process::end_stale_trees(); n > 0)
      log::info("app", "Ended {} process(es) left running by an earlier run", n);
  };
  return h;
}

Result<void> setup_app(shell::AppHandle& app) { return setup_app(app, default_startup_hooks()); }

Result<void> setup_app(shell::AppHandle& app, const StartupHooks& hooks) {
  log::info("app", "Corvu OS v{} starting ({} {})", config::app_config().identity.version, host_os(), host_arch());

  const fs::path root = hooks.workspace_root();
  // Goes before the other steps because a file already present in the config folder makes the
  // migration skip it.
  migrate_config_files(root / ".config", hooks.config_dir());

  hooks.ensure_workspace();
  const fs::path config = hooks.config_dir();
  // What a crash or kill left half-written is ours to remove, before anything saves again.
  // The window-state folder too: a kill during the exit save leaves its temporary file there.
  std::vector<fs::path> swept{root / "workspace", config};
  if (auto window_state = shell::window_state_path(config::app_config().identity.identifier))
    swept.push_back(window_state->parent_path());
  (void)workspace::sweep_stale_temp_files(swept);
  // Only this hook may be left empty. The others are called unchecked, and calling an empty
  // std::function throws bad_function_call.
  if (hooks.sweep_agent_leftovers) hooks.sweep_agent_leftovers();

  // The first handle stays; a second start-up in one process keeps it.
  (void)shell::store_app_handle(&app);

  // Without a recorded pairing code the relay is not started here.
  if (hooks.read_pairing_code(config / "browser_bridge.json")) hooks.spawn_relay_task(app);

  const fs::path workspace = hooks.workspace_root() / "workspace";
  const fs::path knowledge = workspace / "knowledge";
  const fs::path skills = workspace / "skills";
  std::error_code ec;
  // Folders that already exist are no error, and other failures are ignored.
  fs::create_directories(knowledge, ec);
  fs::create_directories(skills, ec);

  // An error here returns before the menu is installed. If the menu fails instead, the detached
  // watcher is already running and is not stopped.
  CORVU_TRY_VOID(hooks.start_watcher(app, knowledge, skills));
  CORVU_TRY_VOID(hooks.install_menu(app));
  return ok();
}

}  // namespace corvu::app
