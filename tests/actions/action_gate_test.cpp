#include "actions/action_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "actions/commands.h"
#include "actions/doubles.h"
#include "actions/system_view.h"
#include "common/command.h"
#include "platform/shell/headless/headless_app.h"
#include "platform/windowing/fixture/fixture_screen.h"
#include "platform/windowing/windowing.h"

namespace corvu::actions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ManualClock {
  Clock::time_point now = Clock::time_point(100s);
  ActionThrottle::Clock fn() {
    return [this] { return now; };
  }
};

std::string events_of(shell::HeadlessApp& app) {
  std::string out;
  for (const auto& e : app.events()) out += e.name + " " + e.payload.dump() + "\n";
  return out;
}

class GateTest : public ::testing::Test {
 protected:
  void TearDown() override { set_stop_requested(false); }
  ManualClock clock;
  ActionThrottle throttle{clock.fn()};
  shell::HeadlessApp app;
  bool password = false;
  Result<void> gate() {
    return gate_machine_action(
        throttle, [this] { return password; }, &app);
  }
};

TEST_F(GateTest, ThreePerSecondCountedInclusivelyAtOneSecond) {
  const auto t = clock.now;
  for (auto offset : {0ms, 100ms, 200ms}) {
    clock.now = t + offset;
    ASSERT_TRUE(gate());
  }
  clock.now = t + 1s;
  auto fourth = gate();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message, "Slow down \xE2\x80\x94 at most 3 actions per second run on this Mac.");
  EXPECT_EQ(throttle.size(), 3u);
  clock.now = t + 1s + 1ns;
  EXPECT_TRUE(gate());
  EXPECT_EQ(throttle.size(), 3u);  // t dropped, the new instant appended
}

TEST_F(GateTest, StopRefusesWithoutUsingASlotOrSendingANotice) {
  ASSERT_TRUE(gate());
  set_stop_requested(true);
  for (int i = 0; i < 5; ++i) {
    auto r = gate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "The user hit STOP \xE2\x80\x94 no more actions run on this Mac until they resume from the driving "
              "indicator.");
  }
  EXPECT_EQ(throttle.size(), 1u);
  // A refusal before the first notice sends none, however often a companion retries.
  EXPECT_TRUE(app.events().empty());
  set_stop_requested(false);
  EXPECT_TRUE(gate());
}

TEST_F(GateTest, SecureInputRefusalsStillUseSlots) {
  password = true;
  for (int i = 0; i < 3; ++i) {
    auto r = gate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.");
  }
  auto fourth = gate();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message, "Slow down \xE2\x80\x94 at most 3 actions per second run on this Mac.");
}

TEST_F(GateTest, AFailedCriticalSectionBreaksTheThrottleForGood) {
  throttle.fail_next_for_testing();
  for (int i = 0; i < 3; ++i) {
    clock.now += 5s;
    auto r = gate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Action throttle unavailable.");
  }
}

TEST_F(GateTest, ConcurrentCallersAreAdmittedAtMostThreeTimes) {
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k)
        if (gate()) ++admitted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 3);
}

TEST_F(GateTest, StopAndResumeNoticesExactly) {
  panic_stop(&app);
  panic_stop(&app);
  driving_resume(&app);
  driving_resume(&app);
  EXPECT_EQ(events_of(app),
            "corvu-driving {\"active\":false,\"action\":\"stopped\",\"stopped\":true}\n"
            "corvu-driving {\"active\":false,\"action\":\"stopped\",\"stopped\":true}\n"
            "corvu-driving {\"active\":false,\"action\":\"resumed\",\"stopped\":false}\n"
            "corvu-driving {\"active\":false,\"action\":\"resumed\",\"stopped\":false}\n");
}

TEST_F(GateTest, IndicatorScopeCarriesTheActorAsGiven) {
  { DrivingScope s(&app, "Opening a file", std::nullopt); }
  { DrivingScope s(&app, "Writing a file", std::string()); }
  {
    DrivingScope s(&app, "Typing in Editor", std::string("Ada"));
    set_stop_requested(true);  // stopped mid-action: the closing notice says so
  }
  EXPECT_EQ(events_of(app),
            "corvu-driving {\"active\":true,\"action\":\"Opening a file\",\"stopped\":false}\n"
            "corvu-driving {\"active\":false,\"action\":\"\",\"stopped\":false}\n"
            "corvu-driving {\"active\":true,\"action\":\"Writing a file\",\"stopped\":false,\"actor\":\"\"}\n"
            "corvu-driving {\"active\":false,\"action\":\"\",\"stopped\":false,\"actor\":\"\"}\n"
            "corvu-driving {\"active\":true,\"action\":\"Typing in Editor\",\"stopped\":false,\"actor\":\"Ada\"}\n"
            "corvu-driving {\"active\":false,\"action\":\"\",\"stopped\":true,\"actor\":\"Ada\"}\n");
}

TEST_F(GateTest, NothingIsSentOnceTheStopReturns) {
  std::atomic<bool> go{true};
  std::atomic<int> after_stop{0};
  std::atomic<bool> stopped_seen{false};
  std::thread sender([&] {
    while (go) {
      (void)send_unless_stopped([&]() -> Result<void> {
        if (stopped_seen) ++after_stop;
        return ok();
      });
    }
  });
  for (int i = 0; i < 1000; ++i) {
    panic_stop(&app);
    stopped_seen = true;
    std::this_thread::yield();
    stopped_seen = false;
    driving_resume(&app);
  }
  go = false;
  sender.join();
  EXPECT_EQ(after_stop.load(), 0);
}

// A browser's page may hold a password field the secure-input test could not reach: browsers are
// known by their executable, wherever it is installed.
TEST(SecureInput, BrowsersAreKnownByTheirExecutable) {
  struct Case {
    const char* path;
    bool browser;
  } cases[] = {
      {"/usr/lib/firefox-esr/firefox-esr", true},
      {"/usr/lib/chromium/chromium", true},
      {"/opt/google/chrome/chrome", true},
      {"/usr/bin/epiphany", true},
      {"/opt/Firefox/FIREFOX", true},
      {"/usr/bin/mousepad", false},
      {"/usr/bin/firefox-helper", false},
      {"firefox", true},
      {"/usr/lib/libreoffice/program/soffice.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_browser(c.path), c.browser) << c.path;
}

// The bound rows: every command that drives the desktop or a companion's files meets the gate
// before anything of its own (a stopped switch answers its sentence whatever the arguments), and
// the quiet reads do not.
TEST(GateWiring, EveryDrivingRowMeetsTheGateFirstAndTheReadsDoNot) {
  struct Binder final : cmd::CommandBinder {
    void bind(std::string_view name, cmd::Handler handler) override {
      rows.emplace(std::string(name), std::move(handler));
    }
    void bind_async(std::string_view, cmd::AsyncHandler) override {}
    std::map<std::string, cmd::Handler> rows;
  } binder;
  // A reachable desktop.
  bind_action_commands(binder,
                       ActionContext{std::make_shared<test::FakeView>(), input::make_absent_input(), nullptr, 1,
                                     std::make_shared<windowing::FixtureScreen>()},
                       http::absent_client_factory());
  shell::HeadlessApp app;
  set_stop_requested(true);
  const std::pair<const char*, Json> driving[] = {
      {"local_click_at", {{"nx", 0.5}, {"ny", 0.5}}},
      {"local_scroll_at", {{"dy", 3}}},
      {"local_type_text", {{"app", "Nope"}, {"text", "x"}}},
      {"local_press_keys", {{"app", "Nope"}, {"chord", "ctrl+s"}}},
      {"local_click_element", {{"app", "Nope"}, {"locator", "w0/1"}}},
      {"local_open_app", {{"app", "Nope"}}},
      {"local_open_path", {{"path", "/nowhere/x.txt"}}},
      {"local_write_file", {{"path", "/nowhere/x.txt"}, {"content", "x"}}},
  };
  for (const auto& [name, args] : driving) {
    ASSERT_TRUE(binder.rows.contains(name)) << name;
    auto r = binder.rows[name](cmd::Call{name, cmd::CallArgs(args), &app});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message, std::string(kStopSentence)) << name;
  }
  for (const char* quiet : {"local_read_text_file", "local_read_file_base64", "local_read_dir"}) {
    auto r = binder.rows[quiet](cmd::Call{quiet, cmd::CallArgs(Json{{"path", "/nowhere/x.txt"}}), &app});
    if (!r.ok()) {
      EXPECT_NE(r.error().message, std::string(kStopSentence)) << quiet;
    }
  }
  set_stop_requested(false);
}

}  // namespace
}  // namespace corvu::actions
