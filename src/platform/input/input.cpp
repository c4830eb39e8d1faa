#include "platform/input/input.h"

#include <mutex>

namespace corvu::input {
namespace {

class NoInput final : public InputDevice {
 public:
  std::size_t send(std::span<const InputEvent>) override { return 0; }
  PixelRect virtual_screen() override { return {}; }
  Result<void> activate_window(std::uint64_t) override { return Error("No display is available."); }
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<InputDevice>& slot() {
  static std::shared_ptr<InputDevice> device;
  return device;
}

}  // namespace

std::shared_ptr<InputDevice> current() {
  std::lock_guard lock(slot_mutex());
  if (!slot()) slot() = std::make_shared<NoInput>();
  return slot();
}

void install(std::shared_ptr<InputDevice> device) {
  std::lock_guard lock(slot_mutex());
  slot() = std::move(device);
}

}  // namespace corvu::input
