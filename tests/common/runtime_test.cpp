// runtime::post: every task runs once, on the async runtime, in bursts from several threads and
// from the runtime itself; move-only tasks. The agent I/O thread: one thread, not a worker's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/runtime.h"

namespace corvu::runtime {
namespace {

TEST(RuntimePost, RunsEachTaskOnceOnTheRuntimeInBurstsAndAfterPauses) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::atomic<int> ran{0}, off_runtime{0};
  auto task = [&] {
    if (!async_context().get_executor().running_in_this_thread()) off_runtime.fetch_add(1);
    ran.fetch_add(1);
  };
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        post(task);
        // Some posts come back to back, some after the workers went to sleep.
        if ((i + t) % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  for (auto& p : posters) p.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ran.load() < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), kThreads * kPerThread);
  EXPECT_EQ(off_runtime.load(), 0);
}

TEST(RuntimePost, TakesMoveOnlyTasksAndTasksPostedFromTheRuntime) {
  auto value = std::make_unique<int>(7);
  std::promise<int> got;
  post([value = std::move(value), &got] { got.set_value(*value); });
  ASSERT_EQ(got.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // A chain: each task posts the next from the runtime itself, as a reply that starts more work does.
  std::promise<void> chained;
  std::function<void(int)> step = [&](int left) {
    if (left == 0) {
      chained.set_value();
      return;
    }
    post([&step, left] { step(left - 1); });
  };
  post([&step] { step(100); });
  EXPECT_EQ(chained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(AgentContext, RunsEverythingPostedToItOnOneThreadOfItsOwnAndStartsAgainAfterShutdown) {
  for (int round = 0; round < 2; ++round) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::mutex mutex;
    std::set<std::thread::id> seen;
    std::atomic<int> ran{0}, on_runtime{0};
    std::promise<void> all;
    auto task = [&] {
      if (async_context().get_executor().running_in_this_thread()) on_runtime.fetch_add(1);
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      if (ran.fetch_add(1) + 1 == kThreads * kPerThread) all.set_value();
    };
    post([] {});  // the runtime's workers are running too
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) boost::asio::post(agent_context(), task);
      });
    for (auto& p : posters) p.join();
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << "round " << round;
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(on_runtime.load(), 0);
    shutdown();
  }
}

TEST(RuntimeShutdown, ABlockingTaskThatNeverEndsDoesNotHoldTheExitPastItsBound) {
  // Ends at once: the pool joins within the bound.
  auto quick = run_blocking([] { return 1; });
  EXPECT_EQ(quick.get(), 1);
  EXPECT_TRUE(shutdown_within(std::chrono::milliseconds(2000)));

  // A task blocked on something nobody answers (as a credential-store prompt can be).
  auto release = std::make_shared<std::promise<void>>();
  std::promise<void> started;
  auto running = started.get_future();
  boost::asio::post(blocking_pool(), [gate = release->get_future().share(), &started] {
    started.set_value();
    gate.wait();
  });
  running.wait();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(shutdown_within(std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  release->set_value();  // lets the left thread end before the test binary does

  // The runtime starts again afterwards.
  EXPECT_EQ(run_blocking([] { return 2; }).get(), 2);
  shutdown();
}

}  // namespace
}  // namespace corvu::runtime
