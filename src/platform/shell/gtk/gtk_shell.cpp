// GTK 3 + WebKitGTK 4.1 backend of the desktop shell. Every toolkit call happens on the main
// thread; other threads reach it only through post_to_main().
#include "platform/shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <csignal>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/known_folders.h"
#include "diagnostics/log.h"
#include "diagnostics/log_file.h"
#include "platform/glib_handles.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/shell_commands.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window_state.h"

namespace corvu::shell::gtk {
namespace {

constexpr std::string_view kTarget = "corvu_os::shell";
constexpr int kFatalExitCode = 101;

std::string json_error(std::string_view sentence) { return OrderedJson(std::string(sentence)).dump(); }

}  // namespace

class GtkWindowHandle;

struct GtkShell::Impl final : AppHandle, ShellSurface {
  ShellContext ctx;
  CommandHandler commands;
  SecondInstanceHandler on_second_instance;
  WindowEventHandler on_window_event;
  SetupHook setup;
  PluginCommandHandler updater_commands;
  bool window_state_enabled = false;
  std::optional<WindowStateStore> window_states;
  std::unique_ptr<InstanceLock> instance;
  guint instance_watch = 0;

  // Main thread only.
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  std::optional<Menu> menu;
  MenuEventHandler menu_handler;
  std::atomic<bool> quitting{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart_requested{false};
  bool fatal = false;
  std::uint64_t next_view_id = 1;
  // X11 ids of the realized top-level windows: written on the main thread, read by captures.
  std::mutex xid_mutex;
  std::map<GtkWidget*, std::uint64_t> xids;

  // AppHandle
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  std::string focused_window_label() override;
  std::vector<std::uint64_t> native_window_ids() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<void> open_with_default(std::string_view uri) override;
  std::optional<std::string> pick_save_path(std::string_view default_name,
                                            const std::vector<FileFilter>& filters = {}) override;
  std::optional<std::string> pick_folder() override;
  std::optional<std::string> pick_path(DialogRequest request);  // any thread but the main one
  void request_exit(int code) override;
  Result<void> set_app_menu(Menu m, MenuEventHandler handler) override;

  // Main thread.
  Result<std::shared_ptr<GtkWindowHandle>> create_window(const WindowSpec& spec);
  void emit_to_views(std::string_view only_label, const std::string& script);
  void on_page_message(GtkWindowHandle& win, std::string_view text);

  // ShellSurface: the shell's own commands, on the main thread.
  void emit_event(std::string_view only_label, std::string_view event, const Json& payload) override;
  Result<OrderedJson> window_op(std::string_view label, std::string_view op, const Json& args) override;
  Result<void> create_webview_window(const WebviewWindowRequest& request) override;
  Result<void> set_webview_zoom(std::string_view label, double level) override;
  bool shell_open_allowed(std::string_view address) override;
  void show_dialog(std::string_view caller_label, const DialogRequest& request,
                   std::function<void(OrderedJson)> done) override;
  bool run_updater(std::string_view op, const Json& args, ReplyChannel reply) override;
  void restart() override;
  std::string app_version() override { return ctx.version; }
  std::string app_name() override { return ctx.product_name; }
  std::string app_identifier() override { return ctx.identifier; }
  void window_gone(const std::string& label);
  void capture_state(GtkWindowHandle& win);
  void build_menu_bar(GtkWindowHandle& win);
  GtkWindowHandle* focused_window();
};

// One window with its web view. Public methods may be called from any thread.
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkShell::Impl& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~GtkWindowHandle() override {
    // The last reference may be dropped on any thread; GObjects are released on the main one.
    if (GtkAccelGroup* accel = accel_) {
      if (on_main_thread())
        g_object_unref(accel);
      else
        post_to_main([accel] { g_object_unref(accel); });
    }
  }
  GtkWindowHandle(const GtkWindowHandle&) = delete;
  GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;

  std::string label() const override { return label_; }
  Result<void> show() override {
    return op([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Result<void> set_focus() override {
    return op([](GtkWindow* w) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      guint32 stamp = (gw && GDK_IS_X11_WINDOW(gw)) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(w, stamp);
    });
  }
  Result<void> unminimize() override {
    return op([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  Result<bool> is_fullscreen() override {
    return query([this](GtkWindow*) { return fullscreen_; });
  }
  Result<void> set_fullscreen(bool on) override {
    return op([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Result<bool> is_maximized() override {
    return query([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); });
  }
  Result<void> maximize() override {
    return op([](GtkWindow* w) { gtk_window_maximize(w); });
  }
  Result<void> unmaximize() override {
    return op([](GtkWindow* w) { gtk_window_unmaximize(w); });
  }
  Result<void> close() override {
    return op([](GtkWindow* w) { gtk_window_close(w); });
  }

  // Main thread.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  std::string page_url() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  template <class F>
  Result<void> op(F&& f) {
    auto self = shared_from_this();
    return run_on_main([self, f = std::forward<F>(f)]() -> Result<void> {
      if (!self->window_) return Error("The window " + self->label_ + " is closed.");
      f(self->window_);
      return ok();
    });
  }
  template <class F>
  auto query(F&& f) -> Result<std::invoke_result_t<F, GtkWindow*>> {
    using R = std::invoke_result_t<F, GtkWindow*>;
    auto self = shared_from_this();
    return run_on_main([self, f = std::forward<F>(f)]() -> Result<R> {
      if (!self->window_) return Error("The window " + self->label_ + " is closed.");
      return f(self->window_);
    });
  }

  GtkShell::Impl& shell_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool close_held_ = false;  // a held close was sent to the page, which has not destroyed the window yet
  WindowGeometryTracker geometry_;
  int normal_x_ = 0, normal_y_ = 0;  // last position while neither maximised nor full screen
  int normal_w_ = 0, normal_h_ = 0;  // last size while neither maximised nor full screen
  WindowGeometry last_state;
  bool state_captured = false;
};

namespace {

// ---- asset scheme ----------------------------------------------------------------------------

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetReply reply = shell->ctx.serve_asset ? shell->ctx.serve_asset(uri ? uri : "")
                                            : AssetReply{500, "text/plain", "No asset server.", {}};
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- page messages ---------------------------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;  // not from our bridge: nothing to answer
  // Parsed straight from the engine's buffer, no copy first: page messages may be megabytes.
  char* text = jsc_value_to_string(value);
  try {
    win->shell_.on_page_message(*win, text ? std::string_view(text) : std::string_view());
  } catch (...) {
    // Never through WebKit's C frames; on_page_message answers what it can itself.
    log::error(kTarget, "[corvu-os] A page message could not be handled");
  }
  g_free(text);
}

// Evaluates a script in a view if that view still exists; main thread.
void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---- menu ------------------------------------------------------------------------------------

struct MenuClick {
  GtkShell::Impl* shell;
  MenuEntry entry;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<MenuClick*>(data);
  auto* shell = click->shell;
  const MenuEntry& e = click->entry;
  if (e.kind == MenuEntry::Kind::item) {
    if (shell->menu_handler) shell->menu_handler(*shell, e.id);
    return;
  }
  GtkWindowHandle* focused = shell->focused_window();
  auto editing = [&](const char* command) {
    if (focused && focused->view()) webkit_web_view_execute_editing_command(focused->view(), command);
  };
  switch (e.predefined) {
    case PredefinedItem::quit:
      shell->request_exit(0);
      break;
    case PredefinedItem::close_window:
      if (focused) gtk_window_close(focused->gtk_window());
      break;
    case PredefinedItem::undo:
      editing(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::redo:
      editing(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::cut:
      editing(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::copy:
      editing(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::paste:
      editing(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::select_all:
      editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::minimize:
      if (focused) gtk_window_iconify(focused->gtk_window());
      break;
    case PredefinedItem::bring_all_to_front:
      for (auto& [label, w] : shell->windows)
        if (w->gtk_window()) gtk_window_present(w->gtk_window());
      break;
  }
}

GtkWidget* build_menu_items(GtkShell::Impl* shell, GtkAccelGroup* accel, const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_mnemonic(e.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu_items(shell, accel, e.children));
        break;
      case MenuEntry::Kind::item:
      case MenuEntry::Kind::predefined: {
        std::string label =
            e.label.empty() && e.kind == MenuEntry::Kind::predefined ? default_label(e.predefined) : e.label;
        // Own labels are shown as written; only the shell's defaults carry access keys.
        item = e.kind == MenuEntry::Kind::predefined && e.label.empty() ? gtk_menu_item_new_with_mnemonic(label.c_str())
                                                                        : gtk_menu_item_new_with_label(label.c_str());
        std::string accel_text =
            e.kind == MenuEntry::Kind::predefined ? default_accelerator(e.predefined) : e.accelerator;
        if (auto gtk_accel = to_gtk_accelerator(accel_text)) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(gtk_accel->c_str(), &key, &mods);
          if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
        auto* click = new MenuClick{shell, e};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_menu_activate), click,
            [](gpointer d, GClosure*) { delete static_cast<MenuClick*>(d); }, GConnectFlags{});
        break;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// ---- window signals --------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  // A page without the bridge (one that failed to load) could never answer: that close is not held.
  if (holds_close(win->label_) && is_asset_origin(win->page_url(), win->shell_.ctx.asset_origin)) {
    if (!win->close_held_) {
      // The page docks its panel first and then destroys the window itself.
      win->close_held_ = true;
      win->shell_.emit_to_views(win->label_, event_script(kCloseRequestedEvent, "null"));
      return TRUE;
    }
    // Asked again before the page destroyed it: a page that never answers must not leave the user
    // with a window that cannot be closed.
    log::warn(kTarget, "[corvu-os] The window {} did not answer its close; closing it", win->label_);
  }
  win->shell_.capture_state(*win);
  if (win->shell_.on_window_event) win->shell_.on_window_event(win->label_, WindowEventKind::close_requested);
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  std::lock_guard lock(win->shell_.xid_mutex);
  win->shell_.xids[widget] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

void on_unrealize(GtkWidget* widget, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  std::lock_guard lock(win->shell_.xid_mutex);
  win->shell_.xids.erase(widget);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  std::string label = win->label_;
  GtkShell::Impl& shell = win->shell_;
  win->window_ = nullptr;
  win->view_ = nullptr;
  if (shell.on_window_event) shell.on_window_event(label, WindowEventKind::destroyed);
  shell.window_gone(label);  // may drop the last reference to win
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  win->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  win->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (!win->fullscreen_ && !win->maximized_) {
    win->normal_x_ = x;
    win->normal_y_ = y;
    win->normal_w_ = width;
    win->normal_h_ = height;
  }
  // Physical pixels, as inner_size answers.
  const int scale = gtk_widget_get_scale_factor(widget);
  auto change = win->geometry_.update(x * scale, y * scale, width * scale, height * scale);
  if (change.moved) win->shell_.emit_to_views(win->label_, event_script(kWindowMovedEvent, change.moved->dump()));
  if (change.resized) win->shell_.emit_to_views(win->label_, event_script(kWindowResizedEvent, change.resized->dump()));
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  if (win->shell_.on_window_event) win->shell_.on_window_event(win->label_, WindowEventKind::focused);
  return FALSE;
}

// The microphone and camera (and the names of the devices) go only to the program's own pages; every other permission,
// and any request from a page of another origin, is refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  const bool media =
      WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (media && is_asset_origin(win->page_url(), win->shell_.ctx.asset_origin))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // window.open and target=_blank navigations never open a web view of their own.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* shell = static_cast<GtkShell::Impl*>(data);
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (uri && shell->ctx.shell_open_allowed && shell->ctx.shell_open_allowed(uri)) (void)shell->open_with_default(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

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
  log::error("corvu_os::shell", "[corvu-os] Restart failed: {}", std::strerror(errno));
}

}  // namespace

// ---- GtkShell::Impl --------------------------------------------------------------------------

Result<std::shared_ptr<GtkWindowHandle>> GtkShell::Impl::create_window(const WindowSpec& spec) {
  assert_main_thread();
  if (windows.count(spec.label)) return Error("A window labelled " + spec.label + " already exists.");
  auto win = std::make_shared<GtkWindowHandle>(*this, spec.label);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string host = ctx.asset_origin.substr(ctx.asset_origin.find("://") + 3);
  std::string script = bridge_script(spec.label, ctx.asset_scheme, host);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler(ucm, "corvu");
  g_signal_connect(ucm, "script-message-received::corvu", G_CALLBACK(on_script_message), win.get());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  GdkRGBA bg{((spec.background_rgba >> 24) & 0xff) / 255.0, ((spec.background_rgba >> 16) & 0xff) / 255.0,
             ((spec.background_rgba >> 8) & 0xff) / 255.0, (spec.background_rgba & 0xff) / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), win.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = static_cast<int>(spec.min_width);
    geo.min_height = static_cast<int>(spec.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  if (ctx.window_icon_rgba.size() == 32u * 32u * 4u) {
    GBytes* pixels = g_bytes_new(ctx.window_icon_rgba.data(), ctx.window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focus);
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (spec.x && spec.y) gtk_window_move(GTK_WINDOW(window), *spec.x, *spec.y);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.keep_above);

  win->window_ = GTK_WINDOW(window);
  win->view_ = view;
  win->accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), win->accel_);
  win->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), win->box_);
  gtk_box_pack_end(GTK_BOX(win->box_), GTK_WIDGET(view), TRUE, TRUE, 0);
  if (menu) build_menu_bar(*win);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), win.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), win.get());
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), win.get());
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), win.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), win.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), win.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), win.get());

  bool visible = spec.visible;
  if (window_states) {
    if (auto saved = window_states->get(spec.label)) {
      gtk_window_set_default_size(GTK_WINDOW(window), saved->width, saved->height);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
      gtk_window_move(GTK_WINDOW(window), saved->prev_x, saved->prev_y);
      if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window));
      if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
      gtk_window_set_decorated(GTK_WINDOW(window), saved->decorated);
      visible = restored_visibility(spec.label, spec.visible, &*saved);
      win->normal_x_ = saved->prev_x;
      win->normal_y_ = saved->prev_y;
      win->normal_w_ = saved->width;
      win->normal_h_ = saved->height;
    }
  }
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (spec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  windows[spec.label] = win;
  webkit_web_view_load_uri(view, resolve_window_url(spec.url, ctx.asset_origin).c_str());
  gtk_widget_show_all(win->box_);
  if (visible) gtk_widget_show(window);
  return win;
}

void GtkShell::Impl::build_menu_bar(GtkWindowHandle& win) {
  assert_main_thread();
  if (win.menubar_) gtk_widget_destroy(win.menubar_);
  // A fresh accelerator group so a replaced menu leaves no stale shortcut behind.
  gtk_window_remove_accel_group(win.window_, win.accel_);
  g_object_unref(win.accel_);
  win.accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(win.window_, win.accel_);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu->submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_menu_items(this, win.accel_, sub.children));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  win.menubar_ = bar;
  gtk_box_pack_start(GTK_BOX(win.box_), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

Result<void> GtkShell::Impl::set_app_menu(Menu m, MenuEventHandler handler) {
  return run_on_main([this, m = std::move(m), handler = std::move(handler)]() mutable -> Result<void> {
    for (const auto& sub : m.submenus)
      if (sub.kind != MenuEntry::Kind::submenu) return Error("A menu bar entry must be a submenu.");
    menu = std::move(m);
    menu_handler = std::move(handler);
    for (auto& [label, w] : windows)
      if (w->window_) build_menu_bar(*w);
    return ok();
  });
}

GtkWindowHandle* GtkShell::Impl::focused_window() {
  for (auto& [label, w] : windows)
    if (w->window_ && gtk_window_is_active(w->window_)) return w.get();
  auto main = windows.find("main");
  return main != windows.end() ? main->second.get() : nullptr;
}

void GtkShell::Impl::capture_state(GtkWindowHandle& win) {
  assert_main_thread();
  if (!window_states || !win.window_) return;
  WindowGeometry g;
  gtk_window_get_size(win.window_, &g.width, &g.height);
  gtk_window_get_position(win.window_, &g.x, &g.y);
  g.maximized = gtk_window_is_maximized(win.window_);
  g.fullscreen = win.fullscreen_;
  g.visible = gtk_widget_get_visible(GTK_WIDGET(win.window_));
  g.decorated = gtk_window_get_decorated(win.window_);
  g.prev_x = (g.maximized || g.fullscreen) ? win.normal_x_ : g.x;
  g.prev_y = (g.maximized || g.fullscreen) ? win.normal_y_ : g.y;
  // A window that ends maximised or full screen comes back at its last normal size.
  if ((g.maximized || g.fullscreen) && win.normal_w_ > 0 && win.normal_h_ > 0) {
    g.width = win.normal_w_;
    g.height = win.normal_h_;
  }
  window_states->put(win.label_, g);
}

void GtkShell::Impl::window_gone(const std::string& label) {
  assert_main_thread();
  windows.erase(label);
  if (windows.empty() && !quitting.exchange(true)) gtk_main_quit();
}

void GtkShell::Impl::emit(std::string_view event, const OrderedJson& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (on_main_thread()) {
    emit_to_views({}, script);
    return;
  }
  post_to_main([this, script = std::move(script)] { emit_to_views({}, script); });
}

void GtkShell::Impl::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (on_main_thread()) {
    emit_to_views(label, script);
    return;
  }
  post_to_main([this, label = std::string(label), script = std::move(script)] { emit_to_views(label, script); });
}

std::vector<std::uint64_t> GtkShell::Impl::native_window_ids() {
  std::lock_guard lock(xid_mutex);
  std::vector<std::uint64_t> out;
  out.reserve(xids.size());
  for (const auto& [widget, xid] : xids) out.push_back(xid);
  return out;
}

std::string GtkShell::Impl::focused_window_label() {
  return run_on_main([this]() -> std::string {
    for (auto& [label, w] : windows)
      if (w->window_ && gtk_window_is_active(w->window_)) return label;
    return {};
  });
}

void GtkShell::Impl::emit_to_views(std::string_view only_label, const std::string& script) {
  assert_main_thread();
  for (auto& [label, w] : windows) {
    if (!only_label.empty() && label != only_label) continue;
    if (!w->view_) continue;
    // Pages not served by the program get no events.
    if (!is_asset_origin(w->page_url(), ctx.asset_origin)) continue;
    evaluate(w->view_, script);
  }
}

std::shared_ptr<Window> GtkShell::Impl::window(std::string_view wanted) {
  return run_on_main([this, label = std::string(wanted)]() -> std::shared_ptr<Window> {
    auto it = windows.find(label);
    if (it == windows.end() || !it->second->window_) return nullptr;
    return it->second;
  });
}

std::vector<std::string> GtkShell::Impl::window_labels() {
  return run_on_main([this] {
    std::vector<std::string> out;
    for (auto& [label, w] : windows) out.push_back(label);
    return out;
  });
}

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

namespace {
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

std::optional<std::string> GtkShell::Impl::pick_path(DialogRequest request) {
  // The chooser answers from its response signal on the main loop; this (worker) thread waits for
  // the user as long as it takes, the window goes on meanwhile.
  if (on_main_thread() || !loop_running()) {
    log::error(kTarget, "[corvu-os] A native chooser was asked for on the main thread or without a main loop");
    return std::nullopt;
  }
  auto answer = std::make_shared<std::promise<OrderedJson>>();
  auto chosen = answer->get_future();
  post_to_main([this, request = std::move(request), answer] {
    GtkWindowHandle* parent = focused_window();
    show_dialog(parent ? parent->label_ : std::string(), request,
                [answer](OrderedJson value) { answer->set_value(std::move(value)); });
  });
  OrderedJson value = chosen.get();
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> GtkShell::Impl::pick_save_path(std::string_view default_name,
                                                          const std::vector<FileFilter>& filters) {
  DialogRequest r;
  r.kind = DialogRequest::Kind::save;
  r.title = "Save";
  r.default_path = std::string(default_name);
  r.filters = filters;
  return pick_path(std::move(r));
}

std::optional<std::string> GtkShell::Impl::pick_folder() {
  DialogRequest r;
  r.kind = DialogRequest::Kind::open;
  r.directory = true;
  r.title = "Choose a folder";
  return pick_path(std::move(r));
}

void GtkShell::Impl::request_exit(int code) {
  exit_code = code;
  post_to_main([this] {
    if (!quitting.exchange(true)) gtk_main_quit();
  });
}

// ---- commands --------------------------------------------------------------------------------

void GtkShell::Impl::on_page_message(GtkWindowHandle& win, std::string_view text) {
  assert_main_thread();
  auto msg = parse_page_message(text);
  if (!msg) {
    auto id = page_message_id(text);
    log::warn(kTarget, "[corvu-os] Dropped a page message from {}: {}", win.label_, msg.error().message);
    // Without an id there is nobody to answer; with one, the call settles with the reason.
    if (id && win.view_ && is_asset_origin(win.page_url(), ctx.asset_origin))
      evaluate(win.view_, reply_script(*id, false, json_error(msg.error().message)));
    return;
  }
  // One reply per call, from any thread, always evaluated on the main thread in the view that
  // asked, if it still exists.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<GtkWindowHandle> weak = win.shared_from_this();
  const std::uint64_t id = msg->id;
  ReplyChannel reply = [this, weak, answered, id](bool ok_flag, std::string json_value) {
    if (answered->exchange(true)) return;
    auto deliver = [this, weak, id, ok_flag, json_value = std::move(json_value)] {
      auto w = weak.lock();
      if (!w || !w->view_) return;
      if (!is_asset_origin(w->page_url(), ctx.asset_origin)) return;
      evaluate(w->view_, reply_script(id, ok_flag, json_value.empty() ? "null" : json_value));
    };
    if (on_main_thread())
      deliver();
    else
      post_to_main(std::move(deliver));
  };

  const std::string page = win.page_url();
  if (auto refused = refuse_call(ctx, msg->cmd, win.label_, page)) {
    reply(false, json_error(*refused));
    return;
  }

  // A handler that throws answers the call with the reason; nothing is thrown back through
  // WebKit's C frames, which would end the program. A reply already sent stays the only one.
  const std::string command = msg->cmd;
  try {
    if (msg->cmd.rfind("plugin:", 0) == 0) {
      run_shell_command(*this, win.label_, msg->cmd, msg->args, reply);
      return;
    }
    Invocation call;
    call.command = msg->cmd;
    call.body = std::move(msg->args);
    call.window_label = win.label_;
    call.page_url = page;
    call.reply = reply;
    bool known = commands && commands(std::move(call), *this);
    if (!known) reply(false, json_error("Command " + command + " not found"));
  } catch (const std::exception& e) {
    log::error(kTarget, "[corvu-os] The command {} failed: {}", command, e.what());
    reply(false, json_error(command + " failed unexpectedly: " + e.what()));
  } catch (...) {
    log::error(kTarget, "[corvu-os] The command {} failed", command);
    reply(false, json_error(command + " failed unexpectedly."));
  }
}

// ---- the shell's own commands (checked by shell_commands before they get here) -------------

void GtkShell::Impl::emit_event(std::string_view only_label, std::string_view event, const Json& payload) {
  emit_to_views(only_label,
                event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

Result<OrderedJson> GtkShell::Impl::window_op(std::string_view label, std::string_view op, const Json& a) {
  assert_main_thread();
  auto it = windows.find(label);
  if (it == windows.end() || !it->second->window_) return Error("The window " + std::string(label) + " is not open.");
  GtkWindowHandle& w = *it->second;
  GtkWindow* gw = w.window_;
  auto value = a.find("value");
  auto bool_value = [&](bool fallback) {
    return value != a.end() && value->is_boolean() ? value->get<bool>() : fallback;
  };
  OrderedJson answer;
  if (op == "is_fullscreen")
    answer = w.fullscreen_;
  else if (op == "is_maximized")
    answer = static_cast<bool>(gtk_window_is_maximized(gw));
  else if (op == "is_minimized") {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gw));
    answer = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (op == "is_visible")
    answer = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gw)));
  else if (op == "is_focused")
    answer = static_cast<bool>(gtk_window_is_active(gw));
  else if (op == "title")
    answer = std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  else if (op == "scale_factor")
    answer = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  else if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    answer = OrderedJson{{"width", width * scale}, {"height", height * scale}};
  } else if (op == "show")
    gtk_widget_show(GTK_WIDGET(gw));
  else if (op == "close")
    gtk_window_close(gw);
  else if (op == "destroy") {
    capture_state(w);
    // After this call returns: the page that asked is still inside its own message handler.
    post_to_main([this, label = std::string(label)] {
      auto found = windows.find(label);
      if (found != windows.end() && found->second->window_) gtk_widget_destroy(GTK_WIDGET(found->second->window_));
    });
  } else if (op == "set_focus")
    (void)w.set_focus();
  else if (op == "set_fullscreen")
    bool_value(true) ? gtk_window_fullscreen(gw) : gtk_window_unfullscreen(gw);
  else if (op == "maximize")
    gtk_window_maximize(gw);
  else if (op == "unmaximize")
    gtk_window_unmaximize(gw);
  else if (op == "internal_toggle_maximize")
    gtk_window_is_maximized(gw) ? gtk_window_unmaximize(gw) : gtk_window_maximize(gw);
  else if (op == "set_title")
    gtk_window_set_title(gw, value != a.end() && value->is_string() ? value->get<std::string>().c_str() : "");
  else if (op == "center")
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER_ALWAYS);
  else if (op == "minimize")
    gtk_window_iconify(gw);
  else if (op == "unminimize")
    gtk_window_deiconify(gw);
  else if (op == "set_size")
    gtk_window_resize(gw, static_cast<int>((*value)["width"].get<double>()),
                      static_cast<int>((*value)["height"].get<double>()));
  return answer;
}

Result<void> GtkShell::Impl::create_webview_window(const WebviewWindowRequest& r) {
  const bool detached = r.label.rfind("detached-", 0) == 0;
  const bool oauth = r.label.rfind("oauth-", 0) == 0;
  if (!detached && !oauth) return Error("Window label " + r.label + " is not allowed; use detached-* or oauth-*.");
  WindowSpec spec;
  spec.label = r.label;
  spec.url = r.url.empty() ? "index.html" : r.url;
  const bool absolute = spec.url.find("://") != std::string::npos;
  // Pop-outs show the program's own pages; only sign-in windows may show an outside page.
  if (absolute && !(oauth && sign_in_address_allowed(spec.url)) && !is_asset_origin(spec.url, ctx.asset_origin))
    return Error("The address " + spec.url + " cannot be shown in window " + r.label + ".");
  spec.title = r.title;
  if (r.width) spec.width = *r.width;
  if (r.height) spec.height = *r.height;
  if (r.min_width) spec.min_width = *r.min_width;
  if (r.min_height) spec.min_height = *r.min_height;
  spec.center = r.center;
  spec.decorations = r.decorations;
  spec.visible = r.visible;
  spec.focus = r.focus;
  spec.resizable = r.resizable;
  spec.keep_above = r.always_on_top;
  if (r.x && r.y) {
    spec.x = static_cast<int>(*r.x);
    spec.y = static_cast<int>(*r.y);
    spec.center = false;
  }
  auto created = create_window(spec);
  if (!created) return Error(created.error().message);
  return ok();
}

Result<void> GtkShell::Impl::set_webview_zoom(std::string_view label, double level) {
  assert_main_thread();
  auto it = windows.find(label);
  if (it == windows.end() || !it->second->view_) return Error("The web view " + std::string(label) + " is not open.");
  webkit_web_view_set_zoom_level(it->second->view_, level);
  return ok();
}

bool GtkShell::Impl::shell_open_allowed(std::string_view address) {
  return ctx.shell_open_allowed && ctx.shell_open_allowed(address);
}

bool GtkShell::Impl::run_updater(std::string_view op, const Json& args, ReplyChannel reply) {
  if (!updater_commands) return false;
  updater_commands(op, args, std::move(reply));
  return true;
}

void GtkShell::Impl::restart() {
  restart_requested = true;
  request_exit(0);
}

namespace {
// One open dialog: answered from its "response" signal, so the main loop keeps running (no nested
// gtk_dialog_run) and the window keeps drawing and answering the page meanwhile.
struct OpenDialog {
  bool chooser = true;
  bool multiple = false;
  std::function<void(OrderedJson)> done;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  OrderedJson answer;
  if (!open->chooser) {
    answer = true;
  } else if (response == GTK_RESPONSE_ACCEPT) {
    // Locations, not only local files: a remote pick comes back as its address, which the caller
    // refuses with a sentence instead of taking it for a cancel.
    std::vector<std::string> paths;
    GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = uris; it; it = it->next) {
      auto* uri = static_cast<char*>(it->data);
      if (gchar* local = g_filename_from_uri(uri, nullptr, nullptr)) {
        paths.emplace_back(local);
        g_free(local);
      } else {
        paths.emplace_back(uri);
      }
      g_free(uri);
    }
    g_slist_free(uris);
    if (open->multiple)
      answer = paths;
    else if (!paths.empty())
      answer = paths.front();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  open->done(std::move(answer));
}
}  // namespace

void GtkShell::Impl::show_dialog(std::string_view caller_label, const DialogRequest& r,
                                 std::function<void(OrderedJson)> done) {
  auto it = windows.find(caller_label);
  GtkWindow* parent = it != windows.end() ? it->second->window_ : nullptr;
  GtkWidget* dialog = nullptr;
  auto open = std::make_unique<OpenDialog>();
  if (r.kind == DialogRequest::Kind::message) {
    GtkMessageType type = r.message_kind == "error"     ? GTK_MESSAGE_ERROR
                          : r.message_kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
    dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", r.message.c_str());
    if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    open->chooser = false;
  } else {
    const bool save = r.kind == DialogRequest::Kind::save;
    GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = r.title.empty() ? (save ? "Save" : "Open") : r.title;
    dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                         save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::filesystem::path dp(r.default_path);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!dp.filename().empty()) gtk_file_chooser_set_current_name(chooser, dp.filename().c_str());
      if (!dp.parent_path().empty()) gtk_file_chooser_set_current_folder(chooser, dp.parent_path().c_str());
    } else if (!r.default_path.empty()) {
      gtk_file_chooser_set_current_folder(chooser, r.default_path.c_str());
    }
    open->multiple = r.multiple && !save;
    gtk_file_chooser_set_select_multiple(chooser, open->multiple);
    gtk_file_chooser_set_local_only(chooser, FALSE);
    add_filters(chooser, r.filters);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  open->done = std::move(done);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open.release());
  gtk_widget_show(dialog);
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
    auto lock = acquire_instance(known_folders::runtime_dir(), impl->ctx.identifier, mine);
    if (!lock) return Error("single instance: " + lock.error().message);
    if (!lock.value()) {
      log::flush();
      std::exit(0);
    }
    impl->instance = std::move(lock).value();
    impl->on_second_instance = std::move(state_->second_instance);
  }

  if (!gtk_init_check(nullptr, nullptr)) return Error("the window runtime could not be created (no display?)");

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

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, impl->ctx.asset_scheme.c_str(), serve_scheme_request, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, impl->ctx.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, impl->ctx.asset_scheme.c_str());

  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// ---- run -------------------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() {
  if (impl_ && impl_->instance_watch) g_source_remove(impl_->instance_watch);
}

AppHandle& GtkShell::handle() { return *impl_; }

int GtkShell::run(RunEventHandler on_run_event) {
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
        for (const auto& spec : shell.ctx.windows) {
          auto w = shell.create_window(spec);
          if (!w) {
            std::fprintf(stderr, "error while running Corvu OS: %s\n", w.error().message.c_str());
            shell.fatal = true;
            shell.quitting = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
        }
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
          log::info(kTarget, "[corvu-os] Ending on a signal");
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
    if (!saved) log::warn(kTarget, "[corvu-os] Window state not saved: {}", saved.error().message);
  }
  if (on_run_event) on_run_event(s, RunEventKind::exit);
  log::flush();
  s.instance.reset();  // the next start may become the running instance
  if (s.restart_requested) restart_process();
  return s.exit_code;
}

}  // namespace corvu::shell::gtk
