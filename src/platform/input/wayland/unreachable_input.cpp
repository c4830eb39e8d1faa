// The input device of a Wayland session the program has no road into: nothing is delivered, and
// an activation says why.

#include "platform/input/wayland/wayland_input.h"

namespace corvu::input::wayland {
namespace {

class UnreachableInput final : public InputDevice {
 public:
  explicit UnreachableInput(std::string sentence) : sentence_(std::move(sentence)) {}
  std::size_t send(std::span<const InputEvent>) override { return 0; }
  PixelRect virtual_screen() override { return {}; }
  Result<void> activate_window(std::uint64_t) override { return Error(sentence_); }

 private:
  const std::string sentence_;
};

}  // namespace

std::shared_ptr<InputDevice> make_unreachable_input(std::string sentence) {
  return std::make_shared<UnreachableInput>(std::move(sentence));
}

}  // namespace corvu::input::wayland
