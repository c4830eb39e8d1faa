// The batch of the roads that paste what the user's layout has no key for (see wayland_input.h).

#include <string>

#include "common/utf8.h"
#include "platform/input/wayland/wayland_input.h"

namespace corvu::input::wayland {

std::size_t PastingSender::send(std::span<const InputEvent> events, const PastingSteps& road) {
  std::size_t sent = 0;
  std::string run;             // characters waiting to be pasted, UTF-8
  std::size_t run_events = 0;  // the key events they came in
  auto flush = [&]() -> bool {
    if (run_events == 0) return true;
    const bool pasted = run.empty() || road.paste(run);
    if (pasted) sent += run_events;
    run.clear();
    run_events = 0;
    return pasted;
  };
  for (const auto& ev : events) {
    if (const auto* p = std::get_if<PointerEvent>(&ev)) {
      if (!flush() || !road.pointer(*p)) break;
      ++sent;
      continue;
    }
    const auto& k = std::get<KeyEvent>(ev);
    const bool press = !(k.flags & kKeyUp);
    if (!(k.flags & kKeyUnicode)) {
      if (!flush() || !road.key(k.vk, press)) break;
      ++sent;
      continue;
    }
    // UTF-16: a high surrogate sends nothing itself; with its low half it is one character.
    if (k.unit >= 0xD800 && k.unit < 0xDC00) {
      if (press) pending_high_ = k.unit;
      ++sent;
      continue;
    }
    const char32_t c = k.unit >= 0xDC00 && k.unit < 0xE000
                           ? 0x10000 + ((char32_t(pending_high_) - 0xD800) << 10) + (k.unit - 0xDC00)
                           : char32_t(k.unit);
    if (road.typable(c)) {
      if (!flush() || !road.type(c, press)) break;
      ++sent;
      continue;
    }
    if (press) utf8::append(run, c);
    ++run_events;
  }
  flush();
  return sent;
}

}  // namespace corvu::input::wayland
