#pragma once
// The GTK 3 + WebKitGTK 4.1 desktop shell, as the program's entry assembles it. This header is
// toolkit-free so main.cpp stays outside the backend.
//
// Implements: windows by label with one web view each, the asset scheme, the injected page bridge
// (window.__CORVU_IPC__, script-message handler "corvu"), the access check before every command,
// replies and events from any thread, the built-in plug-in commands (event, window, webview,
// shell open, dialogs, updater, process restart, app), the application menu with accelerators,
// single instance, window state and the log plug-in. Lacks: tray icons, image/path/menu/resources
// plug-in commands (granted names of those answer null), developer tools.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/invocation.h"

namespace corvu::shell::gtk {

struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";  // inside the assets unless it is an absolute address
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  std::uint32_t background_rgba = 0x000000ffu;
  bool resizable = true;
  bool keep_above = false;
  std::optional<int> x;  // with y: the window's place on screen instead of the window manager's
  std::optional<int> y;
  bool decorations = true;
  bool visible = true;
  bool focus = true;  // takes the keyboard focus when first shown
  bool fullscreen = false;
  bool maximized = false;
};

struct AssetReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the shell takes over from the compiled configuration.
struct ShellContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string asset_scheme = "corvu";
  std::string asset_origin = "corvu://localhost";
  std::vector<WindowSpec> windows;
  // The default window icon: 32 x 32 RGBA rows, top to bottom (empty: the toolkit's default).
  std::vector<std::uint8_t> window_icon_rgba;
  // Answers one asset request; `request_uri` is the full address the web view asked for.
  std::function<AssetReply(std::string_view request_uri)> serve_asset;
  // Admits or refuses one page call (its error text is the refusal sentence).
  std::function<Result<void>(std::string_view wire_name, std::string_view window_label, std::string_view page_url)>
      check_access;
  // The shell-open address rule.
  std::function<bool(std::string_view address)> shell_open_allowed;
  // Lets a WebDriver client (WebKitWebDriver, through the inspector server its launcher names in
  // WEBKIT_INSPECTOR_SERVER) drive the windows' pages. Off unless a test starts the program so.
  bool allow_automation = false;
};

enum class WindowEventKind { close_requested, destroyed, focused, moved, resized, other };
enum class RunEventKind { ready, exit_requested, exit };

using SecondInstanceHandler =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;
using WindowEventHandler = std::function<void(std::string_view window_label, WindowEventKind event)>;
using SetupHook = std::function<Result<void>(AppHandle& app)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEventKind event)>;
// A plug-in's commands: `command` is the part after "plugin:<name>|"; reply exactly once.
using PluginCommandHandler = std::function<void(std::string_view command, const Json& args, ReplyChannel reply)>;

struct LogPluginSettings {
  std::string base_name = "corvu-os";
  std::uint64_t max_file_bytes = 5'000'000;
  bool to_stderr = true;
};

class GtkShell;

// Plug-ins are initialised in registration order when the shell is built.
class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;

  ShellBuilder& log_plugin(LogPluginSettings settings);
  ShellBuilder& single_instance_plugin(SecondInstanceHandler on_second_instance);
  ShellBuilder& shell_open_plugin();
  ShellBuilder& dialog_plugin();
  ShellBuilder& fs_plugin();
  ShellBuilder& updater_plugin(PluginCommandHandler commands = {});
  ShellBuilder& process_plugin();
  ShellBuilder& window_state_plugin(std::string file_name);

  ShellBuilder& invoke_handler(CommandHandler handler);
  ShellBuilder& on_window_event(WindowEventHandler handler);
  ShellBuilder& setup(SetupHook hook);

  // Creates the window runtime and initialises the plug-ins. A later start of an already running
  // program hands over to it here and the process ends with exit code 0.
  Result<std::unique_ptr<GtkShell>> build(ShellContext context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class GtkShell {
 public:
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop on the calling (main) thread until the program ends and returns the exit
  // code: the exit request's code, 0 when the last window closed, 101 when the setup hook failed.
  // A requested restart re-executes the program and does not return.
  int run(RunEventHandler on_run_event);

  AppHandle& handle();

  struct Impl;

 private:
  friend class ShellBuilder;
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The updater plug-in's commands (check, download_and_install) over the self-update service.
PluginCommandHandler updater_plugin_commands();

// Pure helpers, exposed for tests.
// "CmdOrCtrl+Shift+F" -> "<Control><Shift>F"; nullopt for a text the shell cannot bind.
std::optional<std::string> to_gtk_accelerator(std::string_view accelerator);
// The script injected into every page of a window with this label.
std::string bridge_script(std::string_view window_label, std::string_view scheme = "corvu",
                          std::string_view host = "localhost");
// The JavaScript that settles one call / delivers one event.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json_value);
std::string event_script(std::string_view event, std::string_view json_payload);
// Whether a page address lies within the asset origin ("corvu://localhost" and below only).
bool is_asset_origin(std::string_view page_url, std::string_view asset_origin);
// Whether a sign-in window may show an outside address: https, or http to this computer only.
bool sign_in_address_allowed(std::string_view url);
// Decides one page call before anything runs: nullopt admits it, otherwise the refusal sentence.
// A page outside the asset origin can call nothing, whatever the capability says.
std::optional<std::string> refuse_call(const ShellContext& ctx, std::string_view wire_name,
                                       std::string_view window_label, std::string_view page_url);
// The address a window spec's url loads: asset paths become "<origin>/<path>".
std::string resolve_window_url(std::string_view url, std::string_view asset_origin);
// Parses one page message {id, cmd, args}; the error names what is wrong.
struct PageMessage {
  std::uint64_t id = 0;
  std::string cmd;
  Json args;
};
Result<PageMessage> parse_page_message(std::string_view text);
// The id of a message that parse_page_message refused, when its top-level "id" can still be read
// (e.g. a lone UTF-16 surrogate later in the text): the page's call then gets its error reply.
std::optional<std::uint64_t> page_message_id(std::string_view text);
// Whether a window's view may load `uri` in place of its page: the program's windows stay on the
// asset origin (about:blank and the page's own blob: addresses too); only sign-in windows
// ("oauth-*") may leave it, for what sign_in_address_allowed admits.
bool window_may_load(std::string_view window_label, std::string_view uri, std::string_view asset_origin);

// Environment variables that open a channel into the web view's processes from outside: WebKit's
// inspector servers, code or a command put in front of its processes, JavaScriptCore's options,
// the toolkit's own inspector, and WebKit's debug log (which would write the addresses the page
// loads, tokens in them, to standard error).
bool is_debugging_channel_variable(std::string_view name);
// Removes every such variable from this process's environment and answers their names. Call it
// first thing in main, before any thread or the toolkit starts, unless the program was started
// for tests.
std::vector<std::string> remove_debugging_channel_variables();

// Whether `dri_folder` holds a GPU render node (renderD*): without one, GL is Mesa's software one.
bool has_render_node(const std::filesystem::path& dri_folder);
// Sets the environment the web processes paint by, before they start: where `dri_folder` holds no
// render node, WebKit paints on the CPU. Values already set win. Answers whether the web
// processes will paint on the CPU.
bool choose_web_painting(const std::filesystem::path& dri_folder);
// Keeps glibc's threshold for mapping large blocks on their own fixed (128 KB) in the web
// processes, before they start, so the large buffers they free go back to the system. A value
// already set wins.
void keep_web_mmap_threshold();

// Makes `folder` (created when missing) and what it holds this user's alone: folders 0700, files
// 0600; links are not followed, entries of other users are left, a few levels deep at most.
// Answers how many modes it changed.
std::size_t make_private_tree(const std::filesystem::path& folder);

}  // namespace corvu::shell::gtk
