// AT-SPI backend of the secure-input test.
// Implements: finds the accessible application of the process on the desktop and walks its
// showing subtree for the element with the focused state; a PASSWORD_TEXT role answers true.
// Lacks: processes whose toolkit exposes no accessibility tree (answered "cannot tell").

#include "platform/input/atspi/secure_input.h"
#include "platform/glib_handles.h"

#include <atspi/atspi.h>

#include <deque>
#include <memory>
#include <mutex>

namespace corvu::input {
namespace {

// Bounds one walk: a focused element deeper or further than this is treated as "cannot tell".
constexpr int kMaxNodes = 4000;

using Ref = platform::GObjectPtr<AtspiAccessible>;

bool has_state(AtspiAccessible* a, AtspiStateType s) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  const bool on = atspi_state_set_contains(set, s);
  g_object_unref(set);
  return on;
}

}  // namespace

std::optional<bool> atspi_focused_is_password(std::uint32_t pid) {
  static std::mutex mutex;  // libatspi is not thread-safe
  std::lock_guard lock(mutex);
  static const bool ready = [] {
    if (atspi_init() < 0) return false;
    atspi_set_timeout(1000, 1000);
    return true;
  }();
  if (!ready) return std::nullopt;
  Ref desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  platform::GErrorSlot err;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), err.out());
  if (err) return std::nullopt;
  for (gint i = 0; i < apps; ++i) {
    Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid) continue;
    std::deque<Ref> queue;
    queue.push_back(std::move(app));
    int visited = 0;
    while (!queue.empty() && visited < kMaxNodes) {
      Ref node = std::move(queue.front());
      queue.pop_front();
      ++visited;
      if (has_state(node.get(), ATSPI_STATE_FOCUSED))
        return atspi_accessible_get_role(node.get(), nullptr) == ATSPI_ROLE_PASSWORD_TEXT;
      const gint n = atspi_accessible_get_child_count(node.get(), nullptr);
      for (gint k = 0; k < n; ++k) {
        Ref child(atspi_accessible_get_child_at_index(node.get(), k, nullptr));
        if (child && (visited == 1 || has_state(child.get(), ATSPI_STATE_SHOWING))) queue.push_back(std::move(child));
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvu::input
