// GTK 3 + WebKitGTK 4.1 backend of the desktop shell: the builder and its plug-ins, the run loop
// and the exit steps, and the desktop's default handler. Every toolkit call happens on the main
// thread; other threads reach it only through post_to_main(). The other concerns have files of
// their own: asset_scheme, window (and window_commands), web_view, page_channel, menu_bar,
// dialogs; the state they share is in shell_impl.h.
#include "platform/shell/gtk/gtk_shell.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/known_folders.h"
#include "diagnostics/log.h"
#include "diagnostics/log_file.h"
#include "platform/glib_handles.h"
#include "platform/shell/gtk/asset_scheme.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/gtk/window.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window_state.h"

namespace corvu::shell::gtk {
namespace {

constexpr int kFatalExitCode = 101;

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// Records of GLib, GTK and WebKit pass through the program's logger like every other record.
GLogWriterOutput glib_log_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length >= 0 || !fields[i].value) continue;  // only text fields
    if (key == "MESSAGE")
      message = static_cast<const char*>(fields[i].value);
    else if (key == "GLIB_DOMAIN")
      domain = static_cast<const char*>(fields[i].value);
  }
  log::Level l = log::Level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    l = log::Level::error;
  else if (level & G_LOG_LEVEL_WARNING)
    l = log::Level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    l = log::Level::info;
  log::write(l, domain, message);
  return G_LOG_WRITER_HANDLED;
}

void restart_process() {
  auto args = own_command_line();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  log::flush();
  ::execv("/proc/self/exe", argv.data());
  log::error(kShellLogTarget, "[corvu-os] Restart failed: {}", std::strerror(errno));
}

// A WebDriver session asks for a browsing context: it gets the main window's view, once. The
// program opens no windows for a driver; a second ask (a driver's "new window") is refused.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  auto main = shell->windows.find("main");
  if (main == shell->windows.end() || !main->second->view_ || shell->main_view_driven) return nullptr;
  shell->main_view_driven = true;
  return main->second->view_;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  log::info(kShellLogTarget, "[corvu-os] An automation session started");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvu-os");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  shell->main_view_driven = false;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

}  // namespace

// ---- the desktop and the exit ----------------------------------------------------------------

Result<void> GtkShell::Impl::open_with_default(std::string_view uri) {
  std::string target(uri);
  if (!target.empty() && target.front() == '/') {
    // A plain path becomes a file address; the desktop chooses the program.
    char* file_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!file_uri) return Error("The path " + target + " cannot be opened.");
    target = file_uri;
    g_free(file_uri);
  }
  platform::GErrorSlot err;
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, err.out()))
    return Error("Failed to open " + std::string(uri) + ": " + err.text());
  return ok();
}

void GtkShell::Impl::request_exit(int code) {
  exit_code = code;
  post_to_main([this] {
    if (!quitting.exchange(true)) gtk_main_quit();
  });
}

// ---- the shell's own commands that are not windows or dialogs --------------------------------

bool GtkShell::Impl::shell_open_allowed(std::string_view address) {
  assert_main_thread();
  return ctx.shell_open_allowed && ctx.shell_open_allowed(address);
}

bool GtkShell::Impl::run_updater(std::string_view op, const Json& args, ReplyChannel reply) {
  assert_main_thread();
  if (!updater_commands) return false;
  updater_commands(op, args, std::move(reply));
  return true;
}

void GtkShell::Impl::restart() {
  assert_main_thread();
  restart_requested = true;
  request_exit(0);
}

// ---- builder ---------------------------------------------------------------------------------

enum class PluginKind { log, single_instance, shell_open, dialog, fs, updater, process, window_state };

struct ShellBuilder::State {
  std::vector<PluginKind> plugins;
  LogPluginSettings log;
  SecondInstanceHandler second_instance;
  PluginCommandHandler updater;
  std::string window_state_file = std::string(kWindowStateFile);
  CommandHandler commands;
  WindowEventHandler window_event;
  SetupHook setup;
};

ShellBuilder::ShellBuilder() : state_(std::make_unique<State>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::log_plugin(LogPluginSettings s) {
  state_->log = std::move(s);
  state_->plugins.push_back(PluginKind::log);
  return *this;
}
ShellBuilder& ShellBuilder::single_instance_plugin(SecondInstanceHandler cb) {
  state_->second_instance = std::move(cb);
  state_->plugins.push_back(PluginKind::single_instance);
  return *this;
}
ShellBuilder& ShellBuilder::shell_open_plugin() {
  state_->plugins.push_back(PluginKind::shell_open);
  return *this;
}
ShellBuilder& ShellBuilder::dialog_plugin() {
  state_->plugins.push_back(PluginKind::dialog);
  return *this;
}
ShellBuilder& ShellBuilder::fs_plugin() {
  state_->plugins.push_back(PluginKind::fs);
  return *this;
}
ShellBuilder& ShellBuilder::updater_plugin(PluginCommandHandler commands) {
  state_->updater = std::move(commands);
  state_->plugins.push_back(PluginKind::updater);
  return *this;
}
ShellBuilder& ShellBuilder::process_plugin() {
  state_->plugins.push_back(PluginKind::process);
  return *this;
}
ShellBuilder& ShellBuilder::window_state_plugin(std::string file_name) {
  state_->window_state_file = std::move(file_name);
  state_->plugins.push_back(PluginKind::window_state);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  state_->commands = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  state_->window_event = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}

Result<std::unique_ptr<GtkShell>> ShellBuilder::build(ShellContext context) {
  mark_main_thread();
  auto impl = std::make_unique<GtkShell::Impl>();
  impl->ctx = std::move(context);
  impl->commands = std::move(state_->commands);
  impl->on_window_event = std::move(state_->window_event);
  impl->setup = std::move(state_->setup);

  const auto has = [&](PluginKind k) {
    return std::find(state_->plugins.begin(), state_->plugins.end(), k) != state_->plugins.end();
  };
  // The single-instance check runs before the log file is opened: a later start must never
  // delete or begin afresh the file that the running instance writes.
  if (has(PluginKind::single_instance)) {
    Handover mine{own_command_line(), current_dir()};
    auto folder = instance_folder(impl->ctx.identifier);
    if (!folder) return Error("single instance: " + folder.error().message);
    auto lock = acquire_instance(*folder, impl->ctx.identifier, mine);
    if (!lock) return Error("single instance: " + lock.error().message);
    if (!lock.value()) {
      // Said where it was started, so a start from a terminal does not look like nothing happened.
      std::printf("%s is already running \u2014 its window was brought to the front.\n",
                  impl->ctx.product_name.c_str());
      std::fflush(stdout);
      log::flush();
      std::exit(0);
    }
    impl->instance = std::move(lock).value();
    impl->on_second_instance = std::move(state_->second_instance);
  }

  // Set before the toolkit and the web processes start.
  const bool cpu_painting = choose_web_painting("/dev/dri");
  keep_web_mmap_threshold();
  // Both parts of the windows' WM_CLASS (and the Wayland application id) are the desktop entry's
  // name, whatever the executable is called: corvu-os.desktop's StartupWMClass, so docks and task
  // switchers group the windows with the entry. The toolkit's start sets a capitalised class, so
  // ours comes after it (before any window exists).
  g_set_prgname("corvu-os");
  if (!gtk_init_check(nullptr, nullptr)) return Error("the window runtime could not be created (no display?)");
  gdk_set_program_class("corvu-os");

  for (PluginKind plugin : state_->plugins) {
    switch (plugin) {
      case PluginKind::log: {
        CORVU_TRY(auto folder, log::log_folder(impl->ctx.identifier));
        log::LogSettings s;
        s.folder = folder;
        s.base_name = state_->log.base_name;
        s.max_file_bytes = state_->log.max_file_bytes;
        s.to_stderr = state_->log.to_stderr;
        auto r = log::install(s);
        if (!r) return Error("log: " + r.error().message);
        g_log_set_writer_func(glib_log_writer, nullptr, nullptr);
        break;
      }
      case PluginKind::single_instance: {
        auto* raw = impl.get();
        impl->instance_watch = g_unix_fd_add(
            impl->instance->listen_fd(), G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
              auto* shell = static_cast<GtkShell::Impl*>(data);
              if (auto h = shell->instance->accept_one()) {
                if (shell->on_second_instance) shell->on_second_instance(*shell, h->args, h->cwd);
              }
              return G_SOURCE_CONTINUE;
            },
            raw);
        break;
      }
      case PluginKind::updater:
        impl->updater_commands = std::move(state_->updater);
        break;
      case PluginKind::window_state: {
        auto base = known_folders::roaming_app_data();
        if (base)
          impl->window_states = WindowStateStore::load(*base / impl->ctx.identifier / state_->window_state_file);
        break;
      }
      case PluginKind::shell_open:
      case PluginKind::dialog:
      case PluginKind::fs:  // registered; nothing of it is open to the page
      case PluginKind::process:
        break;
    }
  }

  if (cpu_painting)
    log::info(kShellLogTarget, "[corvu-os] No GPU render node: the web views paint on the processor");
  register_asset_scheme(impl->ctx);
  keep_web_data_private();
  if (impl->ctx.allow_automation) {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    log::warn(kShellLogTarget, "[corvu-os] Started for automation: a WebDriver client may drive the pages");
  }

  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// ---- run -------------------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() {
  if (impl_ && impl_->instance_watch) g_source_remove(impl_->instance_watch);
}

AppHandle& GtkShell::handle() { return *impl_; }

int GtkShell::run(RunEventHandler on_run_event) {
  assert_main_thread();
  Impl& s = *impl_;
  struct Ready {
    Impl* shell;
    RunEventHandler* on_run_event;
  } ready{&s, &on_run_event};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        Impl& shell = *r->shell;
        // The first window starts WebKit's processes, which keep the creation mask they start
        // with: what they store (local storage, cookies, caches) is the user's alone.
        const mode_t mask = ::umask(077);
        for (const auto& spec : shell.ctx.windows) {
          auto w = shell.create_window(spec);
          if (!w) {
            ::umask(mask);
            std::fprintf(stderr, "error while running Corvu OS: %s\n", w.error().message.c_str());
            shell.fatal = true;
            shell.quitting = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
        }
        ::umask(mask);
        if (*r->on_run_event) (*r->on_run_event)(shell, RunEventKind::ready);
        if (shell.setup) {
          auto result = shell.setup(shell);
          if (!result) {
            std::fprintf(stderr, "error while running Corvu OS: %s\n", result.error().message.c_str());
            shell.fatal = true;
            shell.quitting = true;
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      &ready, nullptr);

  // SIGTERM, SIGINT and SIGHUP end the program the way closing its last window does: on the main
  // loop, through the exit steps (window state saved, agents ended, the last log line).
  guint signal_sources[3] = {};
  const int kEndSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    signal_sources[i] = g_unix_signal_add(
        kEndSignals[i],
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<Impl*>(data);
          log::info(kShellLogTarget, "[corvu-os] Ending on a signal");
          shell->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &s);
  }

  set_loop_running(true);
  gtk_main();
  set_loop_running(false);
  for (guint source : signal_sources)
    if (source) g_source_remove(source);

  if (s.fatal) {
    // A failed start-up ends at once; none of the exit steps run.
    log::flush();
    return kFatalExitCode;
  }
  if (on_run_event) on_run_event(s, RunEventKind::exit_requested);
  // The plug-ins see the exit first: the window state is saved.
  if (s.window_states) {
    for (auto& [label, w] : s.windows) s.capture_state(*w);
    auto saved = s.window_states->save();
    if (!saved) log::warn(kShellLogTarget, "[corvu-os] Window state not saved: {}", saved.error().message);
  }
  if (on_run_event) on_run_event(s, RunEventKind::exit);
  log::flush();
  s.instance.reset();  // the next start may become the running instance
  if (s.restart_requested) restart_process();
  return s.exit_code;
}

}  // namespace corvu::shell::gtk
