#pragma once
// The headless shell: an application handle without a display. It records windows, events,
// opened addresses and exit requests, and answers dialogs from a script. Tests and the command
// host use it; it is safe to use from any thread.

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/shell/app_handle.h"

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
};

class HeadlessApp final : public AppHandle {
 public:
  using EventListener = std::function<void(const RecordedEvent&)>;

  HeadlessApp();

  void emit(std::string_view event, const OrderedJson& payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<void> open_with_default(std::string_view uri) override;
  std::optional<std::string> pick_save_path(std::string_view default_name,
                                            const std::vector<FileFilter>& filters = {}) override;
  std::optional<std::string> pick_folder() override;
  void request_exit(int code) override;
  Result<void> set_app_menu(Menu menu, MenuEventHandler handler) override;

  // Test controls.
  std::shared_ptr<HeadlessWindow> create_window(std::string label);
  void remove_window(std::string_view label);
  void set_event_listener(EventListener listener);  // called for each event, in emission order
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
  std::vector<std::string> opened_;
  bool fail_opens_ = false;
  std::deque<std::optional<std::string>> dialog_answers_;
  std::vector<std::string> dialog_requests_;
  std::optional<int> exit_code_;
  std::optional<Menu> menu_;
  MenuEventHandler menu_handler_;
  bool fail_menu_install_ = false;
};

}  // namespace corvu::shell
