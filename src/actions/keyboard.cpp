/*
 * Turns typed text or a chord such as "ctrl+shift+t" into key events and sends them to one running
 * application. Both entry points keep one order: check the request, resolve the application and
 * its grant, bring it to the front, test for a focused password field, open a DrivingScope,
 * compare the foreground process, then send. The later tests stand close to the sending because
 * focus can move while the earlier steps wait. Parsing and event building take no context, so they
 * depend on nothing but their arguments. The first error ends the call and is handed back in the
 * Result.
 */
#include "actions/keyboard.h"

#include <algorithm>
#include <thread>

#include "actions/action_gate.h"
#include "actions/text_units.h"
#include "common/utf8.h"

namespace corvu::actions {
namespace {

using input::InputEvent;
using input::KeyEvent;

// text_chunks emits kVkReturn for a line feed and moves_focus_on_release looks for the same code,
// so the two must stay in step.
constexpr std::uint16_t kVkReturn = 13;
constexpr std::uint16_t kVkTab = 9;
constexpr std::uint16_t kVkControl = 17;
constexpr std::uint16_t kVkShift = 16;
constexpr std::uint16_t kVkAlt = 18;

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};
// Names must be lower-case here, because parse_key_name lower-cases its input and then compares
// exactly. Some names share a code: "delete" and "backspace" both give 8, while deleting forward
// is "forwarddelete", 46.
constexpr NamedKey kNamedKeys[] = {
    {"up", 38},     {"down", 40},     {"left", 37},  {"right", 39},    {"home", 36},          {"end", 35},
    {"pageup", 33}, {"pagedown", 34}, {"tab", 9},    {"esc", 27},      {"escape", 27},        {"enter", 13},
    {"return", 13}, {"space", 32},    {"delete", 8}, {"backspace", 8}, {"forwarddelete", 46},
};

// The release of Tab or Return: after it the application may have moved the focus.
bool moves_focus_on_release(const InputEvent& e) {
  const auto* key = std::get_if<KeyEvent>(&e);
  // Key-down events do not count, so a batch is cut only after the release and no key is left held
  // during the wait that follows.
  if (!key || !(key->flags & input::kKeyUp)) return false;
  // A tab in typed text travels as a Unicode unit with vk 0, since text_chunks turns only line
  // feeds into a virtual key; the vk comparison below would miss it.
  if (key->flags & input::kKeyUnicode) return key->unit == u'\t';
  return key->vk == kVkReturn || key->vk == kVkTab;
}

// The application handles the key after the window system delivered it; the secure-input test
// is asked twice, soon and once more after a moment, so a focus that moves late is still seen.
Result<void> focus_settled_outside_password(const ActionContext& ctx) {
  // The waits add up: the tests fall about 40 ms and 160 ms after the call, and the first one that
  // finds a password field ends it.
  for (auto wait : {std::chrono::milliseconds(40), std::chrono::milliseconds(120)}) {
    std::this_thread::sleep_for(wait);
    if (ctx.view->focused_field_is_password())
      return Error("A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.");
  }
  return ok();
}

std::string not_a_key(std::string_view key) {
  return "\"" + std::string(key) +
         "\" is not a key Skiv can press. Allowed: letters, digits, and named keys like return, tab, escape, arrows, "
         "delete.";
}

}  // namespace

std::optional<std::uint16_t> parse_key_name(std::string_view name) {
  const std::string key = ascii_lower(utf8::trim_ascii(name));
  if (key.size() == 1) {
    const char c = key[0];
    // Letter keys have the code of the upper-case ASCII letter: "t" is 116 - 97 + 65 = 84. Digits
    // below keep their own ASCII code, and any other single character is no key.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.name == key) return k.vk;
  return std::nullopt;
}

std::vector<std::uint16_t> modifier_virtual_keys(const ChordModifiers& m) {
  std::vector<std::uint16_t> keys;
  // Both flags stand for the one Ctrl key, so "cmd+ctrl+c" presses and releases it once.
  if (m.command || m.control) keys.push_back(kVkControl);
  if (m.shift) keys.push_back(kVkShift);
  if (m.option) keys.push_back(kVkAlt);
  return keys;
}

// Pieces may come in any order and with blanks around them: "T + Ctrl" gives control and the key
// "t". The key is kept as text and not looked up here; parse_key_name decides later whether it
// exists.
Result<Chord> parse_chord(const std::string& chord) {
  Chord out;
  bool have_key = false;
  std::size_t start = 0;
  // An empty piece at the very end ("ctrl+") still gets its turn, with start equal to the size,
  // which substr accepts. The loop is left by the break once no further plus is found.
  while (start <= chord.size()) {
    const std::size_t plus = chord.find('+', start);
    const std::size_t end = plus == std::string::npos ? chord.size() : plus;
    const std::string piece = ascii_lower(utf8::trim_ascii(std::string_view(chord).substr(start, end - start)));
    start = end + 1;
    // Empty pieces are skipped, so "ctrl++c" reads as "ctrl+c", and a plus sign cannot itself be
    // the key.
    if (!piece.empty()) {
      if (piece == "cmd" || piece == "command" || piece == "meta" || piece == "super") {
        out.modifiers.command = true;
      } else if (piece == "ctrl" || piece == "control") {
        out.modifiers.control = true;
      } else if (piece == "shift") {
        out.modifiers.shift = true;
      } else if (piece == "alt" || piece == "opt" || piece == "option") {
        out.modifiers.option = true;
      } else {
        // A modifier named twice just sets its flag again, but a second key is an error even when
        // it repeats the first ("a+a").
        if (have_key) return Error("More than one non-modifier key in \"" + chord + "\".");
        out.key = piece;
        have_key = true;
      }
    }
    if (plus == std::string::npos) break;
  }
  if (!have_key) return Error("No key to press in \"" + chord + "\".");
  return out;
}

Result<std::vector<InputEvent>> chord_events(const ChordModifiers& m, std::string_view key) {
  auto vk = parse_key_name(key);
  if (!vk) return Error(not_a_key(ascii_lower(utf8::trim_ascii(key))));
  const auto mods = modifier_virtual_keys(m);
  std::vector<InputEvent> events;
  // Two events for each modifier and two for the key. "cmd+shift+t" makes 2 * 2 + 2 = 6: Ctrl
  // down, Shift down, T down, T up, Shift up, Ctrl up.
  events.reserve(mods.size() * 2 + 2);
  for (auto mod : mods) events.emplace_back(KeyEvent{mod, 0, 0});
  events.emplace_back(KeyEvent{*vk, 0, 0});
  events.emplace_back(KeyEvent{*vk, 0, input::kKeyUp});
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) events.emplace_back(KeyEvent{*it, 0, input::kKeyUp});
  return events;
}

std::vector<std::vector<InputEvent>> text_chunks(std::string_view utf8) {
  const std::u16string units = utf16_units(utf8);
  std::vector<std::vector<InputEvent>> chunks;
  // 600 units give chunks starting at 0, 256 and 512, the last holding 88 units.
  for (std::size_t at = 0; at < units.size(); at += kTypingChunkUnits) {
    const std::size_t end = std::min(units.size(), at + kTypingChunkUnits);
    std::vector<InputEvent> events;
    events.reserve((end - at) * 2);
    for (std::size_t i = at; i < end; ++i) {
      const char16_t u = units[i];
      // With the carriage return dropped, a CR LF line ending presses Return once, not twice.
      if (u == u'\r') continue;
      if (u == u'\n') {
        events.emplace_back(KeyEvent{kVkReturn, 0, 0});
        events.emplace_back(KeyEvent{kVkReturn, 0, input::kKeyUp});
        continue;
      }
      // Each UTF-16 unit gets its own down and up, so a character outside the basic plane, such as
      // an emoji, goes out as two pairs, one for each surrogate.
      events.emplace_back(KeyEvent{0, static_cast<std::uint16_t>(u), input::kKeyUnicode});
      events.emplace_back(KeyEvent{0, static_cast<std::uint16_t>(u), input::kKeyUnicode | input::kKeyUp});
    }
    if (!events.empty()) chunks.push_back(std::move(events));
  }
  return chunks;
}

Result<RunningApp> resolve_input_target(const ActionContext& ctx, const std::string& app, const std::string& verb,
                                        const std::optional<std::string>& actor) {
  const std::string query(utf8::trim(app));
  auto found = ctx.view->find_running_app(query);
  if (!found) return Error("No running app matches \"" + query + "\".");
  // Refused before the grant is requested, so nobody is asked to allow something that cannot
  // happen.
  if (found->pid == ctx.own_pid) return Error("Corvu OS never types into its own window.");
  CORVU_TRY_VOID(ctx.view->require_app_readable(found->bundle_id, found->name));
  CORVU_TRY_VOID(require_grant(ctx, *found, verb + " " + found->name, actor));
  return *found;
}

Result<void> bring_app_to_front(const ActionContext& ctx, std::uint32_t pid, std::chrono::milliseconds poll) {
  std::optional<std::uint64_t> window;
  // The first record of the process is taken, so the choice rests on window_records listing front
  // windows first.
  for (const auto& w : ctx.view->window_records())
    if (w.pid == pid) {
      window = w.id;
      break;
    }
  if (!window) return Error("That app has no window to bring forward.");
  // Whether the window manager obliged shows in the foreground below.
  (void)ctx.input->activate_window(*window);
  // A minimised window is restored first: it has the foreground only once it is on screen again
  // (keys sent while it maps are lost).
  const auto on_screen = [&] {
    // The records are read afresh on each call. An empty rectangle counts as off screen, and so
    // does a window no longer listed.
    for (const auto& w : ctx.view->window_records())
      if (w.id == *window) return w.bounds.w > 0 && w.bounds.h > 0;
    return false;
  };
  const bool was_minimised = !on_screen();
  // With the default poll of 50 ms this waits up to about half a second.
  for (int round = 0; round < 10; ++round) {
    if (ctx.view->foreground_pid() == pid && (!was_minimised || on_screen())) {
      // A window that has just been restored gets one more poll interval before any key is sent.
      if (was_minimised) std::this_thread::sleep_for(poll);
      return ok();
    }
    std::this_thread::sleep_for(poll);
  }
  return Error("Windows did not bring that app to the front, so nothing was sent to it.");
}

Result<std::string> type_text_blocking(const ActionContext& ctx, const std::string& app, const std::string& text,
                                       const std::optional<std::string>& actor) {
  if (text.empty()) return Error("Nothing to type.");
  // The cap counts scalars, while chunks are cut by UTF-16 units: an emoji is one here and two
  // there.
  const std::size_t chars = count_scalars(text);
  if (chars > kMaxTypedChars) return Error("That is more text than Skiv will type in one go (5000 char cap).");
  CORVU_TRY(RunningApp target, resolve_input_target(ctx, app, "type into", actor));
  CORVU_TRY_VOID(bring_app_to_front(ctx, target.pid));
  // The gate's secure-input test once more: bringing the app to the front (and a consent card
  // before it) moved the focus since.
  if (ctx.view->focused_field_is_password())
    return Error("A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.");
  DrivingScope indicator(ctx.app, "Typing in " + target.name, actor);
  // A process id of 0 is refused even when both sides are 0, because two unknowns would otherwise
  // compare as equal.
  if (ctx.view->foreground_pid() != target.pid || target.pid == 0)
    return Error(target.name + " lost the foreground before typing began \xE2\x80\x94 nothing was typed.");
  for (const auto& chunk : text_chunks(text)) {
    // Tab and Return can move the focus, into a password field too: the text after them goes
    // out only once the focus is known not to be on one.
    std::size_t from = 0;
    // For "a", Tab, "b" the events have indexes 0 to 5 and the Tab release is 3: events 0 to 3 go
    // out, the focus is tested, from becomes 4, and events 4 and 5 are sent after the loop.
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (!moves_focus_on_release(chunk[i])) continue;
      // An error from here on ends the typing, but what earlier batches sent stays in the
      // application.
      CORVU_TRY_VOID(send_inputs(*ctx.input, std::span(chunk).subspan(from, i + 1 - from)));
      from = i + 1;
      if (i + 1 == chunk.size()) continue;
      CORVU_TRY_VOID(focus_settled_outside_password(ctx));
    }
    CORVU_TRY_VOID(send_inputs(*ctx.input, std::span(chunk).subspan(from)));
  }
  return "Typed " + std::to_string(chars) + " characters into " + target.name + ".";
}

Result<std::string> press_keys_blocking(const ActionContext& ctx, const std::string& app, const std::string& chord,
                                        const std::optional<std::string>& actor) {
  CORVU_TRY(Chord parsed, parse_chord(chord));
  // Looked up before the target is resolved, so a misspelt key neither asks for a grant nor brings
  // a window forward.
  if (!parse_key_name(parsed.key)) return Error(not_a_key(parsed.key));
  CORVU_TRY(RunningApp target, resolve_input_target(ctx, app, "press keys in", actor));
  CORVU_TRY_VOID(bring_app_to_front(ctx, target.pid));
  // The gate's secure-input test once more: bringing the app to the front (and a consent card
  // before it) moved the focus since.
  if (ctx.view->focused_field_is_password())
    return Error("A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.");
  DrivingScope indicator(ctx.app, "Pressing " + chord + " in " + target.name, actor);
  if (ctx.view->foreground_pid() != target.pid || target.pid == 0)
    return Error(target.name + " lost the foreground before the key press \xE2\x80\x94 nothing was sent.");
  CORVU_TRY(auto events, chord_events(parsed.modifiers, parsed.key));
  CORVU_TRY_VOID(send_inputs(*ctx.input, events));
  return "Pressed " + chord + " in " + target.name + ".";
}

}  // namespace corvu::actions
