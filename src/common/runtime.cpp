#include "common/runtime.h"

#include <algorithm>
#include <future>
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

  // With one thread the context is told so: its scheduler then runs the reactor inline instead
  // of waking another thread to take it over at each completion.
  explicit AsyncRuntime(unsigned threads)
      : context(threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT), guard(boost::asio::make_work_guard(context)) {
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { context.run(); });
  }
  void stop() {
    guard.reset();
    context.stop();
    for (auto& t : workers)
      if (t.joinable()) t.join();
    workers.clear();
  }
};

std::mutex g_mutex;
std::unique_ptr<AsyncRuntime> g_async;
std::unique_ptr<AsyncRuntime> g_agent;
std::unique_ptr<boost::asio::thread_pool> g_blocking;
// Declared after the pool, so it is destroyed first at exit.
std::optional<SerialExecutor> g_serial;

}  // namespace

boost::asio::io_context& async_context() {
  std::lock_guard lock(g_mutex);
  if (!g_async)
    g_async = std::make_unique<AsyncRuntime>(std::clamp(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers));
  return g_async->context;
}

boost::asio::io_context& agent_context() {
  std::lock_guard lock(g_mutex);
  if (!g_agent) g_agent = std::make_unique<AsyncRuntime>(1);
  return g_agent->context;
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

void spawn(std::function<void()> fn) { boost::asio::post(async_context(), std::move(fn)); }

void shutdown() { (void)shutdown_within(std::chrono::milliseconds::max()); }

bool shutdown_within(std::chrono::milliseconds bound) {
  std::unique_ptr<AsyncRuntime> async;
  std::unique_ptr<AsyncRuntime> agent;  // destroyed before the runtime: its turns may hold its objects
  std::unique_ptr<boost::asio::thread_pool> blocking;
  std::optional<SerialExecutor> serial;  // destroyed before the pool it runs on
  {
    std::lock_guard lock(g_mutex);
    async = std::move(g_async);
    agent = std::move(g_agent);
    blocking = std::move(g_blocking);
    serial = std::move(g_serial);
    g_serial.reset();
  }
  if (agent) agent->stop();
  if (async) async->stop();
  if (!blocking) return true;
  blocking->stop();
  if (bound == std::chrono::milliseconds::max()) {
    blocking->join();
    return true;
  }
  // thread_pool::join has no time-out: join on a helper thread and wait for it within the bound.
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner([pool = blocking.get(), joined] {
    pool->join();
    joined->set_value();
  });
  if (done.wait_for(bound) == std::future_status::timeout) {
    // A task still runs on the pool: destroying the pool under it would end the process in
    // std::terminate, so the pool and its joiner are left to the process's end.
    joiner.detach();
    (void)blocking.release();
    return false;
  }
  joiner.join();
  return true;
}

}  // namespace corvu::runtime
