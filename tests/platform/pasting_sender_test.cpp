// The batch of the Wayland roads that type with the user's layout and paste the rest: what is
// sent in which order, what counts as sent, and where a refusal ends the batch.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/input/wayland/wayland_input.h"

namespace corvu::input::wayland {
namespace {

InputEvent key(std::uint16_t vk, bool up = false) { return KeyEvent{vk, 0, up ? kKeyUp : 0}; }
// One UTF-16 code unit, not one character: a character above U+FFFF takes two of these to press
// and two to release.
InputEvent unit(std::uint16_t u, bool up = false) { return KeyEvent{0, u, kKeyUnicode | (up ? kKeyUp : 0)}; }
InputEvent click() { return PointerEvent{0, 0, 0, kMouseLeftDown}; }

// A road whose layout has keys for ASCII only, refusing the steps named in `refused`, and
// writing down every step it took.
struct Road {
  std::set<std::string> refused;
  // Refused steps are in here too, so a batch that was cut short ends with the step that refused
  // it.
  std::vector<std::string> steps;

  // The lookup comes before the move, which may leave the string empty.
  bool took(std::string step) {
    const bool ok = !refused.count(step);
    steps.push_back(std::move(step));
    return ok;
  }
  // The callbacks hold this road's address, so they must not outlive it. Sets made for different
  // batches write to the same list.
  PastingSteps steps_of() {
    return {
        .pointer = [this](const PointerEvent&) { return took("click"); },
        .key = [this](std::uint16_t vk,
                      bool press) { return took("key " + std::to_string(vk) + (press ? "" : " up")); },
        .typable = [](char32_t c) { return c < 0x80; },
        .type = [this](char32_t c, bool press) { return took(std::string("type ") + char(c) + (press ? "" : " up")); },
        .paste = [this](const std::string& text) { return took("paste " + text); }};
  }
};

struct Case {
  const char* what;
  std::vector<std::vector<InputEvent>> batches;
  std::set<std::string> refused;
  std::vector<std::string> steps;
  // Counted in input events, presses and releases alike, not in steps: two pasted characters are
  // four events but one paste step.
  std::vector<std::size_t> sent;  // each batch's answer
};

TEST(PastingSender, SendsInOrderPastesRunsWholeAndStopsAtTheFirstRefusal) {
  // Events carry UTF-16 and the paste step gets UTF-8, so the expected texts are spelled in bytes.
  // The pair D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F 98 80.
  const std::string euro = "\xE2\x82\xAC", pound = "\xC2\xA3", grin = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"keys, characters the layout has and pointer events, as they come",
       {{key(65), unit('b'), unit('b', true), key(65, true), click()}},
       {},
       {"key 65", "type b", "type b up", "key 65 up", "click"},
       {5}},
      {"characters the layout lacks are one paste, before the next key it has",
       {{unit(0x20AC), unit(0x20AC, true), unit(0xA3), unit(0xA3, true), unit('x'), unit('x', true)}},
       {},
       {"paste " + euro + pound, "type x", "type x up"},
       {6}},
      {"a run at the batch's end is pasted too", {{unit(0xA3), unit(0xA3, true)}}, {}, {"paste " + pound}, {2}},
      {"a surrogate pair is one character, its halves in two batches",
       {{unit(0xD83D)}, {unit(0xDE00), unit(0xD83D, true), unit(0xDE00, true)}},
       {},
       {"paste " + grin},
       {1, 3}},
      {"a refused paste ends the batch, its characters not counted",
       {{click(), unit(0xA3), unit(0xA3, true), key(13), key(13, true)}},
       {"paste " + pound},
       {"click", "paste " + pound},
       {1}},
      {"a refused key ends the batch", {{key(65), key(66), key(67)}}, {"key 66"}, {"key 65", "key 66"}, {1}},
      {"a refused click ends the batch; the paste before it counts",
       {{unit(0xA3), unit(0xA3, true), click(), key(65)}},
       {"click"},
       {"paste " + pound, "click"},
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Road road{c.refused, {}};
    // One sender for all batches of a case, since it must remember a first surrogate half between
    // calls: that half answers 1 with no step taken, and the next batch pastes the whole character
    // and answers 3.
    PastingSender sender;
    std::vector<std::size_t> sent;
    for (const auto& batch : c.batches) sent.push_back(sender.send(batch, road.steps_of()));
    // Compared whole and in order, so an extra step after a refusal fails the case as a missing
    // one does.
    EXPECT_EQ(road.steps, c.steps);
    EXPECT_EQ(sent, c.sent);
  }
}

}  // namespace
}  // namespace corvu::input::wayland
