#include "platform/screen/screen.h"

#include <mutex>

namespace corvu::screen {
namespace {
std::mutex g_mutex;
std::shared_ptr<Screen> g_installed;
std::shared_ptr<Screen> g_system;

// No backend chosen: nothing on screen, nothing to capture.
class AbsentScreen final : public Screen {
 public:
  std::vector<Monitor> monitors() override { return {}; }
  std::vector<WindowFacts> windows() override { return {}; }
  std::optional<std::uint64_t> active_window() override { return std::nullopt; }
  std::uint32_t window_pid(std::uint64_t) override { return 0; }
  bool screen_saver_active() override { return false; }
  Result<Pixels> capture(const PixelRect&) override {
    return Error("Windows would not hand over the screen for capture.");
  }
  std::optional<std::string> process_image_path(std::uint32_t) override { return std::nullopt; }
};
}  // namespace

std::shared_ptr<Screen> current() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return g_installed;
  if (!g_system) g_system = std::make_shared<AbsentScreen>();
  return g_system;
}

void install(std::shared_ptr<Screen> screen) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(screen);
}

}  // namespace corvu::screen

namespace corvu::screen {
void set_system_screen(std::shared_ptr<Screen> screen) {
  std::lock_guard lock(g_mutex);
  g_system = std::move(screen);
}
}  // namespace corvu::screen
