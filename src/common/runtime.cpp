#include "common/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace corvu::runtime {
namespace {

constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 4;
// Consent waits and agent turns can hold a blocking thread for minutes, so the pool is generous.
constexpr unsigned kBlockingThreads = 32;

struct AsyncRuntime {
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;

  // Joins the workers if nobody called shutdown(): a joinable std::thread destroyed at exit aborts.
  ~AsyncRuntime() { stop(); }
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  AsyncRuntime() : guard(boost::asio::make_work_guard(context)) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { context.run(); });
  }
  void stop() {
    guard.reset();
    context.stop();
    for (auto& t : workers)
      if (t.joinable()) t.join();
    workers.clear();
  }
};

// How long a worker that ran posted work stays awake for the next piece. Longer than a client's
// turn-around between a reply and its next request, short enough to cost little when nothing
// comes.
constexpr std::chrono::microseconds kLinger{200};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The hand-over to the lingering worker: at most one worker lingers at a time, and post_task
// gives it a task through `slot_` with two atomic steps instead of the runtime's queue, whose
// wake-up of a sleeping worker (a futex call and a trip through the scheduler) is most of what
// an asynchronous command costs more than a synchronous one.
class Lane {
 public:
  // False when no worker lingers; `task` is then left to the caller.
  bool offer(std::unique_ptr<detail::Task>& task) {
    int expected = kLingering;
    if (!state_.compare_exchange_strong(expected, kHanding, std::memory_order_acquire)) return false;
    slot_ = std::move(task);
    state_.store(kHanded, std::memory_order_release);
    return true;
  }

  // Runs on a worker of the runtime, inside a handler, so what it runs is on the runtime as if
  // posted (co_spawn and dispatch start at once here).
  void run_and_linger(std::unique_ptr<detail::Task> task) {
    task->run();
    task.reset();
    if (!enabled_) return;
    int expected = kIdle;
    if (!state_.compare_exchange_strong(expected, kLingering, std::memory_order_acq_rel)) return;
    auto until = std::chrono::steady_clock::now() + kLinger;
    for (;;) {
      int s = state_.load(std::memory_order_acquire);
      if (s == kHanded) {
        std::unique_ptr<detail::Task> next = std::move(slot_);
        // Busy: offers meanwhile go through the queue to another worker.
        state_.store(kBusy, std::memory_order_release);
        try {
          next->run();
          next.reset();
        } catch (...) {  // the lingering ends with a task that throws
          state_.store(kIdle, std::memory_order_release);
          throw;
        }
        state_.store(kLingering, std::memory_order_release);
        until = std::chrono::steady_clock::now() + kLinger;
        continue;
      }
      if (s == kLingering && std::chrono::steady_clock::now() >= until) {
        expected = kLingering;
        if (state_.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) return;
        continue;  // an offer came in at the last moment
      }
      cpu_relax();
    }
  }

 private:
  static constexpr int kIdle = 0;       // nobody lingers
  static constexpr int kLingering = 1;  // a worker waits for a task
  static constexpr int kHanding = 2;    // an offer is putting its task in the slot
  static constexpr int kHanded = 3;     // the slot holds a task
  static constexpr int kBusy = 4;       // the lingering worker runs a handed task
  // With few cores a lingering worker would take the time of the very threads it waits for.
  const bool enabled_ = std::thread::hardware_concurrency() >= 4;
  std::atomic<int> state_{kIdle};
  std::unique_ptr<detail::Task> slot_;
};

Lane g_lane;

std::mutex g_mutex;
std::unique_ptr<AsyncRuntime> g_async;
std::unique_ptr<boost::asio::thread_pool> g_blocking;
// Declared after the pool, so it is destroyed first at exit.
std::optional<SerialExecutor> g_serial;

}  // namespace

boost::asio::io_context& async_context() {
  std::lock_guard lock(g_mutex);
  if (!g_async) g_async = std::make_unique<AsyncRuntime>();
  return g_async->context;
}

boost::asio::thread_pool& blocking_pool() {
  std::lock_guard lock(g_mutex);
  if (!g_blocking) g_blocking = std::make_unique<boost::asio::thread_pool>(kBlockingThreads);
  return *g_blocking;
}

SerialExecutor serial_worker() {
  std::lock_guard lock(g_mutex);
  if (!g_blocking) g_blocking = std::make_unique<boost::asio::thread_pool>(kBlockingThreads);
  if (!g_serial) g_serial.emplace(boost::asio::make_strand(g_blocking->get_executor()));
  return *g_serial;
}

void detail::post_task(std::unique_ptr<Task> task) {
  if (g_lane.offer(task)) return;
  boost::asio::post(async_context(), [task = std::move(task)]() mutable { g_lane.run_and_linger(std::move(task)); });
}

void spawn(std::function<void()> fn) { post(std::move(fn)); }

void shutdown() {
  std::unique_ptr<AsyncRuntime> async;
  std::unique_ptr<boost::asio::thread_pool> blocking;
  std::optional<SerialExecutor> serial;  // destroyed before the pool it runs on
  {
    std::lock_guard lock(g_mutex);
    async = std::move(g_async);
    blocking = std::move(g_blocking);
    serial = std::move(g_serial);
    g_serial.reset();
  }
  if (async) async->stop();
  if (blocking) {
    blocking->stop();
    blocking->join();
  }
}

}  // namespace corvu::runtime
