/*
 * Plays the part of the desktop shell in memory, without a display: windows are sets of flags, and
 * events, opened addresses and dialog requests are recorded for the caller to read back. The
 * page's commands enter through HeadlessShellSurface, which checks them and passes them to
 * HeadlessApp, the owner of the windows by label. Dialogs take their answers from a queue that
 * must be filled beforehand, and some failures can be switched on. The app and each window guard
 * their data with their own mutex, and callbacks run with the app's mutex released.
 */
#include "platform/shell/headless/headless_app.h"

#include "common/json_limits.h"

namespace corvu::shell {

Result<void> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  state_.visible = true;
  return ok();
}
// Sets this window's flag only and leaves the focus flag of other windows as it is.
Result<void> HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  state_.focused = true;
  return ok();
}
Result<void> HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  state_.minimized = false;
  return ok();
}
Result<bool> HeadlessWindow::is_fullscreen() {
  std::lock_guard lock(mutex_);
  return state_.fullscreen;
}
Result<void> HeadlessWindow::set_fullscreen(bool on) {
  std::lock_guard lock(mutex_);
  state_.fullscreen = on;
  return ok();
}
Result<bool> HeadlessWindow::is_maximized() {
  std::lock_guard lock(mutex_);
  return state_.maximized;
}
Result<void> HeadlessWindow::maximize() {
  std::lock_guard lock(mutex_);
  state_.maximized = true;
  return ok();
}
Result<void> HeadlessWindow::unmaximize() {
  std::lock_guard lock(mutex_);
  state_.maximized = false;
  return ok();
}
// Removes the window at once, without the close request that window_op sends for a held window.
// Nothing of this object is used after the call, which may drop the last reference to it.
Result<void> HeadlessWindow::close() {
  app_.remove_window(label_);
  return ok();
}
WindowState HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
// Replaces all flags together, so a caller that wants to change one starts from a copy taken with
// state().
void HeadlessWindow::set_state(const WindowState& s) {
  std::lock_guard lock(mutex_);
  state_ = s;
}

HeadlessApp::HeadlessApp() = default;

// The empty label in the record marks an event that is not addressed to a single window.
void HeadlessApp::emit(std::string_view event, const OrderedJson& payload) {
  record(RecordedEvent{std::string(event), payload, {}});
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  record(RecordedEvent{std::string(event), payload, std::string(label)});
}

std::string HeadlessApp::focused_window_label() {
  std::lock_guard lock(mutex_);
  // state() takes the window's mutex while the app's is held. That order must be kept: a window
  // method that called the app while holding its own mutex could deadlock.
  for (const auto& [label, w] : windows_)
    if (w->state().focused) return label;
  return {};
}

void HeadlessApp::record(const RecordedEvent& rec) {
  EventListener listener;
  {
    std::lock_guard lock(mutex_);
    // keep_events_ governs only the stored list; the listener gets the event either way.
    if (keep_events_) events_.push_back(rec);
    // The listener is copied, so set_event_listener can replace it while the old one is still
    // running.
    listener = listener_;
  }
  // Outside the lock: a listener may call back into the app.
  if (listener) listener(rec);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::string> HeadlessApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Result<void> HeadlessApp::open_with_default(std::string_view uri) {
  std::lock_guard lock(mutex_);
  // A refused address is not added to opened_, which therefore lists successful opens only.
  if (fail_opens_) return Error("No application is registered for this address.");
  opened_.emplace_back(uri);
  return ok();
}

std::optional<std::string> HeadlessApp::pick_save_path(std::string_view default_name, const std::vector<FileFilter>&) {
  std::lock_guard lock(mutex_);
  // The request is recorded before the answer is looked up, so it shows up even when the dialog
  // counts as cancelled.
  dialog_requests_.push_back("save:" + std::string(default_name));
  // An empty queue acts like a user who cancels. Answers are used up in order, and pick_folder
  // draws on the same queue: with a and b queued, a save dialog gets a and a folder dialog after
  // it gets b.
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

std::optional<std::string> HeadlessApp::pick_folder() {
  std::lock_guard lock(mutex_);
  dialog_requests_.emplace_back("folder");
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

void HeadlessApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: after request_exit(3) and request_exit(0), exit_code() gives 3.
  if (!exit_code_) exit_code_ = code;
}

Result<void> HeadlessApp::set_app_menu(Menu menu, MenuEventHandler handler) {
  std::lock_guard lock(mutex_);
  // Fails before anything is stored, so an earlier menu and its handler stay in place.
  if (fail_menu_install_) return Error("The application menu could not be installed.");
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
  return ok();
}

std::optional<Menu> HeadlessApp::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// Returns whether a handler was there to call. The id is not looked up in the menu, so true does
// not mean that such an item exists.
bool HeadlessApp::activate_menu_item(const std::string& id) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (!handler) return false;
  handler(*this, id);  // outside the lock: the handler emits and touches windows
  return true;
}

void HeadlessApp::fail_menu_install(bool fail) {
  std::lock_guard lock(mutex_);
  fail_menu_install_ = fail;
}

// A label already in use gets the new window, and the old one lives on only with those who still
// hold it. The window keeps a reference to the app, which must outlive it.
std::shared_ptr<HeadlessWindow> HeadlessApp::create_window(const std::string& label) {
  auto w = std::make_shared<HeadlessWindow>(*this, label);
  std::lock_guard lock(mutex_);
  windows_[label] = w;
  return w;
}

// An unknown label is ignored. The label may be a view of the window's own string, as in
// HeadlessWindow::close, so it must not be read after the erase.
void HeadlessApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

void HeadlessApp::set_event_listener(EventListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}
// Switching this off keeps the events already stored and only stops adding new ones.
void HeadlessApp::keep_events(bool keep) {
  std::lock_guard lock(mutex_);
  keep_events_ = keep;
}
std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> HeadlessApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
void HeadlessApp::fail_opens(bool fail) {
  std::lock_guard lock(mutex_);
  fail_opens_ = fail;
}
// An empty answer is queued like any other and stands for one cancelled dialog.
void HeadlessApp::queue_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}
// Entries read "save:" followed by the proposed name, or "folder", in the order of the calls.
std::vector<std::string> HeadlessApp::dialog_requests() const {
  std::lock_guard lock(mutex_);
  return dialog_requests_;
}
std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessShellSurface::emit_event(std::string_view only_label, std::string_view event, const Json& payload) {
  // Our own payload, but the event may carry text from outside: the same bound as every parse.
  auto parsed = parse_ordered_json_limited(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  // A payload that fails the bounded parse becomes null, and the event is still sent. Invalid
  // UTF-8 does not fail it, since dump puts a replacement character in its place.
  OrderedJson value = parsed ? std::move(parsed).value() : OrderedJson(nullptr);
  if (only_label.empty())
    app_.emit(event, value);
  else
    app_.emit_to(only_label, event, value);
}

Result<OrderedJson> HeadlessShellSurface::window_op(std::string_view label, std::string_view op, const Json& args) {
  auto window = std::dynamic_pointer_cast<HeadlessWindow>(app_.window(label));
  if (!window) return Error("The window " + std::string(label) + " is not open.");
  // Works on a copy: queries answer from it, actions change it, and set_state at the end writes it
  // back whole. An unknown op writes it back unchanged and answers null.
  WindowState s = window->state();
  const auto value = args.find("value");
  // Without a boolean value, set_fullscreen means on.
  const bool on = value != args.end() && value->is_boolean() ? value->get<bool>() : true;
  if (op == "is_fullscreen") return OrderedJson(s.fullscreen);
  if (op == "is_maximized") return OrderedJson(s.maximized);
  if (op == "is_minimized") return OrderedJson(s.minimized);
  if (op == "is_visible") return OrderedJson(s.visible);
  if (op == "is_focused") return OrderedJson(s.focused);
  if (op == "title") return OrderedJson(std::string());
  if (op == "scale_factor") return OrderedJson(1);
  if (op == "show")
    s.visible = true;
  else if (op == "close" && holds_close(label)) {
    // The window stays until the page asks for destroy. No close is remembered here, so a second
    // one sends the event again instead of removing the window.
    app_.emit_to(label, kCloseRequestedEvent, OrderedJson());
    return OrderedJson();
  } else if (op == "close" || op == "destroy") {
    app_.remove_window(label);
    // Returns early because the window is gone from the app and there is no state left to write
    // back.
    return OrderedJson();
  } else if (op == "set_focus")
    s.focused = true;
  else if (op == "set_fullscreen")
    s.fullscreen = on;
  else if (op == "maximize")
    s.maximized = true;
  else if (op == "unmaximize")
    s.maximized = false;
  else if (op == "internal_toggle_maximize")
    s.maximized = !s.maximized;
  else if (op == "minimize")
    s.minimized = true;
  else if (op == "unminimize")
    s.minimized = false;
  window->set_state(s);
  return OrderedJson();
}

Result<void> HeadlessShellSurface::create_webview_window(const WebviewWindowRequest& request) {
  // The same label rule as in the GTK shell. Of the request only the label is used; address, size
  // and position have no effect here.
  if (request.label.rfind("detached-", 0) != 0 && request.label.rfind("oauth-", 0) != 0)
    return Error("Window label " + request.label + " is not allowed; use detached-* or oauth-*.");
  // This check is needed because HeadlessApp::create_window would replace the existing window.
  if (app_.window(request.label)) return Error("A window labelled " + request.label + " already exists.");
  app_.create_window(request.label);
  return ok();
}

Result<void> HeadlessShellSurface::set_webview_zoom(std::string_view label, double) {
  // The level is not stored; only the missing window is reported.
  if (!app_.window(label)) return Error("The web view " + std::string(label) + " is not open.");
  return ok();
}

bool HeadlessShellSurface::shell_open_allowed(std::string_view address) {
  // With no open_allowed_ function set, the answer is no for every address.
  return open_allowed_ && open_allowed_(address);
}

void HeadlessShellSurface::show_dialog(std::string_view, const DialogRequest& request,
                                       std::function<void(OrderedJson)> done) {
  // A message box counts as confirmed: it answers true and neither records a request nor uses up a
  // queued answer.
  if (request.kind == DialogRequest::Kind::message) return done(OrderedJson(true));
  // Only an open dialog for directories goes to pick_folder. One that opens files shares
  // pick_save_path with the save dialog and so is recorded with "save:" as well.
  std::optional<std::string> answer = request.kind == DialogRequest::Kind::save || !request.directory
                                          ? app_.pick_save_path(request.default_path, request.filters)
                                          : app_.pick_folder();
  // A cancelled dialog answers null, even when several choices were allowed.
  if (!answer) return done(OrderedJson());
  // The page expects a list when several choices are allowed, so the single queued answer is
  // wrapped: a becomes ["a"].
  if (request.multiple) return done(OrderedJson(std::vector<std::string>{*answer}));
  done(OrderedJson(*answer));
}

}  // namespace corvu::shell
