#pragma once
// The shell's own page commands ("plugin:<plugin>|<op>"): one table with the keys each reads and
// their kinds, and one runner that checks a call against its row before any backend sees it.
// Toolkit-free: the GTK backend and the headless shell (the command host) run the same code, so a
// value of the wrong kind answers a sentence everywhere instead of throwing through C frames.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/invocation.h"

namespace corvu::shell {

enum class ShellArgKind : std::uint8_t {
  text,
  boolean,
  number,
  positive_number,
  object,
  any,
  filters,  // [{name: text, extensions: [text]}]
  size,     // {width: number, height: number}
};

struct ShellArgSpec {
  std::string_view key;  // "options.directory" reads key `directory` of the object `options`
  ShellArgKind kind;
  cmd::Presence presence = cmd::Presence::required;
};

struct ShellCommandRow {
  std::string_view name;  // "plugin:dialog|open"
  std::span<const ShellArgSpec> args;
};

std::span<const ShellCommandRow> shell_command_table();
const ShellCommandRow* find_shell_command(std::string_view wire_name);

// Checks `args` against the row: every present key has its kind, every required key is present.
// The error is the sentence the page gets, e.g. "invalid args `options.directory` for command
// `open`: expected a boolean".
Result<void> check_shell_arguments(const ShellCommandRow& row, const Json& args);

struct DialogRequest {
  enum class Kind { open, save, message } kind = Kind::open;
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string message;
  std::string message_kind;  // "info" | "warning" | "error"
};

struct WebviewWindowRequest {
  std::string label;
  std::string url = "index.html";
  std::string title;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // Sign-in windows: placed over the window that opened them, fixed in size and kept above it.
  std::optional<double> x;
  std::optional<double> y;
  bool resizable = true;
  bool always_on_top = false;
};

// Pop-out windows hold a close (from the window manager or the page's "close"): the page gets
// this event, docks its panel and then calls "destroy", which closes without the hold.
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";
inline constexpr std::string_view kWindowMovedEvent = "window-moved";
inline constexpr std::string_view kWindowResizedEvent = "window-resized";
bool holds_close(std::string_view label);

// Turns a window's stream of configure notifications (which also arrive for restacking and
// repeats) into the moves and resizes the page is told of: {x, y} and {width, height}.
class WindowGeometryTracker {
 public:
  struct Change {
    std::optional<OrderedJson> moved;
    std::optional<OrderedJson> resized;
  };
  Change update(int x, int y, int width, int height);

 private:
  std::optional<std::pair<int, int>> position_;
  std::optional<std::pair<int, int>> size_;
};

// What the shell's own commands need of a backend. Called on the main thread; every method
// answers at once except show_dialog, which answers through `done` when the user has answered.
class ShellSurface {
 public:
  virtual ~ShellSurface() = default;
  // `only_label` empty: every view of the program's pages.
  virtual void emit_event(std::string_view only_label, std::string_view event, const Json& payload) = 0;
  // `op` is the part after "plugin:window|"; `label` the window it acts on (the caller's when
  // the page named none). Answers the op's value (null for actions).
  virtual Result<OrderedJson> window_op(std::string_view label, std::string_view op, const Json& args) = 0;
  virtual Result<void> create_webview_window(const WebviewWindowRequest& request) = 0;
  virtual Result<void> set_webview_zoom(std::string_view label, double level) = 0;
  virtual bool shell_open_allowed(std::string_view address) = 0;
  virtual Result<void> open_with_default(std::string_view address) = 0;
  // Answers null for a cancelled chooser, the path (or paths) otherwise; true for a message.
  virtual void show_dialog(std::string_view caller_label, const DialogRequest& request,
                           std::function<void(OrderedJson)> done) = 0;
  // False when this build has no updater; the call is answered by the updater otherwise.
  virtual bool run_updater(std::string_view op, const Json& args, ReplyChannel reply) = 0;
  virtual void restart() = 0;
  virtual std::string app_version() = 0;
  virtual std::string app_name() = 0;
  virtual std::string app_identifier() = 0;
};

// Runs one shell command for the window `caller_label` and answers exactly once through `reply`
// (a JSON value, or a JSON string holding the sentence). Names of no row answer null: the
// capability may grant plug-in commands this shell has no behaviour for.
void run_shell_command(ShellSurface& surface, std::string_view caller_label, std::string_view wire_name,
                       const Json& args, const ReplyChannel& reply);

}  // namespace corvu::shell
