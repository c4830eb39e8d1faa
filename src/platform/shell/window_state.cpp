/*
 * Turns window records into JSON and back, and keeps them in a store between load and save.
 * Loading runs the file through parse_window_states, which checks each entry by itself; get and
 * put then work on the map in memory, and nothing reaches the disk until save. A failed read or
 * parse sets a flag that makes save refuse.
 */
#include "platform/shell/window_state.h"

#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"
#include "common/known_folders.h"
#include "diagnostics/log.h"

namespace corvu::shell {
namespace {

// All or nothing: one missing or unfit field drops the whole record, so no caller gets saved
// values mixed with defaults.
std::optional<WindowGeometry> parse_entry(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowGeometry g;
  auto int_field = [&](const char* key, int& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    auto n = it->get<long long>();
    // The range is tested on the wide value before the cast: 3000000000 is refused here, where an
    // int could not hold it.
    if (n < -1'000'000 || n > 1'000'000) return false;  // no screen is that large
    out = static_cast<int>(n);
    return true;
  };
  auto bool_field = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!int_field("width", g.width) || !int_field("height", g.height) || !int_field("x", g.x) || !int_field("y", g.y) ||
      !int_field("prev_x", g.prev_x) || !int_field("prev_y", g.prev_y) || !bool_field("maximized", g.maximized) ||
      !bool_field("visible", g.visible) || !bool_field("decorated", g.decorated) ||
      !bool_field("fullscreen", g.fullscreen))
    return std::nullopt;
  // Positions may be negative, as on a screen left of the main one, but a window needs a positive
  // size.
  if (g.width <= 0 || g.height <= 0) return std::nullopt;
  return g;
}

}  // namespace

Result<WindowStates> parse_window_states(std::string_view text) {
  auto parsed = parse_json_limited(text);
  if (!parsed || !parsed->is_object()) return Error("The window-state file is not a JSON object.");
  const Json& j = parsed.value();
  WindowStates out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (auto g = parse_entry(it.value())) out.emplace(it.key(), *g);
  }
  return out;
}

// `saved` may be null, meaning no record exists for the label; then the configured value decides.
bool restored_visibility(std::string_view label, bool configured, const WindowGeometry* saved) {
  if (label == "main") return true;
  return saved ? saved->visible : configured;
}

// The key names must match those parse_entry reads, since a key it misses makes it skip the
// record.
std::string serialize_window_states(const WindowStates& states) {
  // Starts as an object so that no windows gives "{}"; a default value would give "null", which
  // parse_window_states rejects.
  OrderedJson j = OrderedJson::object();
  for (const auto& [label, g] : states) {
    OrderedJson e;
    e["width"] = g.width;
    e["height"] = g.height;
    e["x"] = g.x;
    e["y"] = g.y;
    e["prev_x"] = g.prev_x;
    e["prev_y"] = g.prev_y;
    e["maximized"] = g.maximized;
    e["visible"] = g.visible;
    e["decorated"] = g.decorated;
    e["fullscreen"] = g.fullscreen;
    j[label] = std::move(e);
  }
  return j.dump();
}

Result<std::filesystem::path> window_state_path(std::string_view identifier) {
  auto base = known_folders::roaming_app_data();
  if (!base) return Error("The configuration folder is unknown (HOME is not set).");
  return *base / std::string(identifier) / std::string(kWindowStateFile);
}

WindowStateStore WindowStateStore::load(std::filesystem::path path) {
  WindowStateStore store;
  store.path_ = std::move(path);
  std::error_code ec;
  // With no file the store stays unblocked, so the first save can create it.
  if (!std::filesystem::exists(store.path_, ec)) return store;
  auto text = read_file(store.path_);
  if (!text) {
    store.blocked_ = true;
    log::warn("corvu_os::shell", "[corvu-os] Window state {} unreadable ({}); it is left as it is",
              store.path_.string(), text.error().message);
    return store;
  }
  auto parsed = parse_window_states(*text);
  if (!parsed) {
    store.blocked_ = true;
    log::warn("corvu_os::shell", "[corvu-os] Window state {} does not parse; it is left as it is",
              store.path_.string());
    return store;
  }
  store.states_ = std::move(parsed).value();
  return store;
}

std::optional<WindowGeometry> WindowStateStore::get(std::string_view label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Adds the record or replaces the one under the same label.
void WindowStateStore::put(std::string label, const WindowGeometry& geometry) { states_[std::move(label)] = geometry; }

Result<void> WindowStateStore::save() const {
  if (blocked_) return Error("The window-state file does not parse and was left as it is.");
  std::error_code ec;
  // On a first run the application's folder may not exist yet; a folder that is already there is
  // not an error.
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return Error("Failed to create dir: " + ec.message());
  return write_file_atomic(path_, serialize_window_states(states_));
}

}  // namespace corvu::shell
