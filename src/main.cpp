// The program's entry: assembles the desktop shell from the compiled configuration, its plug-ins
// and the program's hooks, then runs the event loop. Everything else happens in those hooks.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/command_line.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/menu.h"
#include "app/platform_record.h"
#include "app/startup.h"
#include "claude_bridge/session_pool.h"
#include "common/runtime.h"
#include "config/asset_server.h"
#include "config/capability.h"
#include "config/context.h"
#include "diagnostics/log_file.h"
#include "perception/watch_state.h"
#include "platform/accessibility/atspi/reader_process.h"
#include "platform/process/process.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/system_backends.h"

namespace {

using namespace corvu;

constexpr int kFatal = 101;
// How long the exit waits for the blocking pool's tasks once the exit steps are done.
constexpr std::chrono::milliseconds kRuntimeJoinBound{3000};
constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

app::LifecycleHooks lifecycle_hooks() {
  app::LifecycleHooks hooks;
  hooks.stop_watch = [](std::string_view reason) { perception::stop_watch_with_reason(reason); };
  hooks.cleanup_sessions = [] {
    // What the agents leave behind comes to this program (their subreaper) as they end; it is
    // ended after them, each process that came in since, until none is left.
    const auto before = process::own_children();
    claude_bridge::cleanup_all_sessions();
    if (std::size_t n = process::end_left_behind(before, std::chrono::seconds(2)); n > 0)
      log::info("app", "[corvu-os] Ended {} process(es) the agents left behind", n);
  };
  return hooks;
}

app::WindowEvent to_window_event(shell::gtk::WindowEventKind kind) {
  switch (kind) {
    case shell::gtk::WindowEventKind::close_requested:
      return app::WindowEvent::close_requested;
    case shell::gtk::WindowEventKind::destroyed:
      return app::WindowEvent::destroyed;
    case shell::gtk::WindowEventKind::focused:
      return app::WindowEvent::focused;
    case shell::gtk::WindowEventKind::moved:
      return app::WindowEvent::moved;
    case shell::gtk::WindowEventKind::resized:
      return app::WindowEvent::resized;
    case shell::gtk::WindowEventKind::other:
      break;
  }
  return app::WindowEvent::theme_changed;
}

shell::gtk::ShellContext shell_context(const config::AppContext& context, bool allow_automation) {
  const config::AppConfig& cfg = *context.config;
  shell::gtk::ShellContext s;
  s.allow_automation = allow_automation;
  s.product_name = cfg.identity.product_name;
  s.version = cfg.identity.version;
  s.identifier = cfg.identity.identifier;
  s.asset_scheme = std::string(config::kAssetScheme);
  s.asset_origin = std::string(config::kAssetOrigin);
  for (const auto& w : cfg.windows) {
    if (!w.create) continue;
    shell::gtk::WindowSpec spec;
    spec.label = w.label;
    spec.url = w.url;
    spec.title = w.title;
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    spec.center = w.center;
    spec.background_rgba = (std::uint32_t{w.background_color.red} << 24) |
                           (std::uint32_t{w.background_color.green} << 16) |
                           (std::uint32_t{w.background_color.blue} << 8) | w.background_color.alpha;
    spec.resizable = w.resizable;
    spec.decorations = w.decorations;
    spec.visible = w.visible;
    spec.fullscreen = w.fullscreen;
    spec.maximized = w.maximized;
    s.windows.push_back(std::move(spec));
  }
  s.window_icon_rgba.assign(context.window_icon.begin(), context.window_icon.end());
  s.serve_asset = [](std::string_view uri) {
    config::AssetResponse r = config::serve_asset(uri);
    return shell::gtk::AssetReply{r.status, std::move(r.content_type), std::move(r.body), std::move(r.headers)};
  };
  s.check_access = [](std::string_view wire, std::string_view label, std::string_view url) {
    return config::check_access(wire, label, url);
  };
  s.shell_open_allowed = [](std::string_view address) { return config::shell_open_allowed(address); };
  return s;
}

struct ContextJob {
  const config::AssetTable* assets = nullptr;
  std::optional<Result<config::AppContext>> result;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result.emplace(config::build_context(*job->assets));
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatal);
}

}  // namespace

int main(int argc, char** argv) {
  // The program's accessibility reader (started by the program itself) serves and ends here.
  accessibility::serve_reader_if_asked(argc, argv);
  // The command line first: help, the version and a wrong option answer without a display and
  // without reaching a running copy.
  const app::CommandLine command_line = app::parse_command_line({argv + 1, argv + argc});
  switch (command_line.action) {
    case app::CommandLine::Action::help:
      std::fputs(app::usage_text().c_str(), stdout);
      return 0;
    case app::CommandLine::Action::version:
      std::fputs(app::version_text().c_str(), stdout);
      return 0;
    case app::CommandLine::Action::refuse:
      std::fprintf(stderr, "%s\n\n%s", command_line.problem.c_str(), app::usage_text().c_str());
      return 2;
    case app::CommandLine::Action::run:
      break;
  }
  // Before any thread and before the toolkit: a normal start keeps no way into its web processes
  // that a variable in its environment would open. A test start keeps them (it is driven so).
  if (!command_line.automation) {
    for (const auto& name : shell::gtk::remove_debugging_channel_variables())
      std::fprintf(stderr, "corvu-os: ignoring %s (a debugging channel into the window; only --automation keeps it)\n",
                   name.c_str());
  }

  // The platform's facilities, chosen once before any other thread starts.
  auto chosen = platform::make_system_platform();
  // The window is on the accessibility bus itself: other applications are read from a child of
  // the program, whose connection to the bus the window's main loop never touches.
  if (chosen)
    chosen->accessibility =
        accessibility::make_atspi_reader_accessibility({"/proc/self/exe", accessibility::kReaderFlag});
  auto used = app::use_platform(std::move(chosen));
  if (!used) fatal(used.error().message);
  static const platform::Platform facilities = std::move(used).value();
  // 1-6: the builder and the plug-ins, in the order they are initialised.
  shell::gtk::ShellBuilder builder;
  builder.log_plugin(shell::gtk::LogPluginSettings{"corvu-os", log::kMaxLogFileBytes, true});
  builder.single_instance_plugin(&app::on_second_instance);
  builder.shell_open_plugin();
  builder.dialog_plugin();
  builder.fs_plugin();
  builder.updater_plugin(shell::gtk::updater_plugin_commands());
  builder.process_plugin();
  builder.window_state_plugin(".window-state.json");

  // 7: dispatcher, window events, start-up step.
  static app::Dispatcher dispatcher;
  app::bind_all_commands(dispatcher, facilities);
  static const app::LifecycleHooks hooks = lifecycle_hooks();
  builder.invoke_handler(dispatcher.handler());
  builder.on_window_event([](std::string_view label, shell::gtk::WindowEventKind kind) {
    app::on_window_event(label, to_window_event(kind), hooks);
  });
  builder.setup([](shell::AppHandle& app) { return app::setup_app(app); });

  // 8: the application context, on a thread with an 8 MiB stack.
  ContextJob job;
  job.assets = &config::default_asset_table();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, build_context_thread, &job); err != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok())
    fatal("failed to build the generated context: " +
          (job.result ? job.result->error().message : std::string("no result")));
  const config::AppContext context = std::move(*job.result).value();
  app::set_support_url(context.config->support_url);

  // 9-10: the application.
  auto shell = builder.build(shell_context(context, command_line.automation));
  if (!shell) fatal("error while building Corvu OS: " + shell.error().message);

  // 11: the event loop; the exit steps run inside it.
  bool cleaned_up = true;
  int code = shell.value()->run([&cleaned_up](shell::AppHandle&, shell::gtk::RunEventKind event) {
    if (event == shell::gtk::RunEventKind::exit) cleaned_up = app::on_run_event(app::RunEvent::exit, hooks);
  });
  log::flush();
  // A clean-up still running past its bound holds runtime threads that cannot be joined.
  if (!cleaned_up) std::_Exit(code);
  // A blocking call that never returns (a credential-store prompt nobody answers) must not keep
  // the program from ending once its exit steps are done.
  if (!runtime::shutdown_within(kRuntimeJoinBound)) {
    log::warn("app", "[corvu-os] A blocking task was still running {} ms after exit; exiting anyway",
              kRuntimeJoinBound.count());
    log::flush();
    std::_Exit(code);
  }
  std::exit(code);
}
