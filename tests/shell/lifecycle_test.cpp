/*
 * Checks what the program does when it exits, when a window closes and when it is started a second
 * time. The fixture sends the hooks and the log records into one journal, so their order can be
 * compared as a single list. On exit the watch is stopped first, then the cleanup runs on another
 * thread within a time bound, and the closing log line depends on whether it finished. The second
 * instance test uses a headless application.
 */
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "common/runtime.h"
#include "diagnostics/log_file.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {

using namespace std::chrono_literals;

// Records, in order, every call the exit path makes and every log record it writes.
struct Journal {
  // Needed because the cleanup hook adds its step from another thread.
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the result can be compared while other threads may
  // still add steps.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observer is shared by the whole process and captures this fixture, so it has to be
    // removed before the fixture goes away.
    log::set_record_observer([this](log::Level, std::string_view target, std::string_view msg) {
      journal_.add("log " + std::string(target) + ": " + std::string(msg));
    });
    hooks_.stop_watch = [this](std::string_view reason) { journal_.add("stop_watch " + std::string(reason)); };
    hooks_.cleanup_sessions = [this] { journal_.add("cleanup"); };
  }
  void TearDown() override {
    // Removed before the workers are joined, so a late log record no longer reaches the journal.
    log::set_record_observer(nullptr);
    runtime::shutdown();  // joins the workers the exit path started
  }
  Journal journal_;
  LifecycleHooks hooks_;
};

TEST_F(LifecycleTest, ExitStopsTheWatchThenCleansUpThenLogsTheLastLine) {
  EXPECT_TRUE(on_run_event(RunEvent::exit, hooks_));
  EXPECT_EQ(journal_.get(), (std::vector<std::string>{"stop_watch Corvu OS quit", "cleanup",
                                                      "log app: App exiting \u2014 all sessions cleaned up"}));
}

TEST_F(LifecycleTest, OtherRunEventsDoNothing) {
  for (auto e : {RunEvent::ready, RunEvent::exit_requested, RunEvent::other}) EXPECT_TRUE(on_run_event(e, hooks_));
  EXPECT_TRUE(journal_.get().empty());
}

TEST_F(LifecycleTest, CleanupRunsOffTheCallingThread) {
  std::thread::id cleanup_thread;
  hooks_.cleanup_sessions = [&] { cleanup_thread = std::this_thread::get_id(); };
  // True means the cleanup has finished, so the local variable it wrote can be read from here on.
  ASSERT_TRUE(on_run_event(RunEvent::exit, hooks_));
  EXPECT_TRUE(cleanup_thread != std::this_thread::get_id());
  // A default thread id belongs to no thread; without this check the test would pass even if the
  // hook had never run.
  EXPECT_TRUE(cleanup_thread != std::thread::id());
}

TEST_F(LifecycleTest, CleanupNeverRunsOnTheAsyncRuntime) {
  // Its contract: it blocks until every agent is reaped, so not on a thread of the async runtime.
  bool on_runtime = true;
  // The flag starts as true, so a hook that is never called fails the test as well.
  hooks_.cleanup_sessions = [&] { on_runtime = runtime::async_context().get_executor().running_in_this_thread(); };
  ASSERT_TRUE(on_run_event(RunEvent::exit, hooks_));
  EXPECT_FALSE(on_runtime);
}

TEST_F(LifecycleTest, AStuckCleanupDoesNotHoldTheExitForever) {
  // The first latch keeps the cleanup blocked past its 30 ms bound; the second tells the test when
  // the worker is done.
  std::latch release(1);
  std::latch finished(1);
  hooks_.cleanup_sessions = [&] {
    release.wait();
    finished.count_down();
  };
  hooks_.cleanup_bound = 30ms;
  EXPECT_FALSE(on_run_event(RunEvent::exit, hooks_));
  auto steps = journal_.get();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], "stop_watch Corvu OS quit");
  EXPECT_NE(steps[1].find("still running"), std::string::npos) << "no claim that sessions were cleaned up";
  release.count_down();
  // The worker uses latches that live on this stack frame, so the test must not return before it
  // has finished with them.
  finished.wait();
}

TEST_F(LifecycleTest, CloseAndDestroyOfAnyWindowStopTheWatch) {
  struct Case {
    const char* label;
    WindowEvent event;
    bool stops;
  } cases[] = {
      {"main", WindowEvent::close_requested, true},
      {"main", WindowEvent::destroyed, true},
      {"detached-1", WindowEvent::close_requested, true},
      {"oauth-x", WindowEvent::destroyed, true},
      {"main", WindowEvent::moved, false},
      {"main", WindowEvent::resized, false},
      {"main", WindowEvent::focused, false},
      {"main", WindowEvent::scale_changed, false},
      {"main", WindowEvent::theme_changed, false},
      {"main", WindowEvent::drag_drop, false},
  };
  for (const auto& c : cases) {
    // A fresh journal for each row keeps a stop recorded by one event from counting for the next.
    Journal j;
    LifecycleHooks h;
    h.stop_watch = [&](std::string_view reason) { j.add(std::string(reason)); };
    on_window_event(c.label, c.event, h);
    EXPECT_EQ(j.get(),
              c.stops ? std::vector<std::string>{"the Corvu OS window was closed"} : std::vector<std::string>{})
        << c.label << " " << static_cast<int>(c.event);
  }
}

TEST(SecondInstance, RestoresAndFocusesTheMainWindowAndOpensNothing) {
  shell::HeadlessApp app;
  auto main = app.create_window("main");
  auto other = app.create_window("detached-1");
  main->set_state({.visible = true, .focused = false, .minimized = true});
  // The second start passes an address and a path, and the empty lists below show that neither is
  // acted on.
  on_second_instance(app, {"corvu-os", "https://example.com", "/etc/passwd"}, "/tmp");
  EXPECT_FALSE(main->state().minimized);
  EXPECT_TRUE(main->state().focused);
  EXPECT_FALSE(other->state().focused);
  EXPECT_TRUE(app.opened().empty());
  EXPECT_TRUE(app.events().empty());

  shell::HeadlessApp empty;
  on_second_instance(empty, {}, "/");  // no main window: nothing, no crash
  EXPECT_TRUE(empty.window_labels().empty());
}

}  // namespace
}  // namespace corvu::app
