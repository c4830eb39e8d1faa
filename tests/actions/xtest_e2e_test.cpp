// The desktop actions for real: a private Xvfb with openbox, the input-recorder fixture window
// and an xterm, driven through XTest. The display number comes from CORVU_TEST_DISPLAY (for
// example ":141"); without it Xvfb picks a free one.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "actions/action_gate.h"
#include "actions/keyboard.h"
#include "actions/pointer.h"
#include "actions/system_view.h"
#include "common/json.h"
#include "permissions/app_grants.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/input/x11/x11_input.h"
#include "platform/process/process.h"
#include "platform/shell/headless/headless_app.h"
#include "platform/windowing/identity.h"
#include "platform/windowing/x11/x11_screen.h"
#include "support/temp_dir.h"

#ifndef CORVU_INPUT_RECORDER
#error "CORVU_INPUT_RECORDER must name the fixture binary"
#endif

namespace corvu::actions {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts what reaches the X server through the real device.
class CountingInput final : public input::InputDevice {
 public:
  // Wraps a device and shares its ownership. Everything is forwarded unchanged, and only send()
  // adds bookkeeping, so a case can compare the count before and after an action.
  explicit CountingInput(std::shared_ptr<input::InputDevice> inner) : inner_(std::move(inner)) {}
  std::size_t send(std::span<const input::InputEvent> events) override {
    // Adds what the inner device reports as delivered, not events.size(), so a refused or partial
    // send is not overcounted. The addition comes after the inner call returns; a send still in
    // flight therefore shows up as a late change of the counter.
    const auto n = inner_->send(events);
    delivered += n;
    return n;
  }
  PixelRect virtual_screen() override { return inner_->virtual_screen(); }
  Result<void> activate_window(std::uint64_t id) override { return inner_->activate_window(id); }
  // Atomic because the stop case sends from a second thread while the test thread reads the total.
  std::atomic<std::size_t> delivered{0};

 private:
  std::shared_ptr<input::InputDevice> inner_;
};

// Polls every 20 ms. The extra check after the deadline catches a condition that came true during
// the last sleep, and means cond runs at least once even with a zero limit.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// A missing file gives an empty vector. Parsing does not throw: a line that is not valid JSON,
// such as one still being written, becomes a discarded value that events_named() drops with its
// is_object() test.
std::vector<Json> read_lines(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
  return out;
}

// One desktop serves every case, so its handles are static; only app_ is new for each case.
class XTestDesktop : public ::testing::Test {
 protected:
  // The desktop is started by the first case's SetUp, not by SetUpTestSuite: GoogleTest reports a
  // failure there as every case skipped, which CTest counts as skipped, never as failed.
  static void start_desktop() {
    env_ = new testing::TempDir();
    // Must run before the setenv calls below. An unset variable is kept as nullopt, so that
    // teardown can unset it again instead of leaving it empty.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "DISPLAY", "CORVU_WORKSPACE_DIR"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", (env_->path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (env_->path() / "config").c_str(), 1);
    ::unsetenv("CORVU_WORKSPACE_DIR");
    fs::create_directories(env_->path() / "home");

    std::string display;
    const char* wanted = std::getenv("CORVU_TEST_DISPLAY");
    process::SpawnOptions x;
    x.program = process::find_executable("Xvfb", std::getenv("PATH")).value_or("/usr/bin/Xvfb");
    if (wanted && *wanted) {
      display = wanted;
      x.args = {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
      x.pipe_stdout = false;
    } else {
      // With -displayfd 1 Xvfb writes its chosen number to stdout, so this branch leaves the
      // stdout pipe on, unlike the one above.
      x.args = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    }
    x.pipe_stdin = false;
    x.pipe_stderr = false;
    auto xvfb = process::spawn(x);
    ASSERT_TRUE(xvfb) << xvfb.error().message;
    // Stored as soon as it runs, so teardown can still stop it when a later assertion ends the
    // start early.
    xvfb_ = xvfb.value();
    if (display.empty()) {
      // The number and its newline come in two writes; Xvfb exits ("Cannot write display number")
      // when the pipe was closed between them, so it is read up to the newline.
      auto fd = xvfb_->take_stdout();
      std::string number;
      char c = 0;
      while (::read(fd.get(), &c, 1) == 1 && c != '\n') number += c;
      // c holds the newline only if the loop ended on one. At end of file it keeps the last byte
      // read, or 0 if there was none. Output of "141" and a newline gives the display ":141".
      ASSERT_EQ(c, '\n') << "Xvfb did not give its display number";
      display = ":" + number;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    // For ":141" this waits for the socket X141. The clients started below need it to exist. A
    // display given from outside must be just a colon and the number, or the path never matches.
    ASSERT_TRUE(wait_until([&] { return fs::exists("/tmp/.X11-unix/X" + display.substr(1)); }));
    process::SpawnOptions wm;
    wm.program = process::find_executable("openbox", std::getenv("PATH")).value_or("/usr/bin/openbox");
    wm.pipe_stdin = wm.pipe_stdout = wm.pipe_stderr = false;
    auto ob = process::spawn(wm);
    ASSERT_TRUE(ob) << ob.error().message;
    openbox_ = ob.value();

    // Created only now because DISPLAY has to name the new server first.
    screen_ = windowing::make_x11_screen();
    input_ = std::make_shared<CountingInput>(input::make_x11_input());
    // The view gets the same counting device as the tests, so input sent through either lands in
    // one total.
    view_ = make_system_view({screen_, std::make_shared<accessibility::FixtureAccessibility>()}, input_);

    // The fixture window, granted like a user would grant it.
    recording_ = env_->path() / "input.jsonl";
    process::SpawnOptions app;
    app.program = CORVU_INPUT_RECORDER;
    app.args = {recording_.string(), "Recorder"};
    app.pipe_stdin = app.pipe_stdout = app.pipe_stderr = false;
    auto rec = process::spawn(app);
    ASSERT_TRUE(rec) << rec.error().message;
    recorder_ = rec.value();
    // The grant below works on the live screen, so the window must first be found and some window
    // must be in the foreground.
    ASSERT_TRUE(wait_until([] { return view_->find_running_app("input-recorder").has_value(); }));
    ASSERT_TRUE(wait_until([] { return view_->foreground_pid() != 0; }));
    ASSERT_TRUE(permissions::grant_app(*screen_, "input-recorder", "Input-recorder"));
  }

  static void TearDownTestSuite() {
    // Our X connections close before the server goes, or Xlib's I/O error handler exits the run.
    view_.reset();
    input_.reset();
    screen_.reset();
    // Clients go before the server. Entries are null when the start failed halfway, hence the
    // check.
    for (auto* child : {&recorder_, &openbox_, &xvfb_})
      if (*child) {
        (void)(*child)->signal_group(SIGTERM);
        (*child)->wait_for(5s);
      }
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    // Deleted last, once the children that use the directory as their home have been told to stop.
    delete env_;
  }

  void SetUp() override {
    // Set before the attempt, so a failed start is not repeated for each case. An ASSERT inside
    // start_desktop() returns only from that function, so its outcome is picked up through
    // HasFatalFailure() and kept in ready_ for the later cases.
    if (!started_) {
      started_ = true;
      start_desktop();
      ready_ = !HasFatalFailure();
    }
    ASSERT_TRUE(ready_) << "the desktop did not start";
    set_stop_requested(false);
    // Empties the recording, so events from an earlier case cannot satisfy this one.
    std::ofstream(recording_, std::ios::trunc).close();
  }

  ActionContext ctx() { return ActionContext{view_, input_, &app_, static_cast<std::uint32_t>(::getpid()), screen_}; }

  // Reads the whole file again on each call, which lets wait_until() see new events. The order is
  // that of the file.
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    for (auto& j : read_lines(recording_))
      if (j.is_object() && j.value("event", "") == name) out.push_back(j);
    return out;
  }

  static inline bool started_ = false, ready_ = false;
  static inline testing::TempDir* env_ = nullptr;
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  static inline process::ChildPtr xvfb_, openbox_, recorder_;
  static inline std::shared_ptr<windowing::Screen> screen_;
  static inline std::shared_ptr<CountingInput> input_;
  static inline std::shared_ptr<DesktopView> view_;
  static inline fs::path recording_;
  shell::HeadlessApp app_;
};

TEST_F(XTestDesktop, ClickScrollTypeAndChordReachTheApplication) {
  // The literal is split after \x9F because the following "e" is a hex digit and would be taken
  // into the escape.
  auto text = type_text_blocking(ctx(), "input-recorder",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC",
                                 std::nullopt);
  ASSERT_TRUE(text) << text.error().message;
  // Ten counts characters, not bytes: the same text is 18 bytes in UTF-8.
  EXPECT_EQ(*text, "Typed 10 characters into Input-recorder.");
  // Only the last text event is compared, and it must carry the complete string.
  ASSERT_TRUE(wait_until([&] {
    auto t = events_named("text");
    return !t.empty() && t.back()["value"] ==
                             "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC";
  })) << read_lines(recording_).size();

  auto chord = press_keys_blocking(ctx(), "input-recorder", "ctrl+shift+k", std::nullopt);
  ASSERT_TRUE(chord) << chord.error().message;
  // Either letter case is accepted for the key, but both modifiers must be reported on that same
  // event.
  ASSERT_TRUE(wait_until([&] {
    for (auto& k : events_named("key"))
      if ((k["keyval"] == 'K' || k["keyval"] == 'k') && k["ctrl"] == true && k["shift"] == true) return true;
    return false;
  }));

  // The window sits at the top-left; a tenth of the screen in lands inside it.
  auto click = click_at_blocking(ctx(), std::nullopt, 0.1, 0.1, false, std::nullopt);
  ASSERT_TRUE(click) << click.error().message;
  ASSERT_TRUE(wait_until([&] { return !events_named("press").empty(); }));
  auto press = events_named("press").front();
  EXPECT_EQ(press["button"], 1);
  // The fractions scale with the 1280x1024 screen: 0.1 * 1280 = 128, and 0.1 * 1024 = 102.4, which
  // arrives as 102.
  EXPECT_EQ(press["x"], 128);
  EXPECT_EQ(press["y"], 102);

  auto scroll = scroll_at_blocking(ctx(), std::nullopt, 0.1, 0.1, -2, 0, std::nullopt);
  ASSERT_TRUE(scroll) << scroll.error().message;
  // An amount of -2 must arrive as at least two separate events, all of them downward.
  ASSERT_TRUE(wait_until([&] { return events_named("scroll").size() >= 2; }));
  for (auto& s : events_named("scroll")) EXPECT_EQ(s["direction"], "down");
}

TEST_F(XTestDesktop, AnXtermGetsNothing) {
  process::SpawnOptions term;
  term.program = process::find_executable("xterm", std::getenv("PATH")).value_or("/usr/bin/xterm");
  term.pipe_stdin = term.pipe_stdout = term.pipe_stderr = false;
  auto xterm = process::spawn(term);
  ASSERT_TRUE(xterm) << xterm.error().message;
  ASSERT_TRUE(wait_until([] { return view_->find_running_app("xterm").has_value(); }));
  // Taken after the xterm is up, so the final comparison covers just the refused call. An
  // unchanged total shows that not even part of the text was sent.
  const auto before = input_->delivered.load();
  auto r = type_text_blocking(ctx(), "xterm", "rm -rf ~", std::nullopt);
  ASSERT_FALSE(r);
  // Named by its desktop entry where the system has one ("XTerm"), else by its file name.
  EXPECT_NE(r.error().message.find(
                " is off limits \xE2\x80\x94 terminals, Windows Settings, the credential prompts and password "
                "managers are never readable, whatever the request."),
            std::string::npos)
      << r.error().message;
  EXPECT_EQ(input_->delivered.load(), before);
  (void)xterm.value()->signal_group(SIGTERM);
  xterm.value()->wait_for(5s);
}

TEST_F(XTestDesktop, NothingReachesTheServerAfterAStopIsAcknowledged) {
  std::atomic<bool> running{true};
  // Goes through send_inputs() rather than the device itself, so the stop can act on it. Results
  // are dropped because refusals are expected while stopped.
  std::thread burst([&] {
    const input::InputEvent wiggle[] = {
        input::PointerEvent{20000, 20000, 0, input::kMouseMove | input::kMouseAbsolute | input::kMouseVirtualDesk}};
    while (running) (void)send_inputs(*input_, wiggle);
  });
  int leaked = 0;
  for (int i = 0; i < 1000; ++i) {
    panic_stop(&app_);
    // Read only after panic_stop() has returned: from here on the total must stand still. The
    // yield gives the other thread a chance to break that, and resuming lets it send again before
    // the next round.
    const auto at_stop = input_->delivered.load();
    std::this_thread::yield();
    if (input_->delivered.load() != at_stop) ++leaked;
    driving_resume(&app_);
  }
  // The thread must end before the locals it captures by reference do. Leaks are counted rather
  // than asserted in the loop, since returning with the thread still joinable would terminate the
  // process.
  running = false;
  burst.join();
  EXPECT_EQ(leaked, 0);
}

TEST_F(XTestDesktop, ADisplayThatGoesAwayIsASentence) {
  // A device opened on a display that does not exist delivers nothing and says so.
  const std::string saved = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":149.7", 1);
  // DISPLAY is changed only around this call, so the shared desktop keeps its own connections.
  auto lost = input::make_x11_input();
  ::setenv("DISPLAY", saved.c_str(), 1);
  const input::InputEvent click[] = {input::PointerEvent{0, 0, 0, input::kMouseLeftDown}};
  // The wording mentions Windows on X11 too, and the case pins that exact sentence.
  EXPECT_EQ(send_inputs(*lost, click).error().message,
            "Windows blocked the input (another app may hold the input queue).");
}

}  // namespace
}  // namespace corvu::actions
