#pragma once
// The async runtime (a small worker pool running one io_context), the agent I/O thread, and the
// blocking pool for work that blocks on the operating system. All are created on first use and
// live until shutdown().

#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvu::runtime {

boost::asio::io_context& async_context();
// One thread running an io_context of its own, for the agents' pipes and the turns waiting on
// them: a reader's completion resumes its turn on the same thread, with no reactor handed
// between workers. What runs there never waits on anything but its own I/O and timers, so a slow
// handler on the runtime cannot stall an agent's stream, nor the reverse.
boost::asio::io_context& agent_context();
boost::asio::thread_pool& blocking_pool();

// One strand on the blocking pool for work that must keep its order. It lives and ends with the
// pool it runs on (a re-made pool gets a new one), so it never outlives its service.
using SerialExecutor = boost::asio::strand<boost::asio::thread_pool::executor_type>;
SerialExecutor serial_worker();

// Runs `fn` on the async runtime without waiting.
void spawn(std::function<void()> fn);

// The same for move-only work (a command's reply), without a std::function in between.
template <class F>
void post(F&& fn) {
  boost::asio::post(async_context(), std::forward<F>(fn));
}

// Runs `fn` on the blocking pool; the future yields its result.
template <class F>
auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  boost::asio::post(blocking_pool(), [task] { (*task)(); });
  return fut;
}

// Stops the pools and the agent thread and joins their threads; idempotent. Called once at process exit.
void shutdown();

// As shutdown(), but gives the blocking pool at most `bound` to end its tasks: false when one is
// still running then (a call waiting on the operating system, such as a credential-store prompt
// nobody answers). Its threads are then left running, so the caller must end the process.
bool shutdown_within(std::chrono::milliseconds bound);

}  // namespace corvu::runtime
