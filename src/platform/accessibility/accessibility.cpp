#include "platform/accessibility/accessibility.h"

#include <mutex>

namespace corvu::accessibility {
namespace {
std::mutex g_mutex;
std::shared_ptr<Accessibility> g_installed;
std::shared_ptr<Accessibility> g_system;

class AbsentAccessibility final : public Accessibility {
 public:
  Result<std::unique_ptr<Session>> open_session() override {
    return Error("UI Automation is not available: no accessibility backend in this build (0x00000000)");
  }
};
}  // namespace

std::shared_ptr<Accessibility> current() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return g_installed;
  if (!g_system) g_system = std::make_shared<AbsentAccessibility>();
  return g_system;
}

void install(std::shared_ptr<Accessibility> accessibility) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(accessibility);
}

}  // namespace corvu::accessibility

namespace corvu::accessibility {
void set_system_accessibility(std::shared_ptr<Accessibility> accessibility) {
  std::lock_guard lock(g_mutex);
  g_system = std::move(accessibility);
}
}  // namespace corvu::accessibility
