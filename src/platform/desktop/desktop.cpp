/*
 * Holds two process-wide desktop slots behind one mutex and hands out shared ownership of the
 * installed one, else the system one.
 */
#include "platform/desktop/desktop.h"

#include <mutex>

namespace corvu::desktop {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop> g_installed;
std::shared_ptr<Desktop> g_system;

constexpr std::string_view kNoDesktop = "No desktop is available in this build.";

// The "unimplemented" backend: every question answers that there is no desktop.
class NoDesktop final : public Desktop {
 public:
  Result<std::vector<WindowInfo>> list_windows() override { return Error(std::string(kNoDesktop)); }
  std::optional<std::uint64_t> foreground_window() override { return std::nullopt; }
  std::optional<std::string> process_image_path(std::uint32_t) override { return std::nullopt; }
  Result<std::string> code_identity(const std::filesystem::path& executable) override {
    // Hashing needs only the file, so this question gets a real answer even without a desktop.
    return file_sha256_identity(executable);
  }
};
}  // namespace

void set_system_desktop(std::shared_ptr<Desktop> desktop) {
  std::lock_guard lock(g_mutex);
  // Also replaces a NoDesktop that an earlier current() stored here; callers already holding that
  // pointer keep using it.
  g_system = std::move(desktop);
}

std::shared_ptr<Desktop> current() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return g_installed;
  // The fallback is stored, so repeated calls share one object until a system desktop is set.
  if (!g_system) g_system = std::make_shared<NoDesktop>();
  return g_system;
}

void install(std::shared_ptr<Desktop> desktop) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(desktop);
}

}  // namespace corvu::desktop
