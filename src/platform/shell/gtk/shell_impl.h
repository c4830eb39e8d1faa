#pragma once
// The GTK shell's state, shared by the backend's files (internal to the backend). Each group of
// members names the file that defines it.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_handle.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/menu.h"
#include "platform/shell/shell_commands.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window_state.h"

namespace corvu::shell::gtk {

inline constexpr std::string_view kShellLogTarget = "corvu_os::shell";

class GtkWindowHandle;

// web_data.cpp: the web view's data folders made private, before any web process starts.
void keep_web_data_private();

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
  bool main_view_driven = false;  // the main window's view was handed to an automation session
  // X11 ids of the realized top-level windows: written on the main thread, read by captures.
  std::mutex xid_mutex;
  std::map<GtkWidget*, std::uint64_t> xids;

  // AppHandle. Events: page_channel.cpp; windows: window.cpp; choosers: dialogs.cpp; the menu:
  // menu_bar.cpp; opening, exit: gtk_shell.cpp.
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
  // window.cpp
  Result<std::shared_ptr<GtkWindowHandle>> create_window(const WindowSpec& spec);
  void window_gone(const std::string& label);
  void capture_state(GtkWindowHandle& win);
  GtkWindowHandle* focused_window();
  // page_channel.cpp
  void emit_to_views(std::string_view only_label, const std::string& script);
  void on_page_message(GtkWindowHandle& win, std::string_view text);
  // menu_bar.cpp
  void build_menu_bar(GtkWindowHandle& win);

  // ShellSurface: the shell's own commands, on the main thread.
  // page_channel.cpp
  void emit_event(std::string_view only_label, std::string_view event, const Json& payload) override;
  // window_commands.cpp
  Result<OrderedJson> window_op(std::string_view label, std::string_view op, const Json& args) override;
  Result<void> create_webview_window(const WebviewWindowRequest& request) override;
  Result<void> set_webview_zoom(std::string_view label, double level) override;
  // dialogs.cpp
  void show_dialog(std::string_view caller_label, const DialogRequest& request,
                   std::function<void(OrderedJson)> done) override;
  // gtk_shell.cpp
  bool shell_open_allowed(std::string_view address) override;
  bool run_updater(std::string_view op, const Json& args, ReplyChannel reply) override;
  void restart() override;
  std::string app_version() override {
    assert_main_thread();
    return ctx.version;
  }
  std::string app_name() override {
    assert_main_thread();
    return ctx.product_name;
  }
  std::string app_identifier() override {
    assert_main_thread();
    return ctx.identifier;
  }
};

}  // namespace corvu::shell::gtk
