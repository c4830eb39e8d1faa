#include "platform/desktop/desktop.h"

#include <mutex>

namespace corvu::desktop {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop> g_installed;
std::shared_ptr<Desktop> g_system;
}  // namespace

std::shared_ptr<Desktop> current() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return g_installed;
  if (!g_system) g_system = make_system_desktop();
  return g_system;
}

void install(std::shared_ptr<Desktop> desktop) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(desktop);
}

}  // namespace corvu::desktop
