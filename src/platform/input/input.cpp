#include "platform/input/input.h"

namespace corvu::input {
namespace {

class NoInput final : public InputDevice {
 public:
  std::size_t send(std::span<const InputEvent>) override { return 0; }
  PixelRect virtual_screen() override { return {}; }
  Result<void> activate_window(std::uint64_t) override { return Error("No display is available."); }
};

}  // namespace

std::shared_ptr<InputDevice> make_absent_input() { return std::make_shared<NoInput>(); }

}  // namespace corvu::input
