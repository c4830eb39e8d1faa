#include "actions/system_view.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "actions/installed_apps.h"
#include "actions/text_units.h"
#include "perception/displays.h"
#include "permissions/blocklist.h"
#include "platform/desktop/desktop.h"
#include "platform/input/input.h"

namespace corvu::actions {
namespace {

struct SpecialName {
  std::string_view stem;
  std::string_view name;
};
constexpr SpecialName kSpecialNames[] = {
    {"msedge", "Microsoft Edge"},
    {"explorer", "File Explorer"},
    {"systemsettings", "Windows Settings"},
    {"applicationframehost", "Windows app"},
};

bool contains_point(const desktop::WindowInfo& w, int x, int y) {
  return w.geometry.x <= x && x < w.geometry.x + w.geometry.width && w.geometry.y <= y &&
         y < w.geometry.y + w.geometry.height;
}

class SystemView final : public DesktopView {
 public:
  explicit SystemView(SystemViewHooks hooks) : hooks_(std::move(hooks)) {}

  std::vector<Display> list_displays() override {
    if (hooks_.displays) return hooks_.displays();
    std::vector<Display> out;
    for (const auto& d : perception::list_displays())
      out.push_back(Display{d.label, static_cast<int>(d.monitor), d.bounds.x, d.bounds.y, d.bounds.w, d.bounds.h,
                            d.primary});
    if (!out.empty()) return out;
    // Without a screen backend the whole screen is one monitor.
    const auto vs = input::current()->virtual_screen();
    if (vs.width <= 0 || vs.height <= 0) return {};
    return {Display{"monitor 1 (main)", 1, double(vs.x), double(vs.y), double(vs.width), double(vs.height), true}};
  }

  Result<int> resolve_monitor(std::string_view word, const std::vector<Display>& displays) override {
    if (hooks_.resolve_monitor) return hooks_.resolve_monitor(word, displays);
    if (!displays.empty()) {
      std::vector<perception::DisplayInfo> info;
      for (const auto& d : displays)
        info.push_back(perception::DisplayInfo{d.label, static_cast<std::uint64_t>(d.monitor), {d.x, d.y, d.w, d.h}, 0,
                                               d.primary});
      CORVU_TRY(std::uint64_t monitor, perception::resolve_monitor(trim_ascii_space(word), info));
      return static_cast<int>(monitor);
    }
    return Error("There is no monitor \"" + std::string(word) + "\" \xE2\x80\x94 this screen has monitor 1 (main).");
  }

  std::vector<WindowRecord> window_records() override {
    std::vector<WindowRecord> out;
    auto windows = desktop::current()->list_windows();
    if (!windows) return out;
    for (const auto& w : *windows) {
      if (!w.visible || w.pid == 0) continue;
      const bool known = w.geometry.width > 0 && w.geometry.height > 0;
      out.push_back(WindowRecord{known, double(w.geometry.x), double(w.geometry.y), double(w.geometry.width),
                                 double(w.geometry.height), w.pid, w.id});
    }
    return out;
  }

  std::vector<RunningApp> list_running_apps() override {
    std::vector<RunningApp> apps;
    auto windows = desktop::current()->list_windows();
    if (!windows) return apps;
    std::set<std::uint32_t> seen;
    for (const auto& w : *windows) {
      if (!w.visible || w.pid == 0 || !seen.insert(w.pid).second) continue;
      RunningApp app;
      app.pid = w.pid;
      if (auto path = desktop::current()->process_image_path(w.pid)) {
        const std::string id = bundle_id_for_path(*path);
        if (!id.empty()) {
          app.bundle_id = id;
          app.name = display_name(id);
        }
      }
      if (!app.bundle_id) app.name = w.title.empty() ? "process " + std::to_string(w.pid) : w.title;
      apps.push_back(std::move(app));
    }
    std::stable_sort(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) {
      return unicode_lower(a.name) < unicode_lower(b.name);
    });
    return apps;
  }

  std::optional<RunningApp> find_running_app(std::string_view query) override {
    if (unicode_lower(trim_unicode_space(query)).empty()) return std::nullopt;
    return find_in_running_apps(list_running_apps(), query);
  }

  Result<void> require_app_readable(const std::optional<std::string>& bundle_id, const std::string& name) override {
    return app_readable(bundle_id, name);
  }

  bool focused_field_is_password() override {
    const std::uint32_t pid = foreground_pid();
    if (pid == 0) return true;
    if (!hooks_.focused_is_password) return false;
    return hooks_.focused_is_password(pid).value_or(false);
  }

  std::uint32_t foreground_pid() override {
    auto d = desktop::current();
    auto active = d->foreground_window();
    if (!active) return 0;
    auto windows = d->list_windows();
    if (!windows) return 0;
    for (const auto& w : *windows)
      if (w.id == *active) return w.pid;
    return 0;
  }

  std::uint32_t pid_at_point(int x, int y) override {
    auto windows = desktop::current()->list_windows();
    if (!windows) return 0;
    for (const auto& w : *windows)
      if (w.visible && contains_point(w, x, y)) return w.pid;
    return 0;
  }

  Result<std::optional<std::string>> press_element(std::uint32_t pid, const std::string& locator) override {
    if (!hooks_.press) return Error("Malformed locator.");
    return hooks_.press(pid, locator);
  }

 private:
  // The desktop entry's name of the executable, else the capitalised file name. Names are looked
  // up once per identifier: the entries change rarely and the walk reads every entry.
  std::string display_name(const std::string& id) {
    for (const auto& s : kSpecialNames)
      if (s.stem == id) return std::string(s.name);
    std::lock_guard lock(names_mutex_);
    if (auto it = names_.find(id); it != names_.end()) return it->second;
    std::string name;
    if (auto installed = installed_app_by_id(id); installed && installed->name != installed->bundle_id)
      name = installed->name;
    if (name.empty()) name = capitalize_first(id);
    names_[id] = name;
    return name;
  }

  SystemViewHooks hooks_;
  std::mutex names_mutex_;
  std::map<std::string, std::string> names_;
};

}  // namespace

std::optional<RunningApp> find_in_running_apps(const std::vector<RunningApp>& apps, std::string_view query) {
  const std::string q = unicode_lower(trim_unicode_space(query));
  if (q.empty()) return std::nullopt;
  for (const auto& a : apps)
    if (a.bundle_id && unicode_lower(*a.bundle_id) == q) return a;
  std::vector<std::string> names;
  names.reserve(apps.size());
  for (const auto& a : apps) names.push_back(unicode_lower(a.name));
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i] == q) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].starts_with(q)) return apps[i];
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (names[i].find(q) != std::string::npos) return apps[i];
  return std::nullopt;
}

Result<void> app_readable(const std::optional<std::string>& bundle_id, const std::string& name) {
  if (!bundle_id) return Error("That app could not be identified, so it was not read.");
  if (permissions::is_blocklisted_app(*bundle_id)) {
    const std::string who = trim_unicode_space(name).empty() ? std::string("That app") : name;
    return Error(who +
                 " is off limits \xE2\x80\x94 terminals, Windows Settings, the credential prompts and password managers "
                 "are never readable, whatever the request.");
  }
  return ok();
}

std::shared_ptr<DesktopView> make_system_view(SystemViewHooks hooks) {
  return std::make_shared<SystemView>(std::move(hooks));
}

}  // namespace corvu::actions
