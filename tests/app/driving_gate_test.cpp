// The program's wiring of the stop switch: the browser commands pass the machine-wide action gate,
// and the screen watch reads the same switch the driving banner flips.

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "actions/action_gate.h"
#include "actions/system_view.h"
#include "app/dispatcher.h"
#include "browser_bridge/bridge.h"
#include "browser_bridge/commands.h"
#include "browser_bridge/relay_peer.h"
#include "perception/watch_state.h"
#include "platform/fixture_platform.h"
#include "support/temp_dir.h"

namespace corvu::app {
namespace {

// The escapes are the UTF-8 bytes of an em dash, and the space after them ends the last escape.
// The sentence is compared byte for byte.
constexpr std::string_view kWatchStopSentence =
    "The user hit STOP \xE2\x80\x94 Skiv is not watching this Mac until they resume from the driving indicator.";

// Runs a real `Bridge` on two io threads with a scripted peer in place of the browser extension.
// The stop switch and the throttle live outside the fixture and are shared by the whole process,
// so every test has to hand them back as it found them.
class DrivingGateWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps `run` from returning while there is no work yet; without it the threads could end
    // before the bridge starts.
    guard_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    browser_bridge::RelayOptions options;
    // Port 0 lets the system pick a free port, which `pair` then reads from `bound_port`.
    options.port = 0;
    options.bridge_file = dir_.path() / "browser_bridge.json";
    options.reply_timeout = std::chrono::seconds(5);
    bridge_ = std::make_unique<browser_bridge::Bridge>(io_, options);
    code_ = *bridge_->ensure_relay(&app_);
  }
  // The order matters. The switch and the clock are restored first, since a test may have
  // installed a clock that reads one of its local variables. Dropping the peer ends its serve
  // loop, so the join can finish. The bridge goes while its io threads still run, and only then
  // are they stopped and joined.
  void TearDown() override {
    actions::driving_resume(&app_);
    actions::action_throttle().reset_for_testing([] { return std::chrono::steady_clock::now(); });
    // A test that never called `pair` has no peer and no thread to join.
    if (peer_) peer_->drop();
    if (extension_.joinable()) extension_.join();
    bridge_.reset();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // A scripted extension that answers every operation with success and records what it was sent.
  void pair() {
    peer_ = std::make_unique<testing::ScriptedPeer>();
    ASSERT_EQ(peer_->connect(bridge_->bound_port()), "");
    ASSERT_TRUE(peer_->send_json({{"op", "hello"}, {"code", code_}, {"browser", "chrome"}}));
    extension_ = std::thread([this] {
      peer_->serve([&](const Json& req) -> std::optional<Json> {
        // Runs on the extension thread, so `ops_` is guarded by the mutex here and in `ops`.
        std::string op = req.value("op", "");
        // "link" hands the paired browser its key; it is the relay's, not a command's.
        if (op != "list" && op != "link") {
          std::lock_guard lock(mutex_);
          ops_.push_back(op);
        }
        // Echoes the request's id so that the answer can be matched to it. A list gets an empty
        // array, any other operation the plain text "ok".
        return Json{{"id", req["id"]}, {"ok", true}, {"result", op == "list" ? Json::array() : Json("ok")}};
      });
    });
    // Pairing completes on other threads, so this polls for up to 400 times 5 ms, about two
    // seconds.
    for (int i = 0; i < 400 && !bridge_->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(bridge_->connected());
  }

  // Goes straight to `run_browser_command` without a dispatcher, so no table row checks the
  // arguments. The hooks come from the program's own `browser_command_hooks`, which is the wiring
  // being tested.
  cmd::CommandResult run(const std::string& name, Json args) {
    cmd::Call call{name, cmd::CallArgs(std::move(args)), &app_};
    return browser_bridge::run_browser_command(*bridge_, browser_command_hooks(desktop_), call);
  }
  std::vector<std::string> ops() {
    std::lock_guard lock(mutex_);
    return ops_;
  }

  ::corvu::testing::TempDir dir_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  testing::RecordingApp app_;
  const platform::Platform platform_ = platform::fixture_platform();
  // Built from `platform_`, which must therefore stay declared above it.
  const actions::ActionContext desktop_{
      actions::make_system_view({platform_.screen, platform_.accessibility}, platform_.input), platform_.input, nullptr,
      1, platform_.screen};
  std::unique_ptr<browser_bridge::Bridge> bridge_;
  std::string code_;
  std::unique_ptr<testing::ScriptedPeer> peer_;
  std::thread extension_;
  std::mutex mutex_;
  std::vector<std::string> ops_;
};

// The peer is paired first, so a refusal comes from the switch and not from a missing browser.
// Reading the current page is refused like a click; listing tabs still works.
TEST_F(DrivingGateWiring, AStoppedSwitchRefusesDrivingBrowserCommandsButNotListing) {
  pair();
  actions::panic_stop(&app_);
  for (auto [name, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"chromium_click", {{"handle", "c-1"}, {"text", "Buy now"}}},
           {"chromium_navigate", {{"handle", "c-1"}, {"url", "https://example.test/"}}},
           {"chromium_current_page", Json::object()},
       }) {
    auto r = run(name, args);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message, std::string(actions::kStopSentence)) << name;
  }
  EXPECT_TRUE(ops().empty());  // nothing reached the browser
  EXPECT_TRUE(run("chromium_list_tabs", Json::object()).ok());
}

TEST_F(DrivingGateWiring, BrowserCommandsCountAgainstTheSameThrottleAsDesktopDriving) {
  pair();
  // The clock stands still unless `t` is changed, so all the admissions fall into the same second
  // however slowly the test runs.
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  actions::action_throttle().reset_for_testing([&] { return t; });
  // Two desktop admissions and one browser command fill the second; the next browser command waits.
  ASSERT_TRUE(actions::action_throttle().admit());
  ASSERT_TRUE(actions::action_throttle().admit());
  auto first = run("chromium_current_page", Json::object());
  // The scripted "ok" need not be a usable page, so this command may fail for its own reasons. It
  // just must not be the throttle that refuses it.
  if (!first.ok()) {
    EXPECT_NE(first.error().message, std::string(actions::kSlowDown));
  }
  // The fourth admission in the same second, after two from the desktop and one from the browser,
  // and the first to be refused.
  auto second = run("chromium_current_page", Json::object());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, std::string(actions::kSlowDown));
}

// Runs without the fixture, so it resumes the switch and resets the watch itself at the end.
TEST(StopSwitchWiring, TheScreenWatchReadsTheDrivingStopSwitch) {
  testing::RecordingApp app;
  connect_stop_switch();
  const auto platform = platform::fixture_platform();
  const perception::Desktop desktop{platform.screen, platform.accessibility};
  auto env = perception::system_watch_environment(desktop);
  EXPECT_FALSE(env.stop_requested());
  actions::panic_stop(&app);
  // The same `env` object now gives the other answer, so it reads the switch at each call and
  // keeps no copy.
  EXPECT_TRUE(env.stop_requested());
  // Clears any environment set for tests. `env` is not passed to `watch_start` either, so the
  // refusal has to come through the program's own wiring.
  perception::set_watch_environment(std::nullopt);
  auto refused = perception::watch_start(desktop, std::nullopt, std::nullopt, std::nullopt, &app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, std::string(kWatchStopSentence));
  EXPECT_FALSE(perception::watch_status().active);
  actions::driving_resume(&app);
  EXPECT_FALSE(env.stop_requested());
  perception::reset_watch_for_tests();
}

}  // namespace
}  // namespace corvu::app
