#pragma once
#include <iterator>
// A temporary HOME and program folder with the stand-in agent, a bridge environment that points
// at them with short time-outs and a hand-driven clock, and helpers to run awaitables and read
// what the agent logged.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "claude_bridge/bridge_env.h"
#include "claude_bridge/session_pool.h"
#include "common/json.h"
#include "common/runtime.h"
#include "diagnostics/log_file.h"
#include "platform/shell/headless/headless_app.h"
#include "support/proc.h"

namespace corvu::claude_bridge::testing {
namespace fs = std::filesystem;

// Runs an awaitable on the agent I/O thread, as the commands do, and waits for its value.
template <class T>
T run_on_runtime(boost::asio::awaitable<T> aw) {
  // Shared, because the waiting caller can wake and return while set_value is still finishing on
  // the other thread; the coroutine's copy keeps the promise alive until then.
  auto done = std::make_shared<std::promise<std::optional<T>>>();
  auto fut = done->get_future();
  boost::asio::co_spawn(
      runtime::agent_context(),
      [done, aw = std::move(aw)]() mutable -> boost::asio::awaitable<void> { done->set_value(co_await std::move(aw)); },
      boost::asio::detached);
  return std::move(*fut.get());
}

struct LogRecord {
  log::Level level;
  std::string message;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix into this buffer, so it has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/corvu-bridge-test-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    run_dir_ = root_ / "run";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    fs::create_directories(run_dir_);
    agent_log_ = root_ / "agent.log";
    // bin_ comes first on the search path, so these links shadow any docker or ssh installed in
    // /usr/bin.
    link_tool("claude");
    link_tool("docker");
    link_tool("ssh");
    agent_env_["FAKE_CLAUDE_LOG"] = agent_log_.string();
    log::set_record_observer([this](log::Level level, std::string_view target, std::string_view msg) {
      if (target != "corvu_os::claude_bridge") return;
      std::lock_guard lock(log_mutex_);
      logs_.push_back({level, std::string(msg)});
    });
    install_env();
  }

  // The order matters: sessions end while their environment and folders still exist, then the
  // callbacks that capture this fixture are dropped, and only then is the tree deleted. The error
  // code keeps a failed removal from throwing.
  void TearDown() override {
    cleanup_all_sessions();
    log::set_record_observer(nullptr);
    set_bridge_env(default_bridge_env());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void link_tool(const std::string& name) { fs::create_symlink(fs::path(FAKE_CLAUDE_DIR) / name, bin_ / name); }

  void install_env() {
    BridgeEnv e = default_bridge_env();
    e.profile_dir = [this]() -> std::optional<fs::path> { return home_; };
    e.local_app_data = [this]() -> std::optional<fs::path> { return home_ / ".local/share"; };
    e.search_path = [this]() -> std::optional<std::string> { return bin_.string() + ":/usr/bin:/bin"; };
    // Rebuilt on each call, so a variable set with set_agent_env in the middle of a test is seen
    // the next time the bridge asks. Nothing from the test runner's own environment is passed on
    // here.
    e.environment = [this] {
      std::lock_guard lock(env_mutex_);
      EnvPairs env = {{"PATH", bin_.string() + ":/usr/bin:/bin"}, {"HOME", home_.string()}};
      for (const auto& [k, v] : agent_env_) env.emplace_back(k, v);
      return env;
    };
    e.temp_dir = [this] { return run_dir_; };
    // Bridge time moves only through advance_clock: it starts at 1,000,000 ms, and advancing by 60
    // s makes it 1,060,000 without any waiting.
    e.now = [this] { return Clock::time_point(std::chrono::milliseconds(now_ms_.load())); };
    e.timeouts.bootstrap = std::chrono::milliseconds(3000);
    e.timeouts.pooled_turn = std::chrono::milliseconds(3000);
    e.timeouts.one_shot_turn = std::chrono::milliseconds(3000);
    e.timeouts.compaction_poll = std::chrono::milliseconds(5);
    e.timeouts.checkout_wait = std::chrono::milliseconds(10);
    e.timeouts.background_checkout_wait = std::chrono::milliseconds(5);
    e.timeouts.probe = std::chrono::milliseconds(3000);
    e.timeouts.kill_grace = std::chrono::milliseconds(300);
    // Runs after the defaults above and before the environment is installed, so a derived
    // fixture's values win.
    tweak(e.timeouts);
    set_bridge_env(std::move(e));
  }
  virtual void tweak(Timeouts&) {}

  void set_agent_env(const std::string& k, const std::string& v) {
    std::lock_guard lock(env_mutex_);
    agent_env_[k] = v;
  }
  void advance_clock(std::chrono::milliseconds d) { now_ms_ += d.count(); }

  Result<PromptResult> run(RunArgs a) { return run_on_runtime(run_prompt_session(&app_, std::move(a))); }
  static RunArgs args(std::string user, std::string message_id = "m1",
                      std::optional<std::string> helper = std::string("h")) {
    RunArgs a;
    a.user_content = std::move(user);
    a.message_id = std::move(message_id);
    a.helper_id = std::move(helper);
    return a;
  }

  // Every record the stand-in agents wrote, in order.
  std::vector<Json> agent_records() const {
    std::vector<Json> out;
    // Before any agent has written, the file does not exist; the stream then fails to open and the
    // result is an empty list.
    std::ifstream in(agent_log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
  }
  // The turn texts the agents received, in order.
  std::vector<std::string> turn_texts() const {
    std::vector<std::string> out;
    // The "in" field is a string that itself holds the JSON line the agent read, hence the second
    // parse: {"in": "{\"message\":{\"content\":\"hi\"}}"} yields "hi".
    for (const auto& r : agent_records())
      if (r.contains("in")) out.push_back(Json::parse(r["in"].get<std::string>())["message"]["content"]);
    return out;
  }
  std::vector<std::string> raw_inputs() const {
    std::vector<std::string> out;
    for (const auto& r : agent_records())
      if (r.contains("in")) out.push_back(r["in"].get<std::string>());
    return out;
  }
  // Agent processes started in stream mode.
  std::vector<Json> session_starts() const {
    std::vector<Json> out;
    for (const auto& r : agent_records())
      if (r.contains("argv") && !r["argv"].empty() && r["argv"][0] == "--input-format") out.push_back(r);
    return out;
  }
  // Waits (polling the agent log, bounded) until `n` turn lines have reached the agents.
  bool wait_for_inputs(std::size_t n) const {
    // Counts every input since the test began, so n is a total and not an increment. Gives up
    // after 500 sleeps of 5 ms, about 2.5 s.
    for (int i = 0; i < 500; ++i) {
      if (raw_inputs().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> log_lines() const {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> out;
    for (const auto& r : logs_) out.push_back(r.message);
    return out;
  }
  bool logged(std::string_view needle) const {
    for (const auto& l : log_lines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  std::vector<shell::RecordedEvent> events_for(std::string_view id) const {
    std::vector<shell::RecordedEvent> out;
    for (auto& e : app_.events())
      if (e.payload.contains("message_id") && e.payload["message_id"] == id) out.push_back(e);
    return out;
  }

  // Gone, or dead and waiting for whoever adopted it to reap it (the runner may be that parent).
  static bool process_gone(long pid) {
    return corvu::testing::process_ended(static_cast<pid_t>(pid));
  }

  fs::path root_, home_, bin_, run_dir_, agent_log_;
  shell::HeadlessApp app_;
  std::atomic<long long> now_ms_{1'000'000};
  // Guards agent_env_, which the test changes while the bridge may be reading it.
  mutable std::mutex env_mutex_;
  std::map<std::string, std::string> agent_env_;
  // Guards logs_; mutable so that the const readers can lock it.
  mutable std::mutex log_mutex_;
  std::vector<LogRecord> logs_;
};

}  // namespace corvu::claude_bridge::testing
