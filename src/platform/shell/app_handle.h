#pragma once
// What the rest of the program sees of the running desktop shell: the application handle.
// Backends: gtk/ (GTK 3 + WebKitGTK 4.1) and headless/ (records everything, for tests and the
// command host). Unless a method says otherwise it may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/menu.h"

namespace corvu::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> close() = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every web view of the application. Payload is JSON; a failure is dropped.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;

  // Sends the event to the web view of one window only. Handles without per-window views send
  // it to all of them.
  virtual void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload);

  // The label of the window that has the keyboard focus; empty when none of ours has it.
  virtual std::string focused_window_label();

  // The window system's ids of the application's own top-level windows (X11 window ids), so
  // screen captures can paint them over whatever process shows them. Shells without real
  // windows answer none.
  virtual std::vector<std::uint64_t> native_window_ids();

  // The open window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Opens a file address or web address with the desktop's default handler (never a shell).
  virtual Result<void> open_with_default(std::string_view uri) = 0;

  // Native dialogs. They block the calling thread until the user answers; nullopt = cancelled.
  virtual std::optional<std::string> pick_save_path(std::string_view default_name,
                                                    const std::vector<FileFilter>& filters = {}) = 0;
  virtual std::optional<std::string> pick_folder() = 0;

  // Ends the event loop with this code after the exit steps.
  virtual void request_exit(int code) = 0;

  // Installs the application menu, replacing an earlier one, and the handler of its own entries.
  // Main thread. Shells without a menu bar answer an error.
  virtual Result<void> set_app_menu(Menu menu, MenuEventHandler handler);
};

}  // namespace corvu::shell

namespace corvu::shell {

// The process-wide application handle: filled once by the start-up step, never cleared.
// Code given no handle reads it and treats null as "still starting". Lock-free, any thread.
// Returns false (and keeps the stored handle) when a handle was already stored.
bool store_app_handle(AppHandle* app);
AppHandle* stored_app_handle();

}  // namespace corvu::shell
