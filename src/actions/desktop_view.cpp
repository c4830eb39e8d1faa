#include "actions/desktop_view.h"

#include <mutex>

#include "actions/system_view.h"

namespace corvu::actions {
namespace {

std::mutex& view_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DesktopView>& view_slot() {
  static std::shared_ptr<DesktopView> v;
  return v;
}

}  // namespace

std::shared_ptr<DesktopView> current_view() {
  std::lock_guard lock(view_mutex());
  if (!view_slot()) view_slot() = make_system_view();
  return view_slot();
}

void install_view(std::shared_ptr<DesktopView> view) {
  std::lock_guard lock(view_mutex());
  view_slot() = std::move(view);
}

}  // namespace corvu::actions
