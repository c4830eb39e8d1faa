#pragma once
// Typing text and pressing one key chord into a named application: the application is found,
// checked and brought to the front, the secure input is tested, and the keystrokes go out only
// while it still owns the foreground.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_context.h"

namespace corvu::actions {

inline constexpr std::size_t kMaxTypedChars = 5000;
inline constexpr std::size_t kTypingChunkUnits = 256;

struct ChordModifiers {
  bool command = false;
  bool control = false;
  bool option = false;
  bool shift = false;
};

struct Chord {
  ChordModifiers modifiers;
  std::string key;  // trimmed, lower-cased
};

// The virtual-key code of a key name (letters, digits, named keys), or none.
std::optional<std::uint16_t> parse_key_name(std::string_view name);
// Ctrl (command or control), Shift, Alt, in that order.
std::vector<std::uint16_t> modifier_virtual_keys(const ChordModifiers& m);
Result<Chord> parse_chord(const std::string& chord);
// The key events of a chord: modifiers down, key down, key up, modifiers up in reverse.
Result<std::vector<input::InputEvent>> chord_events(const ChordModifiers& m, std::string_view key);
// The events of each chunk of at most 256 UTF-16 units (carriage returns dropped, line feeds as
// Return); chunks without events are left out.
std::vector<std::vector<input::InputEvent>> text_chunks(std::string_view utf8);

Result<RunningApp> resolve_input_target(const ActionContext& ctx, const std::string& app, const std::string& verb,
                                        const std::optional<std::string>& actor);
// Raises the front-most window of the process and waits (up to 10 rounds of `poll`) until it owns
// the foreground.
Result<void> bring_app_to_front(const ActionContext& ctx, std::uint32_t pid,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(50));

Result<std::string> type_text_blocking(const ActionContext& ctx, const std::string& app, const std::string& text,
                                       const std::optional<std::string>& actor);
Result<std::string> press_keys_blocking(const ActionContext& ctx, const std::string& app, const std::string& chord,
                                        const std::optional<std::string>& actor);

}  // namespace corvu::actions
