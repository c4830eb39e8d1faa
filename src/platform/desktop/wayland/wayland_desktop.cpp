// Wayland backend of the desktop facility.
// Implements: the window list (owners, titles, frames, visibility, front-to-back order) and the
// foreground window from the session's screen road; executables and identities through /proc.
// Lacks: any window list on a session without a road (answered with the road's sentence).

#include "platform/desktop/wayland/wayland_desktop.h"

#include "platform/screen/screen.h"

namespace corvu::desktop::wayland {
namespace {

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(std::shared_ptr<screen::Screen> screen) : screen_(std::move(screen)) {}

  Result<std::vector<WindowInfo>> list_windows() override {
    if (auto why = screen_->unavailable()) return Error(*why);
    const auto active = screen_->active_window();
    std::vector<WindowInfo> out;
    for (auto& f : screen_->windows()) {
      WindowInfo info;
      info.id = f.id;
      info.pid = f.pid;
      info.title = std::move(f.title);
      if (f.frame) info.geometry = Rect{f.frame->x, f.frame->y, f.frame->width, f.frame->height};
      info.visible = f.viewable;
      info.foreground = active && *active == f.id;
      info.stacking = static_cast<int>(out.size());
      out.push_back(std::move(info));
    }
    return out;
  }

  std::optional<std::uint64_t> foreground_window() override {
    auto active = screen_->active_window();
    if (!active || *active == screen_->root_window()) return std::nullopt;
    return active;
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override { return running_program_path(pid); }

  Result<std::string> running_code_identity(std::uint32_t pid, const std::filesystem::path& image) override {
    return running_file_identity(pid, image);
  }

  Result<std::string> code_identity(const std::filesystem::path& executable) override {
    return file_sha256_identity(executable);
  }

 private:
  const std::shared_ptr<screen::Screen> screen_;
};

}  // namespace

std::shared_ptr<Desktop> make_wayland_desktop(std::shared_ptr<screen::Screen> screen) {
  return std::make_shared<WaylandDesktop>(std::move(screen));
}

}  // namespace corvu::desktop::wayland
