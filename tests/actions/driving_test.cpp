// Pointer and keyboard commands against the recording input double and a fixture view, with
// real grants in a temporary profile.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "actions/gate_clock.h"

#include "actions/action_gate.h"
#include "actions/app_actions.h"
#include "actions/doubles.h"
#include "actions/keyboard.h"
#include "actions/pointer.h"
#include "permissions/app_grants.h"
#include "permissions/temp_profile.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::actions {
namespace {

using test::FakeView;
using test::RecordingInput;

constexpr std::uint32_t kNotepadPid = 200;
constexpr std::uint32_t kOwnPid = 999;

// Each test starts with Notepad running, in front and granted. The grant is made through desktop_,
// while the commands look at the screen through view_, so both have to describe the same app.
class DrivingTest : public testing::TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    test::relax_action_throttle();
    exe_ = base() / "bin" / "notepad";
    write(exe_, "#!notepad");
    desktop_->set_windows({app_window(2000, kNotepadPid, "Untitled - Notepad")});
    desktop_->set_process(kNotepadPid, exe_.string());
    // A fatal failure in SetUp keeps the test body from running, so a missing grant does not show
    // up as a row of misleading refusals.
    ASSERT_TRUE(permissions::grant_app(*desktop_, "notepad", "Notepad"));

    // Side by side, the two displays fill the 3840 x 1080 screen that RecordingInput reports; the
    // absolute coordinates expected below depend on both.
    view_->displays = {Display{"monitor 1 (left, main)", 1, {0, 0, 1920, 1080}, 0, true},
                       Display{"monitor 2 (right)", 2, {1920, 0, 1920, 1080}, 0, false}};
    view_->windows = {WindowRecord{true, {0, 0, 3840, 1080}, kNotepadPid, 2000}};
    view_->apps = {RunningApp{"Notepad", std::string("notepad"), kNotepadPid},
                   RunningApp{"Corvu OS", std::string("corvu-os"), kOwnPid}};
    view_->foreground = kNotepadPid;
  }
  void TearDown() override {
    // The stop flag lives outside the fixture, so a test that sets it would otherwise pass it on
    // to the next.
    set_stop_requested(false);
    TempProfile::TearDown();
  }
  // Built anew for each call, so a test that replaces input_ gets the new device with its next
  // command.
  ActionContext ctx() { return ActionContext{view_, input_, &app_, kOwnPid, desktop_}; }
  std::string indicator() {
    std::string out;
    for (const auto& e : app_.events())
      if (e.name == "corvu-driving") out += e.payload.dump() + "\n";
    return out;
  }

  std::filesystem::path exe_;
  std::shared_ptr<FakeView> view_ = std::make_shared<FakeView>();
  std::shared_ptr<RecordingInput> input_ = std::make_shared<RecordingInput>();
  shell::HeadlessApp app_;
};

TEST_F(DrivingTest, DoubleClickOnMonitorTwo) {
  auto r = click_at_blocking(ctx(), std::string(" 2 "), 0.5, 0.25, true, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Double-clicked at 50% across, 25% down monitor 2 (right) in Notepad.");
  // Halfway across monitor 2 is x = 1920 + 960 = 2880, and 2880 * 65535 / 3839 rounds to 49164. A
  // quarter down is y = 270, and 270 * 65535 / 1079 rounds to 16399. The scale covers the whole
  // virtual screen, not the one monitor.
  EXPECT_EQ(input_->describe(), "[move 0xC001 49164 16399] [0x0002] [0x0004] [0x0002] [0x0004]");
  // The move goes out alone, then each press together with its release.
  EXPECT_EQ(input_->batches(), (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_EQ(indicator(),
            "{\"active\":true,\"action\":\"Clicking in Notepad\",\"stopped\":false}\n"
            "{\"active\":false,\"action\":\"\",\"stopped\":false}\n");
}

TEST_F(DrivingTest, PercentagesRoundHalfToEven) {
  // 12.5 and 37.5 are exact ties, as 0.125 and 0.375 have exact binary forms: the first goes down
  // to 12, the second up to 38.
  auto r = click_at_blocking(ctx(), std::nullopt, 0.125, 0.375, false, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Clicked at 12% across, 38% down monitor 1 (left, main) in Notepad.");
}

TEST_F(DrivingTest, ClickRefusalsInOrder) {
  struct Case {
    std::optional<std::string> monitor;
    double nx, ny;
    std::string error;
  };
  // NaN compares false with everything, so a range check written as "below 0 or above 1" would let
  // it pass.
  const double nan = std::nan("");
  // "gone" resolves to monitor 9, which has no display, so it fails one step later than an unknown
  // name. 1.0000001 is just past the inclusive upper end; exactly 1.0 gets through the range check
  // further down.
  const std::vector<Case> cases = {
      {std::string("sideways"), 0.5, 0.5, "No monitor is called \"sideways\"."},
      {std::string("gone"), 0.5, 0.5, "That monitor just disconnected."},
      {std::nullopt, 1.0000001, 0.5,
       "Click position out of range \xE2\x80\x94 coordinates must be within the monitor."},
      {std::nullopt, nan, 0.5, "Click position out of range \xE2\x80\x94 coordinates must be within the monitor."},
      {std::nullopt, 0.5, -0.1, "Click position out of range \xE2\x80\x94 coordinates must be within the monitor."},
  };
  for (const auto& c : cases) {
    auto r = click_at_blocking(ctx(), c.monitor, c.nx, c.ny, false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // One window without a known position is enough to refuse a click, even though Notepad is listed
  // first and covers the point.
  view_->windows.push_back(WindowRecord{false, {0, 0, 0, 0}, 77, 7700});
  auto unknown = click_at_blocking(ctx(), std::nullopt, 0.1, 0.1, false, std::nullopt);
  EXPECT_EQ(unknown.error().message,
            "A window's position could not be verified, so nothing was clicked \xE2\x80\x94 it could be exactly under "
            "this point.");
  // The point lies near (19, 11), inside both windows; the front one in the list is the program's
  // own, so it decides.
  view_->windows = {WindowRecord{true, {0, 0, 100, 100}, kOwnPid, 1},
                    WindowRecord{true, {0, 0, 1920, 1080}, kNotepadPid, 2}};
  EXPECT_EQ(click_at_blocking(ctx(), std::nullopt, 0.01, 0.01, false, std::nullopt).error().message,
            "Corvu OS never drives its own window.");
  // 1.0 is in range but maps to x = 1920, one pixel past the right edge of the Notepad window.
  EXPECT_EQ(click_at_blocking(ctx(), std::nullopt, 1.0, 0.5, false, std::nullopt).error().message,
            "Nothing is at that point \xE2\x80\x94 the window may have moved. Look at the screen again.");
  // calls() also counts sends that take nothing, so zero shows that the device was not reached at
  // all. The empty indicator shows that these checks come before it is switched on.
  EXPECT_EQ(input_->calls(), 0);
  EXPECT_EQ(indicator(), "");
}

TEST_F(DrivingTest, WindowChangedAndBlockedInputStillClearTheIndicator) {
  // The window list still puts Notepad at the point, so the earlier checks pass; the pid lookup
  // disagrees only after the indicator is on, and it has to be cleared on that way out too.
  view_->pid_under_point = 31337;
  auto changed = click_at_blocking(ctx(), std::nullopt, 0.5, 0.5, false, std::nullopt);
  EXPECT_EQ(changed.error().message,
            "The window under that point changed \xE2\x80\x94 nothing was clicked. Look at the screen again.");
  view_->pid_under_point.reset();
  input_->refuse_after(2);  // the move and the button-down
  // The move takes the first slot and the button-down the second, so the send of press and release
  // reports one of two events.
  auto blocked = click_at_blocking(ctx(), std::nullopt, 0.5, 0.5, false, std::string("Ada"));
  EXPECT_EQ(blocked.error().message, "Windows blocked the input (another app may hold the input queue).");
  EXPECT_EQ(input_->describe(), "[move 0xC001 16388 32798] [0x0002]");
  EXPECT_EQ(indicator(),
            "{\"active\":true,\"action\":\"Clicking in Notepad\",\"stopped\":false}\n"
            "{\"active\":false,\"action\":\"\",\"stopped\":false}\n"
            "{\"active\":true,\"action\":\"Clicking in Notepad\",\"stopped\":false,\"actor\":\"Ada\"}\n"
            "{\"active\":false,\"action\":\"\",\"stopped\":false,\"actor\":\"Ada\"}\n");
}

TEST_F(DrivingTest, ScrollBatchesAndSentences) {
  // The vertical distance comes first, positive for up; the horizontal is positive for left. Each
  // line is 120 wheel units and the horizontal sign is turned round, so -5 becomes +600.
  auto both = scroll_at_blocking(ctx(), std::nullopt, 0.5, 0.5, 1, -5, std::nullopt);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(*both, "Scrolled 5 lines up in Notepad on monitor 1 (left, main).");
  EXPECT_EQ(input_->describe(), "[move 0xC001 16388 32798] [wheel 0x0800 120] [wheel 0x1000 600]");
  EXPECT_EQ(input_->batches(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(*scroll_at_blocking(ctx(), std::nullopt, 0.5, 0.5, 0, 2, std::nullopt),
            "Scrolled 2 lines left in Notepad on monitor 1 (left, main).");
  EXPECT_EQ(*scroll_at_blocking(ctx(), std::nullopt, 0.5, 0.5, -1, 0, std::nullopt),
            "Scrolled 1 line down in Notepad on monitor 1 (left, main).");
  EXPECT_EQ(*scroll_at_blocking(ctx(), std::nullopt, 0.5, 0.5, 40, 0, std::nullopt),
            "Scrolled 40 lines up in Notepad on monitor 1 (left, main).");
  const int before = input_->calls();
  // The unknown monitor would fail as well, so this message shows that the distances are judged
  // first.
  EXPECT_EQ(scroll_at_blocking(ctx(), std::string("nowhere"), 0.5, 0.5, 0, 0, std::nullopt).error().message,
            "Nothing to scroll \xE2\x80\x94 both distances are zero.");
  // Just past the cap on both sides, and the one value whose absolute value does not fit in 64
  // bits: a check that negates it first would overflow.
  for (std::int64_t far : {std::int64_t{-41}, std::int64_t{41}, INT64_MIN})
    EXPECT_EQ(scroll_at_blocking(ctx(), std::string("nowhere"), 0.5, 0.5, far, 0, std::nullopt).error().message,
              "That is further than one scroll goes (max 40 lines) \xE2\x80\x94 scroll again for more.");
  EXPECT_EQ(input_->calls(), before);
}

TEST_F(DrivingTest, UngrantedAppAsksAndUnreadableAppIsRefused) {
  view_->apps[0].bundle_id.reset();
  EXPECT_EQ(click_at_blocking(ctx(), std::nullopt, 0.5, 0.5, false, std::nullopt).error().message,
            "That app could not be identified, so it was not read.");
  // Same pid and window, now identified as a terminal: the view runs the real readability rule, so
  // this is the real refusal.
  view_->apps[0] = RunningApp{"XTerm", std::string("xterm"), kNotepadPid};
  EXPECT_EQ(type_text_blocking(ctx(), "xterm", "ls", std::nullopt).error().message,
            "XTerm is off limits \xE2\x80\x94 terminals, Windows Settings, the credential prompts and password "
            "managers are never readable, whatever the request.");
  EXPECT_EQ(input_->calls(), 0);
}

TEST_F(DrivingTest, TypingSplitsReturnsAndCountsCharacters) {
  // The \r\n pair is sent as one Return key, yet both characters count: a, \r, \n and b make 4,
  // with three keystrokes sent.
  auto r = type_text_blocking(ctx(), "  notepad ", "a\r\nb", std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Typed 4 characters into Notepad.");
  EXPECT_EQ(input_->describe(),
            "[uni 0x0061 0x0004] [uni 0x0061 0x0006] [key 13 0x0000] [key 13 0x0002] [uni 0x0062 0x0004] "
            "[uni 0x0062 0x0006]");
  EXPECT_EQ(*type_text_blocking(ctx(), "notepad", "\t", std::nullopt), "Typed 1 characters into Notepad.");
  EXPECT_EQ(type_text_blocking(ctx(), "notepad", "", std::nullopt).error().message, "Nothing to type.");
}

TEST_F(DrivingTest, TypingStopsWhenTabOrReturnMovedTheFocusIntoAPasswordField) {
  struct Case {
    const char* text;
    const char* sent;  // what went out before the focus was found on the password field
  } cases[] = {
      {"u\tp", "[uni 0x0075 0x0004] [uni 0x0075 0x0006] [uni 0x0009 0x0004] [uni 0x0009 0x0006]"},
      {"u\np", "[uni 0x0075 0x0004] [uni 0x0075 0x0006] [key 13 0x0000] [key 13 0x0002]"},
  };
  for (const auto& c : cases) {
    // A fresh device starts the event count at zero. The first character and the Tab or Return
    // take 4 events, so the focus turns into a password field exactly before p.
    input_ = std::make_shared<RecordingInput>();
    // The focus reaches the password field once the Tab or Return has been sent.
    view_->password_now = [input = input_] { return input->delivered().size() >= 4; };
    auto r = type_text_blocking(ctx(), "notepad", c.text, std::nullopt);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, "A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.");
    EXPECT_EQ(input_->describe(), c.sent) << c.text;
  }
  // A focus that stays on an ordinary field lets the rest through; a Tab at the very end needs no check.
  input_ = std::make_shared<RecordingInput>();
  view_->password_now = nullptr;
  view_->password_checks = 0;
  ASSERT_TRUE(type_text_blocking(ctx(), "notepad", "a\tb\t", std::nullopt));
  EXPECT_EQ(input_->delivered().size(), 8u);
  EXPECT_EQ(view_->password_checks, 1 + 2);  // before typing, then twice after the first Tab
}

TEST_F(DrivingTest, TypingCapIsInCharacters) {
  std::string astral;
  // One character of four UTF-8 bytes that takes two UTF-16 units. The 5000 of them fit the cap
  // exactly, although they are 20000 bytes.
  for (int i = 0; i < 5000; ++i) astral += "\xF0\x9F\x98\x80";
  auto r = type_text_blocking(ctx(), "notepad", astral, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  // 10000 units at 250 per batch make 40 batches, and a press and a release for each unit make
  // 20000 events.
  EXPECT_EQ(input_->batches().size(), 40u);
  EXPECT_EQ(input_->delivered().size(), 20000u);
  // One character over the cap. No app is called "nobody", so the length is judged before the
  // lookup.
  EXPECT_EQ(type_text_blocking(ctx(), "nobody", astral + "x", std::nullopt).error().message,
            "That is more text than Skiv will type in one go (5000 char cap).");
  // Plain letters take one unit each: 5000 / 250 = 20. Returns are sent as keys, so text made of
  // them alone leaves no chunk.
  EXPECT_EQ(text_chunks(std::string(5000, 'a')).size(), 20u);
  EXPECT_TRUE(text_chunks("\r\r").empty());
}

TEST_F(DrivingTest, ChordsParseAndSend) {
  auto r = press_keys_blocking(ctx(), "notepad", "Ctrl + Shift + T", std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Pressed Ctrl + Shift + T in Notepad.");
  // Modifiers go down in order and come up in reverse, so they are held around the key. All six
  // events travel in one send.
  EXPECT_EQ(input_->describe(),
            "[key 17 0x0000] [key 16 0x0000] [key 84 0x0000] [key 84 0x0002] [key 16 0x0002] [key 17 0x0002]");
  EXPECT_EQ(input_->batches(), (std::vector<std::size_t>{6}));

  struct Case {
    const char* chord;
    const char* error;
  };
  // The chord is split at plus signs, so "ctrl++" has empty parts and plus itself cannot be
  // pressed. The messages for an unknown key quote it in lower case, as F5 shows.
  const Case cases[] = {
      {"ctrl+c+v", "More than one non-modifier key in \"ctrl+c+v\"."},
      {"ctrl+shift", "No key to press in \"ctrl+shift\"."},
      {"ctrl++", "No key to press in \"ctrl++\"."},
      {"", "No key to press in \"\"."},
      {"F5",
       "\"f5\" is not a key Skiv can press. Allowed: letters, digits, and named keys like return, tab, escape, "
       "arrows, delete."},
      {"ctrl+\xC3\xA4",
       "\"\xC3\xA4\" is not a key Skiv can press. Allowed: letters, digits, and named keys like "
       "return, tab, escape, arrows, delete."},
      {";",
       "\";\" is not a key Skiv can press. Allowed: letters, digits, and named keys like return, tab, escape, "
       "arrows, delete."},
  };
  for (const auto& c : cases) {
    // The chord is judged before the application is looked up.
    auto bad = press_keys_blocking(ctx(), "not running", c.chord, std::nullopt);
    ASSERT_FALSE(bad) << c.chord;
    EXPECT_EQ(bad.error().message, c.error) << c.chord;
  }
  // "delete" means the key that erases backwards, code 8; forwarddelete is 46. Letters and digits
  // use their upper-case ASCII code.
  EXPECT_EQ(parse_key_name("delete"), 8);
  EXPECT_EQ(parse_key_name("forwarddelete"), 46);
  EXPECT_EQ(parse_key_name("Q"), 'Q');
  EXPECT_EQ(parse_key_name("1"), '1');
  // Both names lead to Ctrl, code 17, and it is listed once, so it is not pressed twice.
  auto cmd = parse_chord("cmd+ctrl+c");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(modifier_virtual_keys(cmd->modifiers), (std::vector<std::uint16_t>{17}));
}

TEST_F(DrivingTest, LostForegroundSendsNothing) {
  int checks = 0;
  // The application is in front for the raise, then another window takes over before sending.
  view_->foreground = kNotepadPid;
  // Counts raises. It runs under the device's lock, so it must not call back into input_.
  input_->on_activate = [&](std::uint64_t) { ++checks; };
  // Steals the foreground right after the secure-input test.
  class StealingView final : public DesktopView {
   public:
    explicit StealingView(std::shared_ptr<FakeView> inner) : inner_(std::move(inner)) {}
    std::vector<Display> list_displays() override { return inner_->list_displays(); }
    Result<int> resolve_monitor(std::string_view w, const std::vector<Display>& d) override {
      return inner_->resolve_monitor(w, d);
    }
    std::vector<WindowRecord> window_records() override { return inner_->window_records(); }
    std::vector<RunningApp> list_running_apps() override { return inner_->list_running_apps(); }
    std::optional<RunningApp> find_running_app(std::string_view q) override { return inner_->find_running_app(q); }
    Result<void> require_app_readable(const std::optional<std::string>& id, const std::string& n) override {
      return inner_->require_app_readable(id, n);
    }
    // The password check is the switch: until it has run, the foreground is Notepad and the raise
    // succeeds; after it, the foreground is 4242, which the last check before sending has to
    // notice.
    bool focused_field_is_password() override {
      stolen_ = true;
      return false;
    }
    std::uint32_t foreground_pid() override { return stolen_ ? 4242 : inner_->foreground_pid(); }
    std::uint32_t pid_at_point(int x, int y) override { return inner_->pid_at_point(x, y); }
    Result<std::optional<std::string>> press_element(std::uint32_t p, const std::string& l) override {
      return inner_->press_element(p, l);
    }

   private:
    std::shared_ptr<FakeView> inner_;
    bool stolen_ = false;
  };
  ActionContext stealing{std::make_shared<StealingView>(view_), input_, &app_, kOwnPid, desktop_};
  EXPECT_EQ(type_text_blocking(stealing, "notepad", "hi", std::nullopt).error().message,
            "Notepad lost the foreground before typing began \xE2\x80\x94 nothing was typed.");
  // A new view, as stolen_ stays set once the first command has tripped it.
  ActionContext stealing2{std::make_shared<StealingView>(view_), input_, &app_, kOwnPid, desktop_};
  EXPECT_EQ(press_keys_blocking(stealing2, "notepad", "return", std::nullopt).error().message,
            "Notepad lost the foreground before the key press \xE2\x80\x94 nothing was sent.");
  EXPECT_EQ(input_->calls(), 0);
  EXPECT_EQ(checks, 2);
}

TEST_F(DrivingTest, AppThatWillNotComeForward) {
  view_->foreground = 4242;
  // The double accepts the activation but the foreground stays 4242, so success is judged by the
  // foreground, not by the call. The zero timeout keeps the test from waiting.
  auto r = bring_app_to_front(ctx(), kNotepadPid, std::chrono::milliseconds(0));
  EXPECT_EQ(r.error().message, "Windows did not bring that app to the front, so nothing was sent to it.");
  view_->windows.clear();
  EXPECT_EQ(bring_app_to_front(ctx(), kNotepadPid, std::chrono::milliseconds(0)).error().message,
            "That app has no window to bring forward.");
}

TEST_F(DrivingTest, OwnWindowAndUnknownAppsForTyping) {
  EXPECT_EQ(type_text_blocking(ctx(), "corvu os", "x", std::nullopt).error().message,
            "Corvu OS never types into its own window.");
  EXPECT_EQ(type_text_blocking(ctx(), "  ", "x", std::nullopt).error().message, "No running app matches \"\".");
  EXPECT_EQ(press_element_blocking(ctx(), "corvu os", "w0/1", std::nullopt).error().message,
            "Corvu OS never drives its own window.");
}

TEST_F(DrivingTest, ElementPressNamesTheElement) {
  view_->press = [](std::uint32_t pid, const std::string& locator) -> Result<std::optional<std::string>> {
    if (locator == "w0/2") return std::optional<std::string>("Save");
    if (locator == "w0/3") return std::optional<std::string>();
    EXPECT_EQ(pid, kNotepadPid);
    return Error("Malformed locator.");
  };
  EXPECT_EQ(*press_element_blocking(ctx(), "Notepad", "w0/2", std::nullopt), "Pressed \"Save\" in Notepad.");
  EXPECT_EQ(*press_element_blocking(ctx(), "Notepad", "w0/3", std::nullopt), "Pressed \"the element\" in Notepad.");
  EXPECT_EQ(press_element_blocking(ctx(), "Notepad", "???", std::nullopt).error().message, "Malformed locator.");
  // w0/2 would succeed by itself, so the refusal shows that password focus outweighs a valid
  // locator.
  view_->password_focused = true;
  EXPECT_EQ(press_element_blocking(ctx(), "Notepad", "w0/2", std::nullopt).error().message,
            "A password field has focus right now \xE2\x80\x94 refusing to press anything.");
}

TEST_F(DrivingTest, GrantCommandAnswersTheStoredRecord) {
  auto r = grant_running_app(ctx(), " Notepad ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["bundle_id"], "notepad");
  EXPECT_EQ((*r)["display_name"], "Notepad");
  EXPECT_EQ(grant_running_app(ctx(), "   ").error().message, "No running app matches \"\".");
  view_->apps[0].bundle_id.reset();
  EXPECT_EQ(grant_running_app(ctx(), "notepad").error().message,
            "That app could not be identified (its executable is not readable), so it can't be allowed.");
}

TEST_F(DrivingTest, ConnectNamesTheBrowserThatIsConnected) {
  // The probe is process-wide and is set back to nullptr below, so the later cases and tests see
  // no connected browser.
  set_bridge_connected_probe([] { return std::optional<std::string>("Edge"); });
  EXPECT_EQ(*connect_app(ctx(), "EDGE", "read pages"), "Edge is connected.");
  EXPECT_EQ(connect_app(ctx(), "chrome", "read pages").error().message,
            "Chrome is not connected \xE2\x80\x94 the paired extension runs in Edge.");
  // Debian's Chromium and the Flatpak ids are browsers of their kind, not apps to grant.
  set_bridge_connected_probe([] { return std::optional<std::string>("Chrome"); });
  EXPECT_EQ(*connect_app(ctx(), "Chromium", "read pages"), "Chrome is connected.");
  EXPECT_EQ(*connect_app(ctx(), "org.chromium.Chromium", "read pages"), "Chrome is connected.");
  EXPECT_EQ(connect_app(ctx(), "com.brave.Browser", "read pages").error().message,
            "Brave is not connected \xE2\x80\x94 the paired extension runs in Chrome.");
  set_bridge_connected_probe(nullptr);
  // Safari is recognised by name and by id, whatever the case and the padding, before a running
  // app is looked for.
  EXPECT_EQ(connect_app(ctx(), " Safari ", "x").error().message, "Safari is only available on macOS.");
  EXPECT_EQ(connect_app(ctx(), "com.apple.SAFARI", "x").error().message, "Safari is only available on macOS.");
  EXPECT_EQ(connect_app(ctx(), "  ", "x").error().message, "No app was named to connect.");
  EXPECT_EQ(*connect_app(ctx(), "Notepad", "x"), "Notepad is connected.");
  EXPECT_EQ(connect_app(ctx(), "Writer", "x").error().message,
            "No running app matches \"Writer\". Open it, then ask to connect it again.");
  EXPECT_TRUE(app_icon(" Code ").is_null());
  EXPECT_TRUE(app_icon("code").is_null());
}

}  // namespace
}  // namespace corvu::actions
