#pragma once
// The headless shell: an application handle without a display. It records windows, events,
// opened addresses and exit requests, and answers dialogs from a script. Tests and the command
// host use it; it is safe to use from any thread.

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/shell/app_handle.h"
#include "platform/shell/shell_commands.h"

namespace corvu::shell {

struct WindowState {
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool fullscreen = false;
  bool maximized = false;
};

class HeadlessApp;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<bool> is_fullscreen() override;
  Result<void> set_fullscreen(bool on) override;
  Result<bool> is_maximized() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> close() override;

  WindowState state() const;
  void set_state(const WindowState& s);

 private:
  HeadlessApp& app_;
  std::string label_;
  mutable std::mutex mutex_;
  WindowState state_;
};

struct RecordedEvent {
  std::string name;
  OrderedJson payload;
  std::string target;  // the one window it went to; empty: every window
};

class HeadlessApp final : public AppHandle {
 public:
  using EventListener = std::function<void(const RecordedEvent&)>;

  HeadlessApp();

  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  std::string focused_window_label() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<void> open_with_default(std::string_view uri) override;
  std::optional<std::string> pick_save_path(std::string_view default_name,
                                            const std::vector<FileFilter>& filters = {}) override;
  std::optional<std::string> pick_folder() override;
  void request_exit(int code) override;
  Result<void> set_app_menu(Menu menu, MenuEventHandler handler) override;

  // Test controls.
  std::shared_ptr<HeadlessWindow> create_window(const std::string& label);
  void remove_window(std::string_view label);
  void set_event_listener(EventListener listener);  // called for each event, in emission order
  // Off: events reach the listener only and are not kept for `events()`. A host that streams every
  // event out sets this, or a long session would keep every event it ever sent.
  void keep_events(bool keep);
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> opened() const;
  void fail_opens(bool fail);
  // Dialog answers, consumed in order; an empty optional answers "cancelled". With none queued,
  // dialogs answer cancelled.
  void queue_dialog_answer(std::optional<std::string> answer);
  std::vector<std::string> dialog_requests() const;  // "save:<default name>" / "folder"
  std::optional<int> exit_code() const;
  // The installed menu (nullopt before set_app_menu) and a click on an entry by id: calls the
  // menu handler as the real shell does; false when no menu handler is installed.
  std::optional<Menu> menu() const;
  bool activate_menu_item(const std::string& id);
  void fail_menu_install(bool fail);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::vector<RecordedEvent> events_;
  EventListener listener_;
  bool keep_events_ = true;
  std::vector<std::string> opened_;
  bool fail_opens_ = false;
  std::deque<std::optional<std::string>> dialog_answers_;
  std::vector<std::string> dialog_requests_;
  std::optional<int> exit_code_;
  std::optional<Menu> menu_;
  void record(const RecordedEvent& rec);
  MenuEventHandler menu_handler_;
  bool fail_menu_install_ = false;
};

// The shell's own commands ("plugin:…") over a headless app, as the GTK backend runs them over
// its windows: events are emitted, window actions change the recorded state, dialogs take the
// queued answers, the updater is absent.
class HeadlessShellSurface final : public ShellSurface {
 public:
  HeadlessShellSurface(HeadlessApp& app, std::string version, std::string name, std::string identifier,
                       std::function<bool(std::string_view)> open_allowed)
      : app_(app),
        version_(std::move(version)),
        name_(std::move(name)),
        identifier_(std::move(identifier)),
        open_allowed_(std::move(open_allowed)) {}
  void emit_event(std::string_view only_label, std::string_view event, const Json& payload) override;
  Result<OrderedJson> window_op(std::string_view label, std::string_view op, const Json& args) override;
  Result<void> create_webview_window(const WebviewWindowRequest& request) override;
  Result<void> set_webview_zoom(std::string_view label, double level) override;
  bool shell_open_allowed(std::string_view address) override;
  Result<void> open_with_default(std::string_view address) override { return app_.open_with_default(address); }
  void show_dialog(std::string_view caller_label, const DialogRequest& request,
                   std::function<void(OrderedJson)> done) override;
  bool run_updater(std::string_view, const Json&, ReplyChannel) override { return false; }
  void restart() override { app_.request_exit(0); }
  std::string app_version() override { return version_; }
  std::string app_name() override { return name_; }
  std::string app_identifier() override { return identifier_; }

 private:
  HeadlessApp& app_;
  std::string version_, name_, identifier_;
  std::function<bool(std::string_view)> open_allowed_;
};

}  // namespace corvu::shell
