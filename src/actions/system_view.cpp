#include "actions/system_view.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "actions/installed_apps.h"
#include "actions/text_units.h"
#include "common/browsers.h"
#include "common/utf8.h"
#include "perception/ax_tree.h"
#include "perception/displays.h"
#include "perception/running_apps.h"
#include "perception/windows.h"
#include "permissions/blocklist.h"
#include "platform/accessibility/accessibility.h"
#include "platform/input/input.h"
#include "platform/windowing/identity.h"

namespace corvu::actions {
namespace {

bool contains_point(const perception::Bounds& b, int x, int y) {
  return b.x <= x && x < b.x + b.w && b.y <= y && y < b.y + b.h;
}

class SystemView final : public DesktopView {
 public:
  SystemView(perception::Desktop desktop, std::shared_ptr<input::InputDevice> input)
      : desktop_(std::move(desktop)), input_(std::move(input)) {}

  std::vector<Display> list_displays() override {
    auto out = perception::list_displays(desktop_);
    if (!out.empty()) return out;
    // Without a screen backend the whole screen is one monitor.
    const auto vs = input_->virtual_screen();
    if (vs.width <= 0 || vs.height <= 0) return {};
    return {Display{"monitor 1 (main)", 1, {double(vs.x), double(vs.y), double(vs.width), double(vs.height)}, 0, true}};
  }

  Result<int> resolve_monitor(std::string_view word, const std::vector<Display>& displays) override {
    if (!displays.empty()) {
      CORVU_TRY(std::uint64_t monitor, perception::resolve_monitor(std::string(utf8::trim_ascii(word)), displays));
      return static_cast<int>(monitor);
    }
    return Error("There is no monitor \"" + std::string(word) + "\" \xE2\x80\x94 this screen has monitor 1 (main).");
  }

  // Windows and applications come from screen perception's window list, so capture, the
  // description and driving all see the same desktop.
  std::vector<WindowRecord> window_records() override {
    std::vector<WindowRecord> out;
    for (const auto& w : perception::list_windows(desktop_)) {
      WindowRecord r;
      // A minimised window is nowhere on screen: known, with no area, so nothing lands on it.
      r.known = w.bounds.has_value() || w.minimized;
      if (w.bounds) r.bounds = *w.bounds;
      r.pid = static_cast<std::uint32_t>(w.pid);
      r.id = w.hwnd;
      out.push_back(r);
    }
    return out;
  }

  std::vector<RunningApp> list_running_apps() override {
    std::vector<RunningApp> apps;
    for (auto& a : perception::list_running_apps(desktop_)) apps.push_back(from_perception(std::move(a)));
    return apps;
  }

  std::optional<RunningApp> find_running_app(std::string_view query) override {
    if (auto found = perception::find_running_app(desktop_, query)) return from_perception(std::move(*found));
    // A running program answers to the name of every entry that runs it ("Bulk Rename" is a
    // running Thunar).
    const auto ids = bundle_ids_of_entries_named(query);
    if (ids.empty()) return std::nullopt;
    for (auto& a : perception::list_running_apps(desktop_))
      if (a.bundle_id && std::find(ids.begin(), ids.end(), *a.bundle_id) != ids.end())
        return from_perception(std::move(a));
    return std::nullopt;
  }

  Result<void> require_app_readable(const std::optional<std::string>& bundle_id, const std::string& name) override {
    return app_readable(bundle_id, name);
  }

  bool focused_field_is_password() override {
    const auto fg = perception::current_foreground(desktop_);
    // No foreground at all is a screen lock (or a window system that cannot be read just now). A
    // desktop the program has no way into at all shows no lock and no prompt: nothing is driven
    // there anyway, and a file or browser action is not held back by a prompt that is not there.
    if (fg.kind == perception::Foreground::Kind::none) return !perception::unreachable_desktop(desktop_);
    // The desktop holds no password field.
    if (fg.kind == perception::Foreground::Kind::desktop) return false;
    const auto pid = static_cast<std::uint32_t>(fg.pid);
    if (auto answer = desktop_.accessibility->focused_is_password(pid)) return *answer;
    // Cannot tell (the probe also answers true when the window holds a password field): a
    // browser's page may hold one the probe could not reach, so a browser is refused as if no
    // window had the focus.
    const auto exe = windowing::running_program_path(pid);
    return exe && is_web_browser(*exe);
  }

  std::uint32_t foreground_pid() override {
    for (const auto& w : perception::list_windows(desktop_))
      if (w.foreground) return static_cast<std::uint32_t>(w.pid);
    return 0;
  }

  std::uint32_t pid_at_point(int x, int y) override {
    for (const auto& w : perception::list_windows(desktop_))
      if (w.bounds && contains_point(*w.bounds, x, y)) return static_cast<std::uint32_t>(w.pid);
    return 0;
  }

  // The element-press command always asks for a press; the locator's path finds the control.
  Result<std::optional<std::string>> press_element(std::uint32_t pid, const std::string& locator) override {
    CORVU_TRY(perception::AxElement pressed,
              perception::resolve_locator(desktop_, pid, locator, perception::ElementAction::press));
    return pressed.name;
  }

 private:
  static RunningApp from_perception(perception::RunningApp a) {
    return RunningApp{std::move(a.name), std::move(a.bundle_id), static_cast<std::uint32_t>(a.pid)};
  }

  const perception::Desktop desktop_;
  const std::shared_ptr<input::InputDevice> input_;
};

}  // namespace

Result<void> app_readable(const std::optional<std::string>& bundle_id, const std::string& name) {
  if (!bundle_id) return Error("That app could not be identified, so it was not read.");
  if (permissions::is_blocklisted_app(*bundle_id)) {
    const std::string who = utf8::trim(name).empty() ? std::string("That app") : name;
    return Error(
        who +
        " is off limits \xE2\x80\x94 terminals, Windows Settings, the credential prompts and password managers "
        "are never readable, whatever the request.");
  }
  return ok();
}

std::optional<std::string> desktop_entry_name(std::string_view bundle_id) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>, std::less<>> names;
  {
    std::lock_guard lock(mutex);
    if (auto it = names.find(bundle_id); it != names.end()) return it->second;
  }
  // Looked up once per identity: entries change rarely and the walk reads every one of them.
  std::optional<std::string> name;
  if (auto installed = installed_app_by_id(bundle_id); installed && installed->name != installed->bundle_id)
    name = installed->name;
  std::lock_guard lock(mutex);
  names.emplace(std::string(bundle_id), name);
  return name;
}

std::optional<std::string> desktop_entry_name_for_classes(const std::vector<std::string>& classes) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::optional<std::string>> names;
  {
    std::lock_guard lock(mutex);
    if (auto it = names.find(classes); it != names.end()) return it->second;
  }
  std::optional<std::string> name;
  const auto entries = all_desktop_entries();
  for (const auto& c : classes) {
    const std::string want = ascii_lower(c);
    // The entry named after the class beats one that claims it by StartupWMClass= (a settings
    // pane of the same program); then the one that starts the bare program, then one in menus.
    int best = -1;
    for (const auto& e : entries) {
      const bool by_id = ascii_lower(e.file.stem().string()) == want;
      const bool by_class = !e.startup_wm_class.empty() && ascii_lower(e.startup_wm_class) == want;
      if (!by_id && !by_class) continue;
      const int rank = (by_id ? 8 : 0) + (e.argv.size() == 1 ? 4 : 0) + (e.no_display ? 0 : 2);
      if (rank > best) {
        best = rank;
        name = e.name;
      }
    }
    if (name) break;
  }
  std::lock_guard lock(mutex);
  if (names.size() > 256) names.clear();
  names.emplace(classes, name);
  return name;
}

std::optional<std::string> desktop_entry_name_for_launcher(const std::string& image_path, std::uint32_t pid) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::optional<std::string>> names;
  std::vector<std::string> key = windowing::command_line(pid);
  key.insert(key.begin(), image_path);
  {
    std::lock_guard lock(mutex);
    if (auto it = names.find(key); it != names.end()) return it->second;
  }
  // The key is the program's file, then its command line.
  auto name = launcher_entry_name(image_path, std::vector<std::string>(key.begin() + 1, key.end()));
  std::lock_guard lock(mutex);
  if (names.size() > 256) names.clear();
  names.emplace(std::move(key), name);
  return name;
}

bool is_web_browser(std::string_view executable_path) {
  static constexpr std::string_view kOthers[] = {
      "firefox",     "firefox-esr", "firefox-bin", "librewolf",        "waterfox", "icecat",
      "seamonkey",   "palemoon",    "epiphany",    "epiphany-browser", "midori",   "falkon",
      "qutebrowser", "konqueror",   "surf",        "luakit",           "nyxt"};
  const auto slash = executable_path.rfind('/');
  const std::string name =
      ascii_lower(slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1));
  return browsers::chromium_browser_kind(name).has_value() ||
         std::find(std::begin(kOthers), std::end(kOthers), name) != std::end(kOthers);
}

std::shared_ptr<DesktopView> make_system_view(perception::Desktop desktop, std::shared_ptr<input::InputDevice> input) {
  return std::make_shared<SystemView>(std::move(desktop), std::move(input));
}

}  // namespace corvu::actions
